// The QUIC handshake admission against every shape of churn at every size up to the bar and on to
// twice it, as tests/admission sweeps the host's other tables: clients that follow the Retry and
// stall their handshakes, complete them and fail later, or come periodically, against a
// controller whose Initial is sent again every second while its dial lasts (5 s), then tried
// again 3 s later; perfect, or as honest people are (its address's last handshake never
// completed, it gives up an Initial that waits and dials again, it dials again while its first
// handshake is under way, or it shares its address with a stranger).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admission/churn_sweep.hpp"
#include "link/quic_gate.hpp"

namespace zanur::link::test {
namespace {

namespace sim = admission::test;

struct Row {
    sim::Shape shape;
    sim::Person person;
};

std::vector<Row> every_row() {
    std::vector<Row> rows;
    for (const sim::Person p : sim::every_person(false))
        for (const sim::Shape& s : sim::every_shape()) rows.push_back({s, p});
    return rows;
}

class QuicTableSweep : public ::testing::TestWithParam<Row> {};

TEST_P(QuicTableSweep, UpToTheBarTheControllerKeepsAPlaceUntilItsHandshakeCompletes) {
    sim::sweep(GetParam().shape, GetParam().person, [] { return quic_gate(); }, "QUIC handshakes");
}

INSTANTIATE_TEST_SUITE_P(Admission, QuicTableSweep, ::testing::ValuesIn(every_row()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return sim::person_name(info.param.person) + sim::shape_name(info.param.shape);
                         });

// Addresses that each complete a handshake every 8 s never fail: past 333 a second they spend the
// budget of all, and their Initials fill the line. However many they are, a controller is in
// within its deadline every time, whether it is perfect or its address failed once before (a
// handshake that timed out): one failed try costs nobody a turn.
TEST(QuicLine, PastItsBudgetTheLineLeavesEveryControllerItsTurn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::vector<int> sizes{2800};
    const std::vector<sim::Person> people{sim::Person::failed_before};
    constexpr int episodes = 3;
#else
    const std::vector<int> sizes{2800, 3200, 4000};
    const std::vector<sim::Person> people{sim::Person::perfect, sim::Person::failed_before};
    constexpr int episodes = 9;
#endif
    for (const sim::Person person : people)
        for (const int n : sizes) {
            const sim::ChurnScenario s{sim::Attack::returning, sim::Addresses::fixed, n};
            sim::ControllerHabits habits;
            habits.person = person;
            habits.episodes = episodes;
            const auto gate = quic_gate();
            const sim::ChurnResult r = sim::simulate_churn(*gate, s, habits);
            EXPECT_EQ(r.episodes_in(), habits.episodes) << sim::person_name(person) << ", " << sim::describe(s) << ":"
                                                        << r.episodes_text();
            std::printf("%s, %s: in %d times of %d, at the latest after %lld ms; most waiting %zu\n",
                        sim::person_name(person).c_str(), sim::describe(s).c_str(), r.episodes_in(), habits.episodes,
                        static_cast<long long>(r.longest_in().count()), r.most_waiting);
        }
}

}  // namespace
}  // namespace zanur::link::test
