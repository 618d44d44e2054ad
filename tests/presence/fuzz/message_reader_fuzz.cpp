// libFuzzer target: the presence message reader, the canonical JSON reader and the relay token
// decoder on arbitrary bytes. Beyond not crashing, every accepted input must survive a write and
// a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "presence/canonical_json.hpp"
#include "presence/codec.hpp"
#include "presence/relay_credentials.hpp"
#include "presence/signature.hpp"

using namespace zanur;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto value = canonical_json::parse(text)) {
        std::string once;
        if (!canonical_json::write(*value, once)) std::abort();  // what the reader accepts is writable
        auto again = canonical_json::parse(once);
        if (!again || !(*again == *value)) std::abort();
        std::string twice;
        if (!canonical_json::write(*again, twice) || twice != once) std::abort();
    }

    if (auto parsed = presence::parse_message(text)) {
        auto written = presence::to_canonical_json(parsed->message);
        if (!written) std::abort();
        // Rewriting may lengthen a text (a mapped IPv6 address in dotted form), so only texts
        // within the bound must read back.
        if (written->size() <= presence::max_message_bytes) {
            auto back = presence::parse_message(*written);
            if (!back || !(back->message == parsed->message)) std::abort();
        }
        (void)presence::verify_signature(*parsed, presence::Bytes32{});
    }

    (void)presence::decode_relay_token(text);
    (void)presence::decode_ticket({data, size});
    return 0;
}
