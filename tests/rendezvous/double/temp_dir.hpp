// The shared temporary folder of the tests, with test certificates made by the openssl command,
// and whole files read and written as text.
#pragma once

#include <filesystem>
#include <string>

#include "fixtures/temp_dir.hpp"

namespace zanur::rendezvous::test {

using TempDir = ::zanur::test::TempDir;

// Runs a shell command; true when it exits with 0.
bool run_shell(const std::string& command);

// A self-signed certificate (PEM) with its key, made by openssl in `dir`; returns the cert path.
std::string make_self_signed(const TempDir& dir, const std::string& name, const std::string& common_name);

using ::zanur::test::read_file;
void write_file(const std::string& path, const std::string& text);

}  // namespace zanur::rendezvous::test
