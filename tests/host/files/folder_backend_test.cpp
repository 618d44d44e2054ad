#include "host/files/folder_backend.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>

#include "host/files/upload.hpp"
#include "temp_tree.hpp"

namespace zanur::host::files {
namespace {

using test::bytes;
using test::read_all;
using test::TempTree;
using P = std::vector<std::string_view>;

std::vector<std::string> names(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
}

// A root holding a folder, a file, a link to a folder outside the root, a link to a folder
// inside it and a link to a file outside it.
struct LinkedRoot {
    TempTree outside;
    TempTree tree;
    std::shared_ptr<FolderBackend> backend;
    LinkedRoot() {
        outside.file("secret.txt", "secret");
        tree.file("root/real/f.txt", "inside");
        std::filesystem::create_directory_symlink(outside.path(), tree / "root/out");
        std::filesystem::create_directory_symlink(tree / "root/real", tree / "root/inner");
        std::filesystem::create_symlink(outside / "secret.txt", tree / "root/secret.txt");
        backend = FolderBackend::open(tree / "root", TrashMode::disabled());
    }
};

TEST(FolderBackend, ResolveRootRefusesWhatIsNotAnAbsoluteFolder) {
    TempTree t;
    t.file("plain.txt", "x");
    EXPECT_EQ(resolve_root("relative/path"), nullptr);
    EXPECT_EQ(resolve_root((t / "missing").string()), nullptr);
    EXPECT_EQ(resolve_root((t / "plain.txt").string()), nullptr);
    auto ok = resolve_root(t.path().string());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->root_text(), t.path().string());
    EXPECT_FALSE(ok->is_drive_root());
    EXPECT_FALSE(ok->has_drives());
    EXPECT_TRUE(FolderBackend::open("/", TrashMode::system())->is_drive_root());
}

TEST(FolderBackend, ListingHidesLinksAndUploadTemporaries) {
    LinkedRoot r;
    r.tree.file("root/.zanur-upload-0123456789abcdef0123456789abcdef", "partial");
    r.tree.file("root/.Zanur-Upload-other", "partial");
    r.tree.file("root/.hidden", "ok");
    r.tree.file("root/bad\xff", "a name that is not UTF-8");
    auto list = r.backend->list_dir({});
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(names(*list), (std::vector<std::string>{".hidden", "bad\xEF\xBF\xBD", "real"}));
    const auto real = std::find_if(list->begin(), list->end(), [](auto& e) { return e.name == "real"; });
    EXPECT_TRUE(real->is_dir);
    EXPECT_EQ(real->size, 0u);
}

TEST(FolderBackend, EveryOperationThroughALinkIsDenied) {
    LinkedRoot r;
    const std::vector<P> through = {{"out"}, {"out", "secret.txt"}, {"inner", "f.txt"}, {"secret.txt"},
                                    {"out", "new.txt"}};
    for (const auto& p : through) {
        SCOPED_TRACE(std::string(p.front()) + (p.size() > 1 ? "/" + std::string(p[1]) : ""));
        EXPECT_EQ(r.backend->list_dir(p).error(), FileErrorCode::Denied);
        EXPECT_EQ(r.backend->metadata(p).error(), FileErrorCode::Denied);
        EXPECT_EQ(r.backend->read_range(p, 0, 100).error(), FileErrorCode::Denied);
        EXPECT_EQ(r.backend->write(p, true, std::nullopt, 1).error(), FileErrorCode::Denied);
        EXPECT_EQ(r.backend->create_dir(p).error(), FileErrorCode::Denied);
        EXPECT_EQ(r.backend->rename(p, "moved").error(), FileErrorCode::Denied);
        EXPECT_EQ(r.backend->move_to_trash(p).error(), FileErrorCode::Denied);
    }
    // Nothing outside changed, nothing was created, the links are still there.
    EXPECT_EQ(read_all(r.outside / "secret.txt"), "secret");
    EXPECT_FALSE(std::filesystem::exists(r.outside / "new.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(r.tree / "root/out"));
    EXPECT_TRUE(std::filesystem::is_symlink(r.tree / "root/secret.txt"));
}

TEST(FolderBackend, SegmentsThatCouldLeaveTheRootAreRefused) {
    LinkedRoot r;
    r.tree.file("sibling.txt", "sibling");
    const std::vector<P> bad = {{".."}, {"..", "sibling.txt"}, {"real", "..", "..", "sibling.txt"}, {""},
                                {"."}, {"real/f.txt"}, {"/etc"}, {std::string_view("a\0b", 3)}};
    for (const auto& p : bad) {
        EXPECT_EQ(r.backend->list_dir(p).error(), FileErrorCode::InvalidPath);
        EXPECT_EQ(r.backend->metadata(p).error(), FileErrorCode::InvalidPath);
        EXPECT_EQ(r.backend->read_range(p, 0, 100).error(), FileErrorCode::InvalidPath);
        EXPECT_EQ(r.backend->write(p, true, std::nullopt, 1).error(), FileErrorCode::InvalidPath);
        EXPECT_EQ(r.backend->create_dir(p).error(), FileErrorCode::InvalidPath);
        EXPECT_EQ(r.backend->move_to_trash(p).error(), FileErrorCode::InvalidPath);
    }
    const P file = {"real", "f.txt"};
    for (std::string_view name : {"..", "../x", "/tmp/x", ".", ""})
        EXPECT_EQ(r.backend->rename(file, name).error(), FileErrorCode::InvalidPath) << name;
    EXPECT_EQ(read_all(r.tree / "sibling.txt"), "sibling");
    EXPECT_EQ(read_all(r.tree / "root/real/f.txt"), "inside");
}

TEST(FolderBackend, RootWhoseOwnPathIsALinkStillWorks) {
    TempTree t;
    t.file("data/a.txt", "abc");
    std::filesystem::create_directory_symlink(t / "data", t / "link");
    auto b = FolderBackend::open(t / "link", TrashMode::disabled());
    ASSERT_NE(b, nullptr);
    auto data = b->read_range(P{"a.txt"}, 0, 10);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(*data, bytes("abc"));
}

TEST(FolderBackend, MetadataOfRootFileFolderAndMissing) {
    TempTree t;
    t.file("d/f.bin", "12345");
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    auto root = b->metadata({});
    ASSERT_TRUE(root.ok() && root->has_value());
    EXPECT_EQ((*root)->name, "");
    EXPECT_TRUE((*root)->is_dir);
    auto f = b->metadata(P{"d", "f.bin"});
    ASSERT_TRUE(f.ok() && f->has_value());
    EXPECT_EQ((*f)->name, "f.bin");
    EXPECT_EQ((*f)->size, 5u);
    EXPECT_FALSE((*f)->is_dir);
    const auto mtime = std::filesystem::last_write_time(t / "d/f.bin");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                        .count();
    EXPECT_EQ((*f)->modified, static_cast<std::uint64_t>(ms));
    auto missing = b->metadata(P{"d", "none"});
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
    EXPECT_EQ(b->metadata(P{"d", "f.bin", "below"}).error(), FileErrorCode::Io);
}

TEST(FolderBackend, ReadRangeReadsOnlyTheRange) {
    TempTree t;
    t.file("f.txt", "0123456789");
    t.folder("d");
    ::mkfifo((t / "pipe").c_str(), 0600);
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        std::string want;
    };
    for (const auto& c : {Case{0, 4, "0123"}, Case{6, 100, "6789"}, Case{10, 5, ""}, Case{1000, 5, ""}}) {
        auto r = b->read_range(P{"f.txt"}, c.offset, c.length);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(std::string(r->begin(), r->end()), c.want) << c.offset;
    }
    EXPECT_EQ(b->read_range(P{"d"}, 0, 4).error(), FileErrorCode::NotFound);
    EXPECT_EQ(b->read_range(P{"missing"}, 0, 4).error(), FileErrorCode::NotFound);
    EXPECT_EQ(b->read_range({}, 0, 4).error(), FileErrorCode::NotFound);
    // A pipe is not a file: answered at once instead of blocking the worker.
    EXPECT_EQ(b->read_range(P{"pipe"}, 0, 4).error(), FileErrorCode::NotFound);
}

TEST(FolderBackend, UploadCommitsOnlyByRenameAndHidesItsTemporary) {
    TempTree t;
    t.folder("d");
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    auto up = b->write(P{"d", "new.txt"}, false, std::nullopt, 11);
    ASSERT_TRUE(up.ok());
    EXPECT_EQ(up->start_offset, 0u);
    ASSERT_TRUE(up->sink->write(bytes("hello ")).ok());
    ASSERT_TRUE(up->sink->write(bytes("world")).ok());
    EXPECT_FALSE(std::filesystem::exists(t / "d/new.txt"));
    EXPECT_TRUE(b->list_dir(P{"d"})->empty());
    ASSERT_TRUE(up->sink->commit().ok());
    EXPECT_EQ(read_all(t / "d/new.txt"), "hello world");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "d"), {}), 1);
}

