#include "host/files/drives_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "host/files/upload.hpp"
#include "temp_tree.hpp"

namespace zanur::host::files {
namespace {

using test::read_all;
using test::TempTree;
using P = std::vector<std::string_view>;
using namespace std::chrono_literals;

// Drives the test decides, counting enumerations.
struct FakeSource final : DriveSource {
    std::shared_ptr<DriveMap> map = std::make_shared<DriveMap>();
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    DriveMap drives() override {
        ++*reads;
        return *map;
    }
};

struct Fixture {
    TempTree c, d;
    std::shared_ptr<DriveMap> map;
    std::shared_ptr<std::atomic<int>> reads;
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 10s);
    std::shared_ptr<DrivesBackend> backend;

    explicit Fixture(std::optional<std::filesystem::path> home = std::nullopt) {
        auto source = std::make_unique<FakeSource>();
        map = source->map;
        reads = source->reads;
        (*map)["C:"] = c.path();
        (*map)["D:"] = d.path();
        auto clock = now;
        backend = std::make_shared<DrivesBackend>(std::move(source), std::move(home), [clock] { return *clock; });
    }
};

TEST(DrivesBackend, DriveNamesAreCaseBlindAndShareOneFolderBackend) {
    Fixture f;
    // The segments handed back point into the path asked for, which must outlive them.
    const P upper_path{"C:", "x"}, lower_path{"c:", "x"};
    auto upper = f.backend->resolve_drive(upper_path);
    auto lower = f.backend->resolve_drive(lower_path);
    ASSERT_TRUE(upper.ok() && lower.ok());
    EXPECT_EQ(upper->first, lower->first);
    EXPECT_EQ(upper->first->root(), f.c.path());
    ASSERT_EQ(upper->second.size(), 1u);
    EXPECT_EQ(upper->second[0], "x");
    for (const P& bad : {P{}, P{"C"}, P{"CC:"}, P{"1:"}, P{":C"}, P{"E:"}, P{"C:x"}})
        EXPECT_EQ(f.backend->resolve_drive(bad).error(), FileErrorCode::NotFound) << (bad.empty() ? "" : bad[0]);
}

TEST(DrivesBackend, VirtualRootAndWholeDrivesAreNeverChanged) {
    Fixture f;
    f.c.file("keep.txt", "keep");
    const std::vector<P> tops = {P{}, P{"C:"}};
    for (const auto& p : tops) {
        EXPECT_EQ(f.backend->write(p, true, std::nullopt, 1).error(), FileErrorCode::InvalidPath);
        EXPECT_EQ(f.backend->create_dir(p).error(), FileErrorCode::AlreadyExists);
        EXPECT_EQ(f.backend->rename(p, "E:").error(), FileErrorCode::Denied);
        EXPECT_EQ(f.backend->move_to_trash(p).error(), FileErrorCode::Denied);
    }
    EXPECT_EQ(f.backend->read_range({}, 0, 1).error(), FileErrorCode::NotFound);
    auto root = f.backend->metadata({});
    ASSERT_TRUE(root.ok() && root->has_value());
    EXPECT_EQ(**root, (FileEntry{"", 0, 0, true}));
    EXPECT_EQ(read_all(f.c / "keep.txt"), "keep");
    EXPECT_TRUE(f.backend->is_drive_root());
    EXPECT_TRUE(f.backend->has_drives());
    EXPECT_EQ(f.backend->root_text(), std::nullopt);
}

TEST(DrivesBackend, OperationsBelowADriveReachItsFolder) {
    Fixture f;
    f.d.file("docs/a.txt", "abc");
    auto list = f.backend->list_dir(P{"d:"});
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "docs");
    auto data = f.backend->read_range(P{"D:", "docs", "a.txt"}, 1, 10);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(std::string(data->begin(), data->end()), "bc");
    auto meta = f.backend->metadata(P{"D:"});
    ASSERT_TRUE(meta.ok() && meta->has_value());
    EXPECT_TRUE((*meta)->is_dir);

