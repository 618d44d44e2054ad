// The executable swap and its undoing, on real files where the system can show the path, and
// with failing file operations where only a fault can.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "app/update_check/executable_swap.hpp"
#include "app/update_check/install.hpp"
#include "rendezvous/double/temp_dir.hpp"

namespace zanur::update_check {
namespace {

namespace fs = std::filesystem;
using rendezvous::test::read_file;
using rendezvous::test::TempDir;
using rendezvous::test::write_file;

// Real file operations, except the ones a test makes fail.
struct FaultyOps {
    std::set<std::string> failing_renames;  // "from>to" with the files' last names
    std::map<std::string, int> remove_calls;
    std::set<std::string> busy;             // names whose removal fails with EBUSY
    FileOps ops() {
        FileOps real = system_file_ops();
        FileOps o = real;
        o.rename = [this, real](const fs::path& from, const fs::path& to) {
            if (failing_renames.count(from.filename().string() + ">" + to.filename().string()))
                return std::make_error_code(std::errc::permission_denied);
            return real.rename(from, to);
        };
        o.remove = [this, real](const fs::path& p) {
            ++remove_calls[p.filename().string()];
            if (busy.count(p.filename().string())) return std::make_error_code(std::errc::device_or_resource_busy);
            return real.remove(p);
        };
        return o;
    }
};

class ExecutableSwap : public ::testing::Test {
protected:
    void SetUp() override { write_file(exe.string(), "old"); }
    TempDir dir;
    fs::path exe = dir.path() / "ZanurSupport.exe";
};

TEST_F(ExecutableSwap, SwapKeepsOldAndReplacesAnEarlierOld) {
    write_file(new_path(exe).string(), "new");
    write_file(old_path(exe).string(), "older");
    ASSERT_TRUE(replace_executable(exe, system_file_ops()));
    EXPECT_EQ(read_file(exe.string()), "new");
    EXPECT_EQ(read_file(old_path(exe).string()), "old");
    EXPECT_FALSE(fs::exists(new_path(exe)));
    EXPECT_EQ(new_path(exe).filename(), "ZanurSupport.exe.new");
}

TEST_F(ExecutableSwap, FailuresLeaveTheOldExecutableInPlace) {
    struct Case {
        const char* name;
        std::set<std::string> failing;
        std::string expected;  // the error, "{}" standing for the system's text
        std::string exe_after;
    } cases[] = {
        {"set aside fails", {"ZanurSupport.exe>ZanurSupport.exe.old"}, "mise de côté de l'exécutable : {}", "old"},
        {"new one cannot move in", {"ZanurSupport.exe.new>ZanurSupport.exe"},
         "mise en place du nouvel exécutable : {}", "old"},
        {"nor can the old one move back",
         {"ZanurSupport.exe.new>ZanurSupport.exe", "ZanurSupport.exe.old>ZanurSupport.exe"},
         "mise en place du nouvel exécutable : {} ; restauration impossible : {}", ""},
    };
    const std::string sys = std::make_error_code(std::errc::permission_denied).message();
    for (const auto& c : cases) {
        write_file(exe.string(), "old");
        write_file(new_path(exe).string(), "new");
        fs::remove(old_path(exe));
        FaultyOps faulty;
        faulty.failing_renames = c.failing;
        auto r = replace_executable(exe, faulty.ops());
        ASSERT_FALSE(r) << c.name;
        std::string expected = c.expected;
        for (auto at = expected.find("{}"); at != std::string::npos; at = expected.find("{}")) expected.replace(at, 2, sys);
        EXPECT_EQ(r.error(), expected) << c.name;
        EXPECT_FALSE(fs::exists(new_path(exe))) << c.name;
        if (!c.exe_after.empty()) {
            EXPECT_EQ(read_file(exe.string()), c.exe_after) << c.name;
        } else {
            EXPECT_EQ(read_file(old_path(exe).string()), "old") << c.name;  // kept aside, not lost
        }
    }
}

TEST_F(ExecutableSwap, MissingNewAndUndeletableOld) {
    auto r = replace_executable(exe, system_file_ops());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), new_path(exe).string() + " absent");

    write_file(new_path(exe).string(), "new");
    write_file(old_path(exe).string(), "older");
    FaultyOps faulty;
    faulty.busy = {"ZanurSupport.exe.old"};
    r = replace_executable(exe, faulty.ops());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "suppression de " + old_path(exe).string() + " : " +
                             std::make_error_code(std::errc::device_or_resource_busy).message());
    EXPECT_FALSE(fs::exists(new_path(exe)));
    EXPECT_EQ(read_file(exe.string()), "old");
}

TEST_F(ExecutableSwap, RestorePutsThePreviousExecutableBack) {
    auto r = restore_previous_executable(exe, system_file_ops());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), old_path(exe).string() + " absent");
    write_file(old_path(exe).string(), "previous");
    write_file(exe.string(), "broken new");
    ASSERT_TRUE(restore_previous_executable(exe, system_file_ops()));
    EXPECT_EQ(read_file(exe.string()), "previous");
    EXPECT_FALSE(fs::exists(old_path(exe)));
}

TEST_F(ExecutableSwap, LeftoverCleanupRetriesABusyOldTenTimes) {
    write_file(new_path(exe).string(), "n");
    write_file(old_path(exe).string(), "o");
    clean_update_leftovers(exe, system_file_ops(), std::chrono::milliseconds(1));
    EXPECT_FALSE(fs::exists(new_path(exe)));
    EXPECT_FALSE(fs::exists(old_path(exe)));
    EXPECT_EQ(read_file(exe.string()), "old");

    write_file(old_path(exe).string(), "o");
    FaultyOps faulty;
    faulty.busy = {"ZanurSupport.exe.old"};
    clean_update_leftovers(exe, faulty.ops(), std::chrono::milliseconds(1));
    EXPECT_EQ(faulty.remove_calls["ZanurSupport.exe.old"], 10);
    EXPECT_EQ(faulty.remove_calls["ZanurSupport.exe.new"], 1);

    FaultyOps absent;
    fs::remove(old_path(exe));
    clean_update_leftovers(exe, absent.ops(), std::chrono::milliseconds(1));
    EXPECT_EQ(absent.remove_calls["ZanurSupport.exe.old"], 1);
}

TEST(UpdateContentRange, StartMustBeTheHeldCount) {
    struct Case {
        std::optional<std::string> value;
        bool ok;
    } cases[] = {
        {"bytes 100-199/200", true}, {"  bytes\t100 - 199/200 ", true}, {"bytes 100-", true},
        {"bytes 99-199/200", false}, {std::nullopt, false},            {"bytes */200", false},
        {"items 100-199/200", false}, {"bytes +100-199/200", false},   {"bytes 100-199/200\x01", false},
        {"bytes 100\xc3\xa9-199", false}, {"bytes -199/200", false},
    };
    for (const auto& c : cases) EXPECT_EQ(content_range_starts_at(c.value, 100), c.ok) << c.value.value_or("(none)");
}

}  // namespace
}  // namespace zanur::update_check
