// Finding the console session's X authority in a folder laid out like /proc: the display server
// (the process holding the display's socket) and its "-auth" file first, the user's
// ~/.Xauthority after it.
#include "service/x_authority.hpp"

#include <gtest/gtest.h>

#include "scratch_support.hpp"

namespace zanur::service {
namespace {

using svctest::Scratch;

// A process of the fake /proc: its command line (arguments ended by NUL bytes) and the
// sockets it holds open.
void add_process(const Scratch& s, const std::string& pid, const std::vector<std::string>& args,
                 const std::vector<std::string>& socket_inodes) {
    std::string line;
    for (const auto& a : args) line += a + '\0';
    std::filesystem::create_directories(s / "proc" / pid / "fd");
    svctest::write_file(s / "proc" / pid / "cmdline", line);
    int fd = 3;
    for (const auto& inode : socket_inodes)
        std::filesystem::create_symlink("socket:[" + inode + "]", s / "proc" / pid / "fd" / std::to_string(fd++));
}

TEST(XAuthority, TheDisplayServersFileThenTheUsersOwn) {
    Scratch s;
    std::filesystem::create_directories(s / "home");
    std::filesystem::create_directories(s / "proc" / "net");
    svctest::write_file(s / "server-auth", "cookie");
    svctest::write_file(s / "proc" / "net" / "unix",
                        "Num       RefCount Protocol Flags    Type St Inode Path\n"
                        "0000000000000000: 00000002 00000000 00010000 0001 01 1005 @/tmp/.X11-unix/X5\n"
                        "0000000000000000: 00000002 00000000 00010000 0001 01 1006 /tmp/.X11-unix/X5\n"
                        "0000000000000000: 00000002 00000000 00010000 0001 01 1050 /tmp/.X11-unix/X50\n"
                        "0000000000000000: 00000002 00000000 00010000 0001 01 1060 @/tmp/.X11-unix/X6\n"
                        "0000000000000000: 00000003 00000000 00000000 0001 03 2000\n");
    add_process(s, "30", {"/usr/bin/xterm", "-auth", (s / "server-auth").string()}, {"2000"});  // a client
    add_process(s, "40", {"/usr/lib/xorg/Xorg", "vt7", "-displayfd", "3", "-auth", (s / "server-auth").string()},
                {"1006"});
    add_process(s, "50", {"/usr/lib/xorg/Xorg", ":50", "-auth", (s / "missing-auth").string()}, {"1050"});
    add_process(s, "60", {"/usr/lib/xorg/Xorg", ":6", "-auth"}, {"1060"});
    const auto proc = s / "proc";
    const auto home = s / "home";

    const struct {
        const char* display;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {":5", s / "server-auth"},
        {":5.0", s / "server-auth"},
        {":50", std::nullopt},  // its -auth file does not exist, and the user has none yet
        {":6", std::nullopt},   // "-auth" without a file
        {":8", std::nullopt},   // no server
        {"", std::nullopt},
        {"otherhost:5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(x_authority_of(c.display, proc, home), c.expected) << c.display;

    svctest::write_file(home / ".Xauthority", "cookie");
    EXPECT_EQ(x_authority_of(":50", proc, home), home / ".Xauthority");
    EXPECT_EQ(x_authority_of(":8", proc, home), home / ".Xauthority");
    EXPECT_EQ(x_authority_of(":5", proc, home), s / "server-auth");
    EXPECT_EQ(x_authority_of("", proc, home), std::nullopt);
}

}  // namespace
}  // namespace zanur::service
