// The service's enrolment retries on a manual clock: a failed enrolment is tried again after a
// back-off that doubles up to its cap, or at once when the window asks for a retry.
#include <gtest/gtest.h>

#include <atomic>

#include "common/steady_time.hpp"
#include "fixtures/eventually.hpp"
#include "logic/settings/settings_store.hpp"
#include "rendezvous/io_threads.hpp"
#include "rendezvous/service.hpp"

namespace zanur::rendezvous {
namespace {

using namespace std::chrono_literals;
using zanur::test::eventually;

class RefusingEnroller final : public DeviceEnroller {
public:
    boost::asio::awaitable<Result<DeviceIdentity, EnrollError>> enroll(const std::string&, const std::string&,
                                                                       const std::string&) override {
        ++attempts;
        co_return err(EnrollError{"refusé", std::nullopt, 503});
    }
    std::atomic<int> attempts{0};
};

TEST(EnrolmentRetry, BackOffDoublesToItsCapAndARetryRequestCutsItShort) {
    test::IoThreads io;
    auto time = std::make_shared<ManualTime>();
    auto enroller = std::make_shared<RefusingEnroller>();
    RendezvousConfig c = default_config("1.0.41");
    c.enroller = enroller;
    c.steady_time = time;
    c.enroll_retry_initial = 2s;
    c.enroll_retry_max = 5s;
    RendezvousService rdv(io.executor(), c, std::make_shared<settings::MemorySettingsStore>());
    // The attempts once the session waits again: the enrolment runs apart, so twice settled.
    auto attempts_after = [&](std::chrono::milliseconds step) {
        time->advance(step);
        EXPECT_TRUE(time->settle());
        EXPECT_TRUE(time->settle());
        return enroller->attempts.load();
    };
    ASSERT_TRUE(eventually([&] { return rdv.status().enroll_error.has_value(); }));
    EXPECT_EQ(rdv.status().enroll_error->text, "refusé");
    EXPECT_EQ(attempts_after(0ms), 1);
    EXPECT_EQ(attempts_after(1'999ms), 1);
    EXPECT_EQ(attempts_after(1ms), 2);
    EXPECT_EQ(attempts_after(3'999ms), 2);  // 4 s now
    rdv.retry_now();
    EXPECT_EQ(attempts_after(0ms), 3);
    EXPECT_EQ(attempts_after(4'999ms), 3);  // 8 s, capped at 5 s
    EXPECT_EQ(attempts_after(1ms), 4);
    EXPECT_EQ(attempts_after(4'999ms), 4);
    EXPECT_EQ(attempts_after(1ms), 5);
    EXPECT_TRUE(rdv.status().enrolling);
    rdv.stop();
}

}  // namespace
}  // namespace zanur::rendezvous
