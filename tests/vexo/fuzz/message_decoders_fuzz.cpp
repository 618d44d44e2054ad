// libFuzzer target: every decoder of controller messages on arbitrary bytes, with the
// properties of message_decoders.hpp. Seeds are in corpus/.
#include <cstddef>
#include <cstdint>

#include "vexo/fuzz/message_decoders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zanur::vexo::fuzzing::exercise({data, size});
    return 0;
}
