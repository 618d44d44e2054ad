#include "app/main/window_loader.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/window_module/entry.hpp"
#include "common/log.hpp"

// The module's bytes, put into the program by the build.
extern "C" const unsigned char _binary_zanur_window_so_start[];
extern "C" const unsigned char _binary_zanur_window_so_end[];

namespace zanur::main {

namespace {

app::WindowResult failure(const std::string& why) {
    return app::WindowResult{false, std::string(log::in_language("[zanur] fenêtre : ", "[zanur] window: ")) + why};
}

}  // namespace

app::WindowResult run_window_module(const app::BootOptions& options) {
    // The module goes through an anonymous in-memory file: nothing is written to disk, and the
    // loader maps it like any library.
    const int fd = memfd_create("zanur-window", MFD_CLOEXEC);
    if (fd < 0) return failure(std::strerror(errno));
    const unsigned char* at = _binary_zanur_window_so_start;
    while (at < _binary_zanur_window_so_end) {
        const ssize_t n = ::write(fd, at, static_cast<std::size_t>(_binary_zanur_window_so_end - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            return failure(why);
        }
        at += n;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);  // the mapping keeps what it needs
    if (!module) return failure(dlerror());
    auto run = reinterpret_cast<ZanurRunWindow>(dlsym(module, zanur_window_entry_name));
    if (!run) return failure(dlerror());
    app::WindowResult result;
    run(&options, &result);
    // The module stays loaded: the toolkit's exit handlers run at the program's end.
    return result;
}

}  // namespace zanur::main
