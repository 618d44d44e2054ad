// The trash: items land in the freedesktop trash (read back with trash-cli's trash-list), and
// an item that cannot go there stays where it was with the failure reported.
#include <gtest/gtest.h>

#include "platform/trash/recycle_bin.hpp"
#include "scratch_dir_support.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace zanur::platform {
namespace {

struct TrashFixture {
    ptest::ScratchDir dir;
    std::filesystem::path home = dir / "data";
    std::filesystem::path work = dir / "work";
    TrashFixture() {
        ptest::use_data_home(home);
        std::filesystem::create_directories(work);
    }
    // trash-list's lines: "date time original-path", sorted.
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        FILE* f = popen("trash-list 2>/dev/null", "r");
        if (!f) return out;
        char line[4096];
        while (fgets(line, sizeof line, f)) {
            std::string l(line);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            const auto at = l.find(' ', l.find(' ') + 1);
            if (at != std::string::npos && l.find(dir.path().string()) != std::string::npos) out.push_back(l.substr(at + 1));
        }
        pclose(f);
        std::sort(out.begin(), out.end());
        return out;
    }
};

void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(RecycleBin, FilesAndFoldersGoToTheTrashUnderTheirOriginalPaths) {
    TrashFixture f;
    std::filesystem::create_directories(f.work / "a" / "inner");
    std::filesystem::create_directories(f.work / "b");
    write_file(f.work / "a" / "report.txt", "first");
    write_file(f.work / "b" / "report.txt", "second");
    write_file(f.work / "a" / "inner" / "x", "x");
    write_file(f.work / "été 2024.txt", "accents");

    for (const auto& p : {f.work / "a" / "report.txt", f.work / "b" / "report.txt", f.work / "été 2024.txt",
                          f.work / "a" / "inner"}) {
        auto r = trash::move_to_recycle_bin(p.string());
        ASSERT_TRUE(r.ok()) << p << ": " << r.error();
        EXPECT_FALSE(std::filesystem::exists(p));
    }
    std::vector<std::string> want = {(f.work / "a" / "inner").string(), (f.work / "a" / "report.txt").string(),
                                     (f.work / "b" / "report.txt").string(), (f.work / "été 2024.txt").string()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(f.listed(), want);
    // Both files named report.txt are kept, each with its own content.
    const auto files = f.home / "Trash" / "files";
    std::ifstream first(files / "report.txt"), second(files / "report.txt.2");
    std::string a, b;
    first >> a;
    second >> b;
    EXPECT_EQ(a + "," + b, "first,second");
    EXPECT_TRUE(std::filesystem::exists(files / "inner" / "x"));
}

TEST(RecycleBin, RefusalsLeaveTheItemWhereItWas) {
    TrashFixture f;
    write_file(f.work / "keep.txt", "keep");
    struct Case {
        std::string path;
        std::string text;
    };
    for (const Case& c : {Case{"keep.txt", "chemin hors lecteur local : pas de Corbeille"},
                          Case{"", "chemin hors lecteur local : pas de Corbeille"},
                          Case{"/", "chemin hors lecteur local : pas de Corbeille"},
                          Case{(f.work / "absent.txt").string(), "corbeille : code 2"}}) {
        auto r = trash::move_to_recycle_bin(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_TRUE(std::filesystem::exists(f.work / "keep.txt"));
}

TEST(RecycleBin, AnItemTheTrashCannotTakeIsNeverDeleted) {
    TrashFixture f;
    // The trash itself is unusable: a plain file stands where its folder should be.
    std::filesystem::create_directories(f.home);
    write_file(f.home / "Trash", "not a folder");
    write_file(f.work / "precious.txt", "precious");
    std::filesystem::create_directories(f.work / "folder");
    write_file(f.work / "folder" / "inside.txt", "inside");
    for (const auto& p : {f.work / "precious.txt", f.work / "folder"}) {
        auto r = trash::move_to_recycle_bin(p.string());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "système de fichiers sans Corbeille : pas de Corbeille");
    }
    std::ifstream kept(f.work / "precious.txt");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "precious");
    EXPECT_TRUE(std::filesystem::exists(f.work / "folder" / "inside.txt"));

    // Its own trash folder cannot go into itself: refused, and nothing is lost.
    TrashFixture g;
    write_file(g.work / "one.txt", "1");
    ASSERT_TRUE(trash::move_to_recycle_bin((g.work / "one.txt").string()).ok());
    EXPECT_FALSE(trash::move_to_recycle_bin((g.home / "Trash").string()).ok());
    EXPECT_TRUE(std::filesystem::exists(g.home / "Trash" / "files" / "one.txt"));
    EXPECT_EQ(g.listed(), std::vector<std::string>{(g.work / "one.txt").string()});
}

}  // namespace
}  // namespace zanur::platform
