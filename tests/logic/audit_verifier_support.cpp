#include "logic/audit_verifier.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace zanur::testing {
namespace {

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

VerifierResult run_audit_verifier(const std::vector<std::filesystem::path>& files, bool allow_torn_tail) {
    std::string cmd = "/usr/bin/python3 " + shell_quote(std::string(ZANUR_SOURCE_DIR) + "/tests/logic/audit_verify.py");
    if (allow_torn_tail) cmd += " --allow-torn-tail";
    for (const auto& f : files) cmd += " " + shell_quote(f.string());
    cmd += " 2>&1";
    VerifierResult result;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return result;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) result.output.append(buf.data(), n);
    const int status = ::pclose(p);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace zanur::testing
