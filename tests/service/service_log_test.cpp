#include "service/service_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_support.hpp"
#include "service/duration_text.hpp"

namespace zanur::service {
namespace {

using svctest::Scratch;

class ServiceLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!svctest::running_as_administrator()) GTEST_SKIP() << "needs the administrator to own the data folder";
        places.program_data = scratch.path();
    }
    std::filesystem::path log_path() const { return scratch / "Zanur" / "support-svc.log"; }
    Scratch scratch;
    Places places;
};

TEST_F(ServiceLogFile, LinesOfTheThreeFormsEndWithALineFeedOnly) {
    ServiceLog log{places, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1765700000)); }};
    log.log("hôte terminé après 1s ; relance dans 2s");
    log.append("[setup] --service uninstall : service introuvable");
    log.append("repli");
    EXPECT_EQ(svctest::read_file(log_path()),
              "[1765700000] hôte terminé après 1s ; relance dans 2s\n"
              "[setup] --service uninstall : service introuvable\n"
              "repli\n");
    EXPECT_EQ(svctest::mode_of(scratch / "Zanur"), 0700u);
}

TEST_F(ServiceLogFile, EmptiedOnlyAboveItsSizeLimit) {
    ASSERT_TRUE(data_dir(places).ok());
    struct Case {
        std::size_t size;
        std::size_t expected_after;
    };
    for (const Case c : {Case{1'000'000, 1'000'004}, Case{1'000'001, 4}}) {
        svctest::write_file(log_path(), std::string(c.size, 'a'));
        append_log(places, "new");
        EXPECT_EQ(std::filesystem::file_size(log_path()), c.expected_after) << c.size;
    }
    EXPECT_EQ(svctest::read_file(log_path()), "new\n");
}

TEST_F(ServiceLogFile, NeverWritesThroughALinkOrASecondName) {
    ASSERT_TRUE(data_dir(places).ok());
    const auto victim = scratch / "victim";
    svctest::write_file(victim, "untouched");
    std::filesystem::create_symlink(victim, log_path());
    append_log(places, "entry");
    EXPECT_EQ(svctest::read_file(victim), "untouched");

    std::filesystem::remove(log_path());
    std::filesystem::create_hard_link(victim, log_path());
    append_log(places, "entry");
    EXPECT_EQ(svctest::read_file(victim), "untouched");
}

TEST_F(ServiceLogFile, PlantedDataFolderIsRecreatedBeforeTheFirstEntry) {
    const auto dir = scratch / "Zanur";
    svctest::make_dir(dir, 0777);
    svctest::write_file(dir / "support-svc.log", "planted\n");
    svctest::set_owner(dir, svctest::standard_user, svctest::standard_user);
    append_log(places, "first");
    EXPECT_EQ(svctest::owner_of(dir), 0u);
    EXPECT_EQ(svctest::read_file(log_path()), "first\n");
}

TEST(ServiceLogLine, TimeStampIsWholeSecondsAndZeroBefore1970) {
    using namespace std::chrono;
    EXPECT_EQ(stamped_line(system_clock::time_point(milliseconds(1'500)), "x"), "[1] x");
    EXPECT_EQ(stamped_line(system_clock::time_point(seconds(-5)), "x"), "[0] x");
}

TEST(ServiceLogLine, DurationsInTheirStandardForm) {
    using namespace std::chrono;
    const std::vector<std::pair<nanoseconds, std::string>> cases = {
        {seconds(1), "1s"},          {seconds(30), "30s"},           {milliseconds(73'412), "73.412s"},
        {milliseconds(500), "500ms"}, {microseconds(1'500), "1.5ms"}, {nanoseconds(1'500), "1.5µs"},
        {nanoseconds(3), "3ns"},      {nanoseconds(0), "0ns"},        {nanoseconds(1'000'000'001), "1.000000001s"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(duration_text(d), text);
}

}  // namespace
}  // namespace zanur::service
