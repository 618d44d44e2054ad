// The short authentication string: six words and a 12-digit code from the handshake
// transcript, which the two people compare to rule out a key swapped in the middle.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "vexo/channel/crypto.hpp"

namespace zanur::vexo::channel {

struct SasCode {
    std::string code;                  // exactly 12 decimal digits
    std::array<std::string, 6> words;  // from channel::sas::word_list
};

namespace sas {

extern const std::array<std::string_view, 256> word_list;

SasCode derive(const Digest& transcript);

// The words and code read from h = SHA-256(SAS label ‖ transcript); derive() is
// from_hash of that digest.
SasCode from_hash(const Digest& h);

// "dddd dddd dddd" from the 12-digit code of derive().
std::string group_code(std::string_view code);

}  // namespace sas
}  // namespace zanur::vexo::channel
