#include "host/files/path_checks.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/text.hpp"
#include "vexo/messages/file_paths.hpp"

namespace zanur::host::files {

FileErrorCode io_code(int error_number) {
    switch (error_number) {
        case ENOENT: return FileErrorCode::NotFound;
        case EEXIST: return FileErrorCode::AlreadyExists;
        case EACCES:
        case EPERM: return FileErrorCode::Denied;
        default: return FileErrorCode::Io;
    }
}

std::string to_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t n = text::decode_utf8_at(bytes, i, cp);
        if (n == 0) {
            text::append_utf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

Result<fs::path, FileErrorCode> join_segments(const fs::path& root, Segments path) {
    fs::path full = root;
    for (const std::string_view seg : path) {
        if (seg.empty() || seg == "." || seg == ".." || seg.find('/') != std::string_view::npos ||
            seg.find('\0') != std::string_view::npos)
            return err(FileErrorCode::InvalidPath);
        full /= fs::path(std::string(seg));
    }
    return full;
}

FileStatus check_no_links(const fs::path& root, Segments path) {
    fs::path prefix = root;
    for (const std::string_view seg : path) {
        if (seg.empty() || seg == "." || seg == ".." || seg.find('/') != std::string_view::npos ||
            seg.find('\0') != std::string_view::npos)
            return err(FileErrorCode::InvalidPath);
        prefix /= fs::path(std::string(seg));
        struct ::stat st{};
        if (::lstat(prefix.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            return err(io_code(errno));
        }
        if (S_ISLNK(st.st_mode)) return err(FileErrorCode::Denied);
    }
    return {};
}

namespace {

// Linux file systems tell case apart: comparing lower-cased texts would let a sibling folder
// that differs only in case pass as the root.
bool starts_with_components(const fs::path& canon_path, const fs::path& canon_root) {
    auto p = canon_path.begin();
    for (auto r = canon_root.begin(); r != canon_root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == canon_path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

FileStatus check_inside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path canon_root = fs::canonical(root, ec);
    if (ec) return err(io_code(ec.value()));
    const fs::path canon_path = fs::canonical(path, ec);
    if (ec) return err(io_code(ec.value()));
    if (!starts_with_components(canon_path, canon_root)) return err(FileErrorCode::Denied);
    return {};
}

FileStatus check_open_inside(const fs::path& root, int fd) {
    std::error_code ec;
    const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || real.empty() || real.native()[0] != '/') return {};  // no /proc: the path checks stand alone
    const fs::path canon_root = fs::canonical(root, ec);
    if (ec) return err(io_code(ec.value()));
    if (!starts_with_components(real, canon_root)) return err(FileErrorCode::Denied);
    return {};
}

std::optional<std::vector<std::string>> relative_segments(const fs::path& root, const fs::path& path) {
    const fs::path r = root.lexically_normal();
    const fs::path p = path.lexically_normal();
    auto ri = r.begin();
    auto pi = p.begin();
    for (; ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) break;  // trailing separator of the root: the rest is below it
        if (pi == p.end() || *pi != *ri) return std::nullopt;
    }
    std::vector<std::string> out;
    for (; pi != p.end(); ++pi) {
        if (pi->empty()) continue;  // trailing separator of the path
        const std::string seg = pi->string();
        if (seg == "/" || !vexo::messages::files::is_valid_segment(seg)) return std::nullopt;
        out.push_back(seg);
        if (out.size() > 31) return std::nullopt;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

FileEntry make_entry(std::string name, const struct ::stat& st) {
    FileEntry e;
    e.name = to_text(name);
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
        const auto secs = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
        constexpr std::uint64_t limit = (std::uint64_t{1} << 63) - 1;
        if (secs <= limit / 1000) {
            const std::uint64_t ms = secs * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
            e.modified = ms <= limit ? ms : 0;
        }
    }
    return e;
}

std::optional<fs::path> home_dir() {
    // USERPROFILE names the home where it is set; this system's own name for it is HOME.
    const char* value = std::getenv("USERPROFILE");
    if (!value || !*value) value = std::getenv("HOME");
    if (!value || value[0] != '/') return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(value, ec)) return std::nullopt;
    return fs::path(value);
}

std::string protocol_path(const std::vector<std::string>& segments) {
    std::string out;
    for (const auto& s : segments) {
        out += '/';
        out += s;
    }
    return out.empty() ? "/" : out;
}

}  // namespace zanur::host::files
