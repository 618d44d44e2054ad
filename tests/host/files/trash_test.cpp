#include "host/files/trash.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <regex>

#include "host/files/folder_backend.hpp"
#include "temp_tree.hpp"

namespace zanur::host::files {
namespace {

using test::read_all;
using test::TempTree;
using P = std::vector<std::string_view>;

TEST(Trash, CandidateNames) {
    struct Case {
        std::string name;
        unsigned n;
        std::string want;
    };
    const Case cases[] = {
        {"report.pdf", 1, "report.pdf"},          {"report.pdf", 2, "report (2).pdf"},
        {"archive.tar.gz", 2, "archive.tar (2).gz"}, {"notes", 2, "notes (2)"},
        {".profile", 3, ".profile (3)"},         {".a.b", 2, ".a (2).b"},
        {"bad\xff.txt", 2, "bad\xff.txt (2)"},   {"a.txt", 200, "a (200).txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(trash::candidate_name(c.name, c.n), c.want) << c.name << " " << c.n;
}

TEST(Trash, PathEncoding) {
    EXPECT_EQ(trash::encode_path("/home/me/My Files/a:b.txt"), "/home/me/My%20Files/a%3Ab.txt");
    EXPECT_EQ(trash::encode_path("/x/\xc3\xa9t\xc3\xa9~_-.%"), "/x/%C3%A9t%C3%A9~_-.%25");
}

TEST(Trash, FolderModeTakesTheNextFreeName) {
    TempTree t;
    const auto trash_dir = t / "trash";
    t.file("trash/files/a.txt", "1");
    t.file("trash/files/a (2).txt", "2");
    t.file("trash/files/a (3).txt", "3");
    t.file("root/sub dir/a.txt", "new");
    auto b = FolderBackend::open(t / "root", TrashMode::in_folder(trash_dir));
    ASSERT_TRUE(b->move_to_trash(P{"sub dir", "a.txt"}).ok());
    EXPECT_FALSE(std::filesystem::exists(t / "root/sub dir/a.txt"));
    EXPECT_EQ(read_all(trash_dir / "files/a (4).txt"), "new");
    const std::string info = read_all(trash_dir / "info/a (4).txt.trashinfo");
    const std::string path = trash::encode_path((t / "root/sub dir/a.txt").string());
    EXPECT_NE(path.find("%20"), std::string::npos);
    const std::regex form("\\[Trash Info\\]\nPath=" + std::regex_replace(path, std::regex(R"([.\[\]()])"), R"(\$&)") +
                          "\nDeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\n");
    EXPECT_TRUE(std::regex_match(info, form)) << info;
    // Only the one information file was written.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(trash_dir / "info"), {}), 1);
}

TEST(Trash, FolderModeTrashesFoldersAndCreatesTheTrash) {
    TempTree t;
    t.file("root/d/inner.txt", "x");
    auto b = FolderBackend::open(t / "root", TrashMode::in_folder(t / "new/trash"));
    ASSERT_TRUE(b->move_to_trash(P{"d"}).ok());
    EXPECT_EQ(read_all(t / "new/trash/files/d/inner.txt"), "x");
    EXPECT_TRUE(std::filesystem::exists(t / "new/trash/info/d.trashinfo"));
}

TEST(Trash, RefusalsComeBeforeAnyChange) {
    TempTree t;
    TempTree outside;
    outside.file("keep.txt", "keep");
    std::filesystem::create_directories(t / "root");
    std::filesystem::create_symlink(outside / "keep.txt", t / "root/link.txt");
    auto b = FolderBackend::open(t / "root", TrashMode::disabled());
    EXPECT_EQ(b->move_to_trash({}).error(), FileErrorCode::Denied);
    EXPECT_EQ(b->move_to_trash(P{"missing"}).error(), FileErrorCode::NotFound);
    EXPECT_EQ(b->move_to_trash(P{"link.txt"}).error(), FileErrorCode::Denied);
    EXPECT_TRUE(std::filesystem::is_symlink(t / "root/link.txt"));
    EXPECT_EQ(read_all(outside / "keep.txt"), "keep");
}

TEST(Trash, WithoutATrashTheEntryIsDeletedForGoodButNotWhatLinksPointAt) {
    TempTree t;
    TempTree outside;
    outside.file("keep.txt", "keep");
    t.file("root/d/e/f.txt", "x");
    std::filesystem::create_symlink(outside.path(), t / "root/d/e/link");
    t.file("root/plain.txt", "x");
    t.file("blocked", "a file where the trash folder should be");
    for (const auto& mode : {TrashMode::disabled(), TrashMode::in_folder(t / "blocked")}) {
        t.file("root/plain.txt", "x");
        auto b = FolderBackend::open(t / "root", mode);
        EXPECT_TRUE(b->move_to_trash(P{"plain.txt"}).ok());
        EXPECT_FALSE(std::filesystem::exists(t / "root/plain.txt"));
    }
    auto b = FolderBackend::open(t / "root", TrashMode::disabled());
    EXPECT_TRUE(b->move_to_trash(P{"d"}).ok());
    EXPECT_FALSE(std::filesystem::exists(t / "root/d"));
    EXPECT_EQ(read_all(outside / "keep.txt"), "keep");
}

TEST(Trash, EnsureFolderTexts) {
    TempTree t;
    t.file("file", "x");
    EXPECT_TRUE(trash::ensure_folder(t / "a/b/c").ok());
    EXPECT_TRUE(std::filesystem::is_directory(t / "a/b/c"));
    EXPECT_EQ(trash::ensure_folder(t / "file").error(), (t / "file").string() + " n'est pas un dossier");
    std::filesystem::create_directory_symlink(t / "a", t / "link");
    EXPECT_EQ(trash::ensure_folder(t / "link").error(), (t / "link").string() + " n'est pas un dossier");
    EXPECT_EQ(trash::ensure_folder(t / "file/below").error().rfind((t / "file/below").string() + " : ", 0), 0u);
}

TEST(Trash, SystemModeUsesTheDesktopTrash) {
    TempTree t;
    t.folder("data");
    t.file("root/My report.txt", "report");
    bool moved = false;
    std::string listed;
    {
        test::ScopedDataHome data_home(t / "data");
        auto b = FolderBackend::open(t / "root", TrashMode::system());
        moved = b->move_to_trash(P{"My report.txt"}).ok();
        if (FILE* p = ::popen("timeout 20 trash-list 2>/dev/null", "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) listed += buf;
            ::pclose(p);
        }
    }
    ASSERT_TRUE(moved);
    EXPECT_FALSE(std::filesystem::exists(t / "root/My report.txt"));
    EXPECT_EQ(read_all(t / "data/Trash/files/My report.txt"), "report");
    if (std::filesystem::exists("/usr/bin/trash-list")) {
        EXPECT_NE(listed.find((t / "root/My report.txt").string()), std::string::npos) << listed;
    }
}

}  // namespace
}  // namespace zanur::host::files

namespace zanur::host::files {
namespace {

// Deleting a folder that holds the trash: the trash cannot take it (a folder cannot move into
// itself), and deleting it for good would also destroy what the user deleted before. It stays.
TEST(Trash, AFolderHoldingTheTrashIsNeverDeletedForGood) {
    TempTree t;
    t.file("root/home/notes.txt", "mine");
    t.file("root/home/data/Trash/files/old.txt", "deleted earlier");
    t.folder("root/home/data/Trash/info");
    t.file("root/elsewhere/spare.txt", "x");
    test::ScopedDataHome data_home(t / "root/home/data");
    auto system = FolderBackend::open(t / "root", TrashMode::system());
    const auto home = system->move_to_trash(P{"home"});
    const auto trash_itself = system->move_to_trash(P{"home", "data", "Trash"});
    auto in_folder = FolderBackend::open(t / "root", TrashMode::in_folder(t / "root/elsewhere/.trash"));
    const auto holder = in_folder->move_to_trash(P{"elsewhere"});

    ASSERT_FALSE(home.ok());
    EXPECT_EQ(home.error(), FileErrorCode::Denied);
    ASSERT_FALSE(trash_itself.ok());
    EXPECT_EQ(trash_itself.error(), FileErrorCode::Denied);
    EXPECT_EQ(read_all(t / "root/home/notes.txt"), "mine");
    EXPECT_EQ(read_all(t / "root/home/data/Trash/files/old.txt"), "deleted earlier");
    ASSERT_FALSE(holder.ok());
    EXPECT_EQ(holder.error(), FileErrorCode::Denied);
    EXPECT_EQ(read_all(t / "root/elsewhere/spare.txt"), "x");
}

}  // namespace
}  // namespace zanur::host::files
