// The program's entry with its window, for the window's update test: the update source comes
// from the test (ZANUR_TEST_UPDATE_HOST, ZANUR_TEST_UPDATE_KEY and the PEM file
// ZANUR_TEST_UPDATE_CA) instead of the build. A test program only; the product never reads these.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "app/ui/qt/app_window.hpp"
#include "rendezvous/dev_override.hpp"

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

zanur::update_check::UpdateSource test_source() {
    zanur::update_check::UpdateSource source;
    source.host = env("ZANUR_TEST_UPDATE_HOST");
    source.key_hex = env("ZANUR_TEST_UPDATE_KEY");
    auto roots = zanur::rendezvous::load_ca_pem(env("ZANUR_TEST_UPDATE_CA"));
    if (roots) source.tls = roots->tls;
    else std::fprintf(stderr, "test CA: %s\n", roots.error().c_str());
    return source;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto hooks = zanur::app::system_hooks();
    hooks.run_window = [](const zanur::app::BootOptions& options) {
        return zanur::ui::qt::run_window(options, test_source());
    };
    return zanur::app::gui_main(args, hooks);
}
