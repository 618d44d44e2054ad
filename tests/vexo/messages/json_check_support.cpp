#include "vexo/messages/json_check_support.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace zanur::vexo::testing {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string text_of(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

namespace {
constexpr const char* kScript = R"PY(
import json, sys
def pairs(items):
    keys = [k for k, _ in items]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return dict(items)
def bad_constant(name):
    raise ValueError(name)
data = open(sys.argv[1], "rb").read()
value = json.loads(data.decode("utf-8", "strict"), object_pairs_hook=pairs, parse_constant=bad_constant)
sys.stdout.write(json.dumps(value, separators=(",", ":"), ensure_ascii=False, allow_nan=False))
)PY";
}  // namespace

std::optional<std::string> python_reread(std::span<const std::uint8_t> json) {
    char in_path[] = "/tmp/zanur-json-XXXXXX";
    const int fd = mkstemp(in_path);
    if (fd < 0) return std::nullopt;
    (void)!write(fd, json.data(), json.size());
    close(fd);
    const std::string script_path = std::string(in_path) + ".py";
    { std::ofstream(script_path) << kScript; }
    const std::string cmd = "/usr/bin/python3 " + script_path + " " + in_path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    if (p) {
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    }
    const int rc = p ? pclose(p) : -1;
    std::remove(in_path);
    std::remove(script_path.c_str());
    if (rc != 0) return std::nullopt;
    return out;
}

bool CountingRandom::fill(std::span<std::uint8_t> out) {
    for (auto& b : out) b = next_++;
    return true;
}

}  // namespace zanur::vexo::testing
