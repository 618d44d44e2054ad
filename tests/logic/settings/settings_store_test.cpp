#include "logic/settings/settings_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "logic/temp_dir.hpp"

namespace zanur::settings {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::shared_ptr<FileSettingsStore> open_at(const std::filesystem::path& p) {
    auto r = FileSettingsStore::open(p);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : nullptr;
}

bool leftover_tmp(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
    return false;
}

TEST(FileSettingsStore, WritesSortedPrettyJsonWithEscapesAndReadsItBack) {
    TempDir dir;
    const auto path = dir / "Zanur Support" / "settings.json";
    auto store = open_at(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->set("zeta", "last").ok());
    ASSERT_TRUE(store->set("alpha", "a\"b\\c\n\x01/\x7f\xc3\xa9").ok());
    ASSERT_TRUE(store->set("Beta", "B").ok());  // capitals sort before lowercase in byte order
    ASSERT_TRUE(store->set("zeta", "replaced").ok());

    EXPECT_EQ(read_file(path),
              "{\n"
              "  \"Beta\": \"B\",\n"
              "  \"alpha\": \"a\\\"b\\\\c\\n\\u0001/\x7f\xc3\xa9\",\n"
              "  \"zeta\": \"replaced\"\n"
              "}");

    auto again = open_at(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get("alpha"), std::optional<std::string>("a\"b\\c\n\x01/\x7f\xc3\xa9"));
    EXPECT_EQ(again->get("zeta"), std::optional<std::string>("replaced"));
    EXPECT_EQ(again->get("missing"), std::nullopt);
}

TEST(FileSettingsStore, CreatesPrivateFolderAndFileAndLeavesNoTemporary) {
    TempDir dir;
    const auto folder = dir / "a" / "b";
    const auto path = folder / "settings.json";
    auto store = open_at(path);
    ASSERT_TRUE(store);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "opening must not create the folder";
    ASSERT_TRUE(store->set("vexoIdentitySeed", std::string(64, 'f')).ok());

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(leftover_tmp(folder));
}

TEST(FileSettingsStore, TightensAnExistingLooseFileAtTheNextSave) {
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, "{\"k\": \"v\"}");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    auto store = open_at(path);
    ASSERT_TRUE(store->set("k", "w").ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileSettingsStore, KeepsOnlyStringMembersAndDropsOthersAtTheNextSave) {
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, R"({"allowExec": false, "locale": "de", "n": 3, "o": {"x": "y"}, "dup": "1", "dup": "2"})");
    auto store = open_at(path);
    EXPECT_EQ(store->get("allowExec"), std::nullopt);
    EXPECT_EQ(store->get("locale"), std::optional<std::string>("de"));
    EXPECT_EQ(store->get("n"), std::nullopt);
    EXPECT_EQ(store->get("dup"), std::optional<std::string>("2"));  // the last duplicate wins
    ASSERT_TRUE(store->set("themeMode", "dark").ok());
    EXPECT_EQ(read_file(path), "{\n  \"dup\": \"2\",\n  \"locale\": \"de\",\n  \"themeMode\": \"dark\"\n}");
}

TEST(FileSettingsStore, MovesAnUnreadableFileAsideAndStartsEmpty) {
    const char* fixtures[] = {"[\"a\"]", "{\"locale\": \"fr\"", "", "\"text\"", "{\"k\": \"\xff\"}"};
    for (const char* bytes : fixtures) {
        TempDir dir;
        const auto path = dir / "settings.json";
        write_file(path, bytes);
        write_file(dir / "settings.json.corrupt", "older corrupt file");
        auto store = open_at(path);
        ASSERT_TRUE(store) << bytes;
        EXPECT_FALSE(std::filesystem::exists(path)) << bytes;
        EXPECT_EQ(read_file(dir / "settings.json.corrupt"), bytes);
        EXPECT_EQ(store->get("locale"), std::nullopt);
        ASSERT_TRUE(store->set("locale", "en").ok());
        EXPECT_EQ(read_file(path), "{\n  \"locale\": \"en\"\n}");
    }
}

TEST(FileSettingsStore, DeeplyNestedIgnoredMemberIsNotCorruption) {
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, "{\"deep\": " + std::string(100, '[') + std::string(100, ']') + ", \"k\": \"v\"}");
    auto store = open_at(path);
    EXPECT_EQ(store->get("k"), std::optional<std::string>("v"));
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.corrupt"));
}

TEST(FileSettingsStore, OpenFailsWhenTheFileExistsButCannotBeRead) {
    TempDir dir;
    std::filesystem::create_directory(dir / "settings.json");
    auto r = FileSettingsStore::open(dir / "settings.json");
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json")) << "never moved aside";
}

TEST(FileSettingsStore, FailedSaveKeepsFileAndMapAndRemovesTheTemporary) {
    TempDir dir;
    const auto path = dir / "settings.json";
    auto store = open_at(path);
    ASSERT_TRUE(store->set("k", "old").ok());
    // A non-empty folder in place of the file makes the rename fail, even for root.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path / "blocker");
    auto r = store->set("k", "new");
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(store->get("k"), std::optional<std::string>("old"));
    EXPECT_FALSE(leftover_tmp(dir.path()));
}

TEST(FileSettingsStore, FailsWhenTheFolderCannotBeCreated) {
    TempDir dir;
    write_file(dir / "plainfile", "x");
    auto store = open_at(dir / "plainfile" / "sub" / "settings.json");
    ASSERT_TRUE(store) << "a path under a file reads as missing";
    auto r = store->set("k", "v");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(store->get("k"), std::nullopt);
}

TEST(FileSettingsStore, ConcurrentSetsFromManyThreadsAreAllSaved) {
    TempDir dir;
    const auto path = dir / "settings.json";
    auto store = open_at(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                ASSERT_TRUE(store->set("t" + std::to_string(t) + "." + std::to_string(i), std::to_string(i)).ok());
        });
    for (auto& th : threads) th.join();
    auto again = open_at(path);
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(again->get("t" + std::to_string(t) + "." + std::to_string(i)),
                      std::optional<std::string>(std::to_string(i)));
}

TEST(MemorySettingsStore, StoresAndReplaces) {
    MemorySettingsStore store;
    EXPECT_EQ(store.get("k"), std::nullopt);
    ASSERT_TRUE(store.set("k", "1").ok());
    ASSERT_TRUE(store.set("k", "2").ok());
    EXPECT_EQ(store.get("k"), std::optional<std::string>("2"));
}

class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    void set(const char* v) {
        if (v) ::setenv(name_, v, 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AppDataDir, FollowsTheXdgRules) {
    EnvGuard xdg("XDG_CONFIG_HOME"), home("HOME");
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/Zanur Support"},
        {nullptr, "/home/u", "/home/u/.config/Zanur Support"},
        {"", "/home/u", "/home/u/.config/Zanur Support"},
        {"relative/cfg", "/home/u", "/home/u/.config/Zanur Support"},
        {nullptr, nullptr, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        xdg.set(c.xdg);
        home.set(c.home);
        auto got = app_data_dir();
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.want)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
    auto r = open_store();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "dossier personnel introuvable");
    EXPECT_EQ(display_text(StoreError(r.error())), "stockage indisponible : dossier personnel introuvable");
}

TEST(AppDataDir, OpenStoreUsesSettingsJsonInTheConfigFolder) {
    EnvGuard xdg("XDG_CONFIG_HOME");
    TempDir dir;
    xdg.set(dir.path().c_str());
    auto r = open_store();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()->path(), dir.path() / "Zanur Support" / "settings.json");
}

}  // namespace
}  // namespace zanur::settings
