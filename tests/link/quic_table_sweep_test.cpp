// The QUIC handshake admission against every shape of churn at every size up to the bar and on to
// twice it, as tests/admission sweeps the host's other tables: clients that follow the Retry and
// stall their handshakes, complete them and fail later, or come periodically, against a
// controller whose Initial is sent again every second while its dial lasts (5 s), then tried
// again 3 s later; perfect, or as honest people are (its address's last handshake never
// completed, it gives up an Initial that waits and dials again, it dials again while its first
// handshake is under way, or it shares its address with a stranger).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zanur::link::test
