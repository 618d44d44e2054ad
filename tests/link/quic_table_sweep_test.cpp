// The QUIC handshake admission against every shape of churn at every size up to the bar and on to
// twice it, as tests/admission sweeps the host's other tables: clients that follow the Retry and
// stall their handshakes, complete them and fail later, or come periodically, against a
// controller whose Initial is sent again every second while its dial lasts (5 s), then tried
// again 3 s later.
#include <gtest/gtest.h>

#include "admission/churn_sweep.hpp"
#include "link/quic_gate.hpp"

namespace zanur::link::test {
namespace {

class QuicTableSweep : public ::testing::TestWithParam<admission::test::Shape> {};

TEST_P(QuicTableSweep, UpToTheBarTheControllerKeepsAPlaceUntilItsHandshakeCompletes) {
    admission::test::sweep(GetParam(), [] { return quic_gate(); }, "QUIC handshakes");
}

INSTANTIATE_TEST_SUITE_P(Admission, QuicTableSweep, ::testing::ValuesIn(admission::test::every_shape()),
                         [](const ::testing::TestParamInfo<admission::test::Shape>& info) {
                             return admission::test::shape_name(info.param);
                         });

}  // namespace
}  // namespace zanur::link::test