TEST(FolderBackend, UploadRefusals) {
    TempTree t;
    t.file("exists.txt", "old");
    t.folder("folder");
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    EXPECT_EQ(b->write(P{"exists.txt"}, false, std::nullopt, 1).error(), FileErrorCode::AlreadyExists);
    EXPECT_EQ(b->write(P{"folder"}, true, std::nullopt, 1).error(), FileErrorCode::AlreadyExists);
    EXPECT_EQ(b->write(P{"nowhere", "x.txt"}, false, std::nullopt, 1).error(), FileErrorCode::NotFound);
    EXPECT_EQ(b->write(P{"exists.txt", "x.txt"}, false, std::nullopt, 1).error(), FileErrorCode::Io);
    EXPECT_EQ(b->write({}, true, std::nullopt, 1).error(), FileErrorCode::InvalidPath);
    // A folder squatting on the temporary name is never written into or removed.
    const std::string temp = upload_temp_name(t / "squat.txt");
    t.folder(temp);
    EXPECT_EQ(b->write(P{"squat.txt"}, false, std::nullopt, 1).error(), FileErrorCode::Denied);
    EXPECT_TRUE(std::filesystem::is_directory(t / temp));
    EXPECT_EQ(read_all(t / "exists.txt"), "old");
}

TEST(FolderBackend, OverwriteReplacesTheTargetAtCommit) {
    TempTree t;
    t.file("f.txt", "old content");
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    auto up = b->write(P{"f.txt"}, true, std::nullopt, 3);
    ASSERT_TRUE(up.ok());
    ASSERT_TRUE(up->sink->write(bytes("new")).ok());
    EXPECT_EQ(read_all(t / "f.txt"), "old content");
    ASSERT_TRUE(up->sink->commit().ok());
    EXPECT_EQ(read_all(t / "f.txt"), "new");
}

