#include "app/update_check/executable_swap.hpp"

#include <thread>

namespace zanur::update_check {

namespace fs = std::filesystem;

FileOps system_file_ops() {
    FileOps ops;
    ops.remove = [](const fs::path& p) {
        std::error_code ec;
        if (!fs::remove(p, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return ec;
    };
    ops.rename = [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    };
    ops.exists = [](const fs::path& p) {
        std::error_code ec;
        return fs::exists(p, ec);
    };
    return ops;
}

fs::path new_path(const fs::path& executable) { return fs::path(executable.string() + ".new"); }
fs::path old_path(const fs::path& executable) { return fs::path(executable.string() + ".old"); }

namespace {

bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

}  // namespace

Result<void, std::string> replace_executable(const fs::path& executable, const FileOps& ops) {
    const fs::path fresh = new_path(executable), old = old_path(executable);
    if (!ops.exists(fresh)) return err(fresh.string() + " absent");
    if (auto ec = ops.remove(old); ec && !not_found(ec)) {
        ops.remove(fresh);
        return err("suppression de " + old.string() + " : " + ec.message());
    }
    if (auto ec = ops.rename(executable, old)) {
        ops.remove(fresh);
        return err("mise de côté de l'exécutable : " + ec.message());
    }
    if (auto ec = ops.rename(fresh, executable)) {
        std::string text = "mise en place du nouvel exécutable : " + ec.message();
        const auto back = ops.rename(old, executable);
        ops.remove(fresh);
        if (back) text += " ; restauration impossible : " + back.message();
        return err(std::move(text));
    }
    return {};
}

Result<void, std::string> restore_previous_executable(const fs::path& executable, const FileOps& ops) {
    const fs::path old = old_path(executable);
    if (!ops.exists(old)) return err(old.string() + " absent");
    ops.remove(executable);
    if (auto ec = ops.rename(old, executable)) return err("restauration : " + ec.message());
    return {};
}

void clean_update_leftovers(const fs::path& executable, const FileOps& ops, std::chrono::milliseconds pause) {
    ops.remove(new_path(executable));
    for (int attempt = 1; attempt <= 10; ++attempt) {
        const auto ec = ops.remove(old_path(executable));
        if (!ec || not_found(ec)) return;
        if (attempt < 10) std::this_thread::sleep_for(pause);
    }
}

}  // namespace zanur::update_check
