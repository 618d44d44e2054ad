// Runs the independent Python audit verifier over files and returns its verdict.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zanur::testing {

struct VerifierResult {
    int exit_code = -1;
    std::string output;
};

VerifierResult run_audit_verifier(const std::vector<std::filesystem::path>& files, bool allow_torn_tail = false);

}  // namespace zanur::testing