TEST(FolderBackend, ReleasedUploadResumesOnlyAtItsExactLength) {
    TempTree t;
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    const P target{"ten.bin"};
    const auto temp = t / upload_temp_name(t / "ten.bin");
    {
        auto up = b->write(target, false, std::nullopt, 10);
        ASSERT_TRUE(up.ok());
        ASSERT_TRUE(up->sink->write(bytes("0123")).ok());
        up->sink->release();
    }
    EXPECT_EQ(read_all(temp), "0123");
    {
        // A mismatched offset starts over with an empty temporary.
        auto up = b->write(target, false, 3, 10);
        ASSERT_TRUE(up.ok());
        EXPECT_EQ(up->start_offset, 0u);
        EXPECT_EQ(std::filesystem::file_size(temp), 0u);
        ASSERT_TRUE(up->sink->write(bytes("0123")).ok());
        up->sink->release();
    }
    {
        // Overwriting never resumes.
        auto up = b->write(target, true, 4, 10);
        ASSERT_TRUE(up.ok());
        EXPECT_EQ(up->start_offset, 0u);
        ASSERT_TRUE(up->sink->write(bytes("0123")).ok());
        up->sink->release();
    }
    EXPECT_EQ(b->write(target, false, 11, 10)->start_offset, 0u);  // resume_from beyond size
    {
        auto up = b->write(target, false, std::nullopt, 10);
        ASSERT_TRUE(up->sink->write(bytes("0123")).ok());
        up->sink->release();
    }
    auto up = b->write(target, false, 4, 10);
    ASSERT_TRUE(up.ok());
    EXPECT_EQ(up->start_offset, 4u);
    ASSERT_TRUE(up->sink->write(bytes("456789")).ok());
    ASSERT_TRUE(up->sink->commit().ok());
    EXPECT_EQ(read_all(t / "ten.bin"), "0123456789");
    EXPECT_FALSE(std::filesystem::exists(temp));
}

