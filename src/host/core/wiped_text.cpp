#include "host/core/wiped_text.hpp"

#include <openssl/crypto.h>

namespace zanur::host::core {

void wipe_capacity(std::string& text) {
    // Growing to the capacity never reallocates, and makes every owned byte addressable.
    text.resize(text.capacity());
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace zanur::host::core
