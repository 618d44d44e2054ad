#include "service/setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "service/install.hpp"
#include "service/secure_dir.hpp"
#include "service/trust.hpp"

namespace zanur::service {

namespace {

Outcome<> copy_once(int source, const std::filesystem::path& target) {
    if (::lseek(source, 0, SEEK_SET) < 0) return fail(io_error_text(errno));
    FileHandle out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!out.valid()) return fail(io_error_text(errno));
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(source, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(io_error_text(errno));
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail(io_error_text(errno));
            done += w;
        }
    }
    if (::fchown(out.get(), 0, 0) != 0 && errno != EPERM) return fail(io_error_text(errno));
    if (::fchmod(out.get(), 0755) != 0) return fail(io_error_text(errno));
    if (::fsync(out.get()) != 0) return fail(io_error_text(errno));
    return {};
}

bool same_file(int fd, const std::filesystem::path& path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Outcome<> copy_with_retry(const ServiceSystem& system, int source, const std::filesystem::path& target) {
    Outcome<> last;
    for (int attempt = 0; attempt < copy_attempts; ++attempt) {
        last = copy_once(source, target);
        if (last) return last;
        system.sleep(retry_pause);
    }
    return last;
}

Outcome<FileHandle> verify_copy(int source, const std::filesystem::path& target) {
    auto copy = open_regular_file(target);
    if (!copy) return copy;
    if (::lseek(source, 0, SEEK_SET) < 0) return fail(io_error_text(errno));
    auto equal = files_equal(source, copy->get());
    if (!equal) return fail("relecture de " + target.string() + " : " + equal.error().text);
    if (!*equal) return fail(target.string() + " : la copie diffère de l'exécutable source");
    ::lseek(copy->get(), 0, SEEK_SET);
    return copy;
}

Outcome<> create_with_retry(const ServiceSystem& system, const std::filesystem::path& target, const ChildProgram& child) {
    Outcome<> last;
    for (int attempt = 0; attempt < registration_attempts; ++attempt) {
        last = install(system, target, service_arguments, child);
        if (last) return last;
        system.sleep(retry_pause);
    }
    return last;
}

Outcome<> run_setup(const ServiceSystem& system) {
    auto executable = system.executable_path();
    if (!executable) return fail(executable.error().text);
    FileHandle source(::open(executable->c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return fail(executable->string() + " : " + io_error_text(errno));
    const auto target = expected_install_path(system.places);
    if (system.manager->query()) {
        if (auto removed = uninstall(system); !removed) return removed;
    }
    const auto folder = target.parent_path();
    if (folder.empty()) return fail(target.string() + " : dossier invalide");
    if (auto secured = ensure_secure_dir(folder, install_dir_mode); !secured) return secured;
    FileHandle copy;
    if (!same_file(source.get(), target)) {
        if (auto copied = copy_with_retry(system, source.get(), target); !copied)
            return fail("copie vers " + target.string() + " : " + copied.error().text);
        auto verified = verify_copy(source.get(), target);
        if (!verified) return fail(verified.error().text);
        copy = std::move(verified.value());
    }
    return create_with_retry(system, target, ChildProgram{target, {}});
}

}  // namespace zanur::service
