// Every table that holds strangers' connections (the wait for a first byte, the web server's
// connections, the sessions' places with their line) against every shape of churn at every size
// up to the bar and on to twice it: the real budgets, places and line on a simulated clock. Up to
// the bar the controller (a try, and again 3 s after each close) keeps a place until its proof
// within 10 s of its first try, three times in a row; past it, what happens is printed. The QUIC
// handshakes' table is swept the same way in tests/link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admission/churn_sweep.hpp"

namespace zanur::admission::test {
namespace {

struct Row {
    Table table;
    Shape shape;
};

std::vector<Row> every_row() {
    std::vector<Row> rows;
    for (const Table t : {Table::first_byte, Table::web, Table::sessions})
        for (const Shape& s : every_shape()) rows.push_back({t, s});
    return rows;
}

class TableSweep : public ::testing::TestWithParam<Row> {};

TEST_P(TableSweep, UpToTheBarTheControllerKeepsAPlaceUntilItsProof) {
    const Row& row = GetParam();
    sweep(row.shape, [&] { return host_gate(row.table); }, table_name(row.table));
}

INSTANTIATE_TEST_SUITE_P(Admission, TableSweep, ::testing::ValuesIn(every_row()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string table;
                             switch (info.param.table) {
                                 case Table::first_byte: table = "FirstByte"; break;
                                 case Table::web: table = "Web"; break;
                                 case Table::sessions: table = "Sessions"; break;
                             }
                             return table + shape_name(info.param.shape);
                         });

}  // namespace
}  // namespace zanur::admission::test