// One upload at a time per target, across sessions: a second one would share the first's
// temporary (mixing their bytes, beating the size limit) or delete it from under it.
TEST(FolderBackend, ASecondUploadToATargetInProgressIsDenied) {
    TempTree t;
    auto mine = FolderBackend::open(t.path(), TrashMode::disabled());
    auto other_session = FolderBackend::open(t.path(), TrashMode::disabled());
    const P target{"y.bin"};
    auto first = mine->write(target, false, std::nullopt, 10);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->sink->write(bytes("01234")).ok());
    struct Attempt {
        std::shared_ptr<FolderBackend> backend;
        bool overwrite;
        std::optional<std::uint64_t> resume_from;
    };
    for (const auto& a : {Attempt{mine, false, 0}, Attempt{mine, true, std::nullopt}, Attempt{other_session, false, 5}}) {
        auto second = a.backend->write(target, a.overwrite, a.resume_from, 10);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error(), FileErrorCode::Denied);
    }
    ASSERT_TRUE(first->sink->write(bytes("56789")).ok());
    ASSERT_TRUE(first->sink->commit().ok());
    EXPECT_EQ(read_all(t / "y.bin"), "0123456789");
    // Once it has ended the target takes a new upload.
    auto next = other_session->write(target, true, std::nullopt, 1);
    ASSERT_TRUE(next.ok());
    next->sink->abort();
}

TEST(FolderBackend, CommitRefusesATargetThatAppearedMeanwhile) {
    TempTree t;
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    auto up = b->write(P{"race.txt"}, false, std::nullopt, 4);
    ASSERT_TRUE(up.ok());
    ASSERT_TRUE(up->sink->write(bytes("mine")).ok());
    t.file("race.txt", "theirs");
    EXPECT_EQ(up->sink->commit().error(), FileErrorCode::AlreadyExists);
    EXPECT_EQ(read_all(t / "race.txt"), "theirs");
    EXPECT_FALSE(std::filesystem::exists(t / upload_temp_name(t / "race.txt")));
}

TEST(FolderBackend, AbortAndDroppingDeleteTheTemporary) {
    TempTree t;
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    for (const bool drop : {false, true}) {
        auto up = b->write(P{"a.txt"}, false, std::nullopt, 4);
        ASSERT_TRUE(up.ok());
        ASSERT_TRUE(up->sink->write(bytes("data")).ok());
        const auto temp = t / upload_temp_name(t / "a.txt");
        EXPECT_TRUE(upload_registered(temp.native()));
        if (drop) {
            up->sink.reset();
        } else {
            up->sink->abort();
            EXPECT_EQ(up->sink->write(bytes("more")).error(), FileErrorCode::Io);
            EXPECT_EQ(up->sink->commit().error(), FileErrorCode::Io);
        }
        EXPECT_FALSE(std::filesystem::exists(temp));
        EXPECT_FALSE(upload_registered(temp.native()));
        EXPECT_FALSE(std::filesystem::exists(t / "a.txt"));
    }
}