    auto up = f.backend->write(P{"C:", "up.txt"}, false, std::nullopt, 2);
    ASSERT_TRUE(up.ok());
    ASSERT_TRUE(up->sink->write(test::bytes("hi")).ok());
    ASSERT_TRUE(up->sink->commit().ok());
    EXPECT_EQ(read_all(f.c / "up.txt"), "hi");
    EXPECT_TRUE(f.backend->create_dir(P{"C:", "new"}).ok());
    EXPECT_TRUE(f.backend->rename(P{"C:", "new"}, "newer").ok());
    EXPECT_TRUE(std::filesystem::is_directory(f.c / "newer"));
    EXPECT_EQ(f.backend->read_range(P{"E:", "x"}, 0, 1).error(), FileErrorCode::NotFound);
}

TEST(DrivesBackend, DriveListIsFreshForFiveSecondsExceptWhenListingTheRoot) {
    Fixture f;
    ASSERT_TRUE(f.backend->resolve_drive(P{"C:"}).ok());
    EXPECT_EQ(*f.reads, 1);
    TempTree usb;
    (*f.map)["E:"] = usb.path();
    *f.now += 5s;  // exactly 5 s: still fresh
    EXPECT_EQ(f.backend->resolve_drive(P{"E:"}).error(), FileErrorCode::NotFound);
    EXPECT_EQ(*f.reads, 1);
    *f.now += 1ms;
    EXPECT_TRUE(f.backend->resolve_drive(P{"E:"}).ok());
    EXPECT_EQ(*f.reads, 2);

    // Listing the virtual root always enumerates anew.
    f.map->erase("D:");
    auto list = f.backend->list_dir({});
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(*list, (std::vector<FileEntry>{{"C:", 0, 0, true}, {"E:", 0, 0, true}}));
    EXPECT_EQ(*f.reads, 3);
    // A drive gone from the list is unreachable even though its back end was built before.
    EXPECT_EQ(f.backend->list_dir(P{"D:"}).error(), FileErrorCode::NotFound);
}

TEST(DrivesBackend, FirstUseReadsTheListEvenAtTheClocksStart) {
    auto source = std::make_unique<FakeSource>();
    auto reads = source->reads;
    (*source->map)["C:"] = "/";
    DrivesBackend b(std::move(source), std::nullopt, [] { return std::chrono::steady_clock::time_point{}; });
    EXPECT_EQ(b.list_drives(false).size(), 1u);
    EXPECT_EQ(*reads, 1);
}

TEST(DrivesBackend, HomePathNamesTheDriveThatHoldsTheHome) {
    TempTree base;
    {
        Fixture f(std::nullopt);
        EXPECT_EQ(f.backend->home_path(), std::nullopt);
    }
    Fixture probe;
    const auto home = probe.d.folder("Users/me");
    Fixture f(home);
    // The fixture's D: is a different folder: point D: at the probe's D: folder.
    (*f.map)["D:"] = probe.d.path();
    EXPECT_EQ(f.backend->home_path(), "/D:/Users/me");
    Fixture elsewhere(base.path() / "nowhere");
    EXPECT_EQ(elsewhere.backend->home_path(), std::nullopt);
}

TEST(DrivesBackend, SweepCoversEveryDrive) {
    Fixture f;
    test::age(f.c.file("a/.zanur-upload-1", "x"), 7 * 3600);
    test::age(f.d.file(".zanur-upload-2", "x"), 7 * 3600);
    test::age(f.d.file(".zanur-upload-3", "x"), 3600);
    EXPECT_EQ(f.backend->sweep(), 2u);
    EXPECT_TRUE(std::filesystem::exists(f.d / ".zanur-upload-3"));
}

TEST(DrivesBackend, ThisMachinesDrivesAreTheRootFileSystem) {
    auto b = new_async_backend();
    ASSERT_NE(b, nullptr);
    auto list = b->list_dir({});
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(*list, (std::vector<FileEntry>{{"C:", 0, 0, true}}));
    TempTree t;
    t.file("x.txt", "seen");
    std::vector<std::string> segs = {"C:"};
    for (const auto& part : t.path().relative_path()) segs.push_back(part.string());
    segs.push_back("x.txt");
    std::vector<std::string_view> path(segs.begin(), segs.end());
    auto data = b->read_range(path, 0, 10);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(std::string(data->begin(), data->end()), "seen");
}

}  // namespace
}  // namespace zanur::host::files
