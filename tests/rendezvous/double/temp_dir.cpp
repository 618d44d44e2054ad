#include "rendezvous/double/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zanur::rendezvous::test {

bool run_shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string make_self_signed(const TempDir& dir, const std::string& name, const std::string& common_name) {
    const std::string cert = dir / (name + ".pem");
    const std::string key = dir / (name + ".key");
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" +
                                common_name + "' -keyout '" + key + "' -out '" + cert + "' 2>/dev/null";
    if (!run_shell(command)) throw std::runtime_error("openssl req failed");
    return cert;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace zanur::rendezvous::test
