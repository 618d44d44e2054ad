// Program entry of the Zanur Support host.
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "app/main/window_loader.hpp"
#include "common/memory_release.hpp"

int main(int argc, char** argv) {
    zanur::give_back_large_blocks_at_once();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto hooks = zanur::app::system_hooks();
    hooks.run_window = zanur::main::run_window_module;
    return zanur::app::gui_main(args, hooks);
}
