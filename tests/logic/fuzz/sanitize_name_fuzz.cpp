// libFuzzer target for the file-name sanitiser: the first input byte picks the length
// limit, the rest is the name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "logic/fuzz/name_properties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    zanur::device_policy::IncomingFilePolicy policy;
    policy.max_file_size = 1;
    policy.max_name_length = 1 + data[0] % 40;
    const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string fault = zanur::testing::check_sanitized_name(policy, name);
    if (!fault.empty()) {
        std::fprintf(stderr, "sanitiser fault: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
