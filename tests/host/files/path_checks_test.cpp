#include "host/files/path_checks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_tree.hpp"

namespace zanur::host::files {
namespace {

using test::TempTree;

TEST(PathChecks, InsideMeansBelowTheRootWithLinksResolved) {
    TempTree t;
    t.file("root/a/f.txt", "x");
    t.file("root2/f.txt", "x");   // shares the root's name as a text prefix
    t.file("Root/f.txt", "x");    // differs from the root only in case
    std::filesystem::create_directory_symlink(t / "root2", t / "root/a/out");
    std::filesystem::create_directory_symlink(t / "root/a", t / "root/in");
    struct Case {
        std::string path;
        bool inside;
    };
    const Case cases[] = {
        {"root", true},          {"root/a/f.txt", true},        {"root/in/f.txt", true},
        {"root/a/../a", true},   {"root2/f.txt", false},        {"Root/f.txt", false},
        {"root/a/out/f.txt", false}, {"root/..", false},
    };
    for (const auto& c : cases) {
        const auto r = check_inside(t / "root", t / c.path);
        EXPECT_EQ(r.ok(), c.inside) << c.path;
        if (!c.inside) {
            EXPECT_EQ(r.error(), FileErrorCode::Denied) << c.path;
        }
    }
    EXPECT_EQ(check_inside(t / "root", t / "root/missing").error(), FileErrorCode::NotFound);
}

TEST(PathChecks, AnOpenFileIsJudgedByWhereItReallyIs) {
    TempTree t;
    t.file("root/f.txt", "x");
    t.file("other/f.txt", "x");
    for (const auto& [rel, inside] : {std::pair{"root/f.txt", true}, std::pair{"other/f.txt", false}}) {
        const int fd = ::open((t / rel).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(check_open_inside(t / "root", fd).ok(), inside) << rel;
        ::close(fd);
    }
}

TEST(PathChecks, NoLinksOnTheWay) {
    TempTree t;
    t.file("root/a/b/f.txt", "x");
    std::filesystem::create_directory_symlink(t / "root/a", t / "root/link");
    using P = std::vector<std::string_view>;
    EXPECT_TRUE(check_no_links(t / "root", P{}).ok());
    EXPECT_TRUE(check_no_links(t / "root", P{"a", "b", "f.txt"}).ok());
    EXPECT_TRUE(check_no_links(t / "root", P{"a", "missing", "deeper"}).ok());
    EXPECT_EQ(check_no_links(t / "root", P{"link"}).error(), FileErrorCode::Denied);
    EXPECT_EQ(check_no_links(t / "root", P{"link", "b"}).error(), FileErrorCode::Denied);
    EXPECT_EQ(check_no_links(t / "root", P{"a", "b", "f.txt", "x"}).error(), FileErrorCode::Io);
}

}  // namespace
}  // namespace zanur::host::files