TEST(FolderBackend, CreateDirAndRename) {
    TempTree t;
    t.file("a.txt", "a");
    t.file("b.txt", "b");
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    EXPECT_TRUE(b->create_dir(P{"new"}).ok());
    EXPECT_TRUE(std::filesystem::is_directory(t / "new"));
    EXPECT_EQ(b->create_dir(P{"new"}).error(), FileErrorCode::AlreadyExists);
    EXPECT_EQ(b->create_dir(P{"a.txt"}).error(), FileErrorCode::AlreadyExists);
    EXPECT_EQ(b->create_dir(P{"x", "y"}).error(), FileErrorCode::NotFound);

    EXPECT_EQ(b->rename(P{"a.txt"}, "b.txt").error(), FileErrorCode::AlreadyExists);
    EXPECT_EQ(read_all(t / "b.txt"), "b");
    EXPECT_EQ(b->rename(P{"missing"}, "c.txt").error(), FileErrorCode::NotFound);
    EXPECT_EQ(b->rename({}, "c").error(), FileErrorCode::Denied);
    EXPECT_TRUE(b->rename(P{"a.txt"}, "c.txt").ok());
    EXPECT_EQ(read_all(t / "c.txt"), "a");
    EXPECT_TRUE(b->rename(P{"new"}, "renamed").ok());
    EXPECT_TRUE(std::filesystem::is_directory(t / "renamed"));
}

TEST(FolderBackend, ListingStopsAfterItsLimit) {
    TempTree t;
    for (int i = 0; i < 5'100; ++i) std::ofstream(t / ("f" + std::to_string(i)));
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    auto list = b->list_dir({});
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->size(), max_listing_entries);
}

TEST(FolderBackend, SweepRemovesOnlyStaleUnheldTemporaries) {
    TempTree t;
    auto b = FolderBackend::open(t.path(), TrashMode::disabled());
    const auto old = t.file("deep/er/.zanur-upload-old", "x");
    const auto young = t.file("deep/.zanur-upload-young", "x");
    const auto other = t.file(".not-an-upload", "x");
    test::age(old, 7 * 3600);
    test::age(young, 5 * 3600);
    test::age(other, 7 * 3600);
    auto held = b->write(P{"held.txt"}, false, std::nullopt, 1);
    ASSERT_TRUE(held.ok());
    const auto held_temp = t / upload_temp_name(t / "held.txt");
    test::age(held_temp, 7 * 3600);
    // Stale temporaries behind a link are not the sweep's to remove.
    TempTree outside;
    const auto behind = outside.file(".zanur-upload-behind", "x");
    test::age(behind, 7 * 3600);
    std::filesystem::create_directory_symlink(outside.path(), t / "link");

    EXPECT_EQ(b->sweep(), 1u);
    EXPECT_FALSE(std::filesystem::exists(old));
    for (const auto& kept : {young, other, held_temp, behind}) EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    held->sink->abort();
}

TEST(FolderBackend, HomePathIsTheHomeBelowTheRoot) {
    TempTree t;
    t.folder("users/me");
    std::string deep = "deep";
    for (int i = 0; i < 31; ++i) deep += "/d";
    t.folder(deep);  // 32 segments below the root
    struct Case {
        std::string home;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {(t / "users/me").string(), "/users/me"},
        {(t / "users/me/").string(), "/users/me"},
        {t.path().string(), std::nullopt},  // the root itself
        {"/", std::nullopt},
        {(t / deep).string(), std::nullopt},
        {(t / "missing").string(), std::nullopt},
    };
    const char* saved = std::getenv("USERPROFILE");
    const std::string saved_value = saved ? saved : "";
    for (const auto& c : cases) {
        ::setenv("USERPROFILE", c.home.c_str(), 1);
        auto b = FolderBackend::open(t.path(), TrashMode::disabled());
        EXPECT_EQ(b->home_path(), c.want) << c.home;
    }
    if (saved)
        ::setenv("USERPROFILE", saved_value.c_str(), 1);
    else
        ::unsetenv("USERPROFILE");
}

}  // namespace
}  // namespace zanur::host::files
