// Every table that holds strangers' connections (the wait for a first byte, the web server's
// connections, the sessions' places with their line) against every shape of churn at every size
// up to the bar and on to twice it: the real budgets, places and line on a simulated clock. Up to
// the bar the controller (a try, and again 3 s after each close) keeps a place until its proof
// within 10 s of its try, three times in a row, whether it is perfect or as honest people are:
// its address failed a moment before, it gives a connection up and tries again, it retries while
// its first connection is still open, it shares its address with a stranger who fails, or it is a
// browser with a page of connections. Past the bar, what happens is printed. The QUIC handshakes'
// table is swept the same way in tests/link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admission/churn_sweep.hpp"

namespace zanur::admission::test {
namespace {

struct Row {
    Table table;
    Shape shape;
    Person person;
};

std::vector<Row> every_row() {
    std::vector<Row> rows;
    for (const Table t : {Table::first_byte, Table::web, Table::sessions}) {
        std::vector<Shape> shapes = every_shape();
        if (t == Table::first_byte)
            for (const Shape& s : closing_and_reconnecting()) shapes.push_back(s);
        for (const Person p : every_person(t != Table::sessions))
            for (const Shape& s : shapes) rows.push_back({t, s, p});
    }
    return rows;
}

class TableSweep : public ::testing::TestWithParam<Row> {};

TEST_P(TableSweep, UpToTheBarTheControllerKeepsAPlaceUntilItsProof) {
    const Row& row = GetParam();
    sweep(row.shape, row.person, [&] { return host_gate(row.table); }, table_name(row.table));
}

INSTANTIATE_TEST_SUITE_P(Admission, TableSweep, ::testing::ValuesIn(every_row()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string table;
                             switch (info.param.table) {
                                 case Table::first_byte: table = "FirstByte"; break;
                                 case Table::web: table = "Web"; break;
                                 case Table::sessions: table = "Sessions"; break;
                             }
                             return table + person_name(info.param.person) + shape_name(info.param.shape);
                         });

}  // namespace
}  // namespace zanur::admission::test
