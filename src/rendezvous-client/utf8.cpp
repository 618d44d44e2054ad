#include "rendezvous-client/utf8.hpp"

#include "common/text.hpp"

namespace zanur::rendezvous_client {

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = text::decode_utf8_at(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace zanur::rendezvous_client
