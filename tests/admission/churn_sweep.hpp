// The sweep every table's tests run: each shape of churn at every size from 1 to 128 connections
// (or addresses) at once, then in steps up to twice the bar, on a table the caller makes fresh for
// each row. Below the bar the controller must keep a place until its proof within 10 s of its
// first try in every episode; past it, each row says what happened.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admission/churn_simulation.hpp"

namespace zanur::admission::test {

// Strangers need more than this many connections at once, from as many addresses, to keep a
// controller out of any table (the wait for a first byte holds 512).
inline constexpr int bar = 512;

struct Shape {
    Attack attack;
    Addresses addresses;
    std::chrono::milliseconds period{8000};
};
// Stalled and wrong-proof from ever-new addresses, from as many fixed addresses and from a pool;
// stalled and wrong in turn; addresses renewing their places just inside the grace; addresses
// that each connect every 4 s and every 8 s.
std::vector<Shape> every_shape();
// 1 to 128, then in steps to twice the bar. Under a sanitizer, which checks the memory the
// simulation touches rather than its figures, a few sizes up to the bar.
std::vector<int> every_size();
std::string shape_name(const Shape& s);
ChurnScenario scenario(const Shape& shape, int n);

const char* table_name(Table t);

// Runs a shape at every size on a table from `make`, expecting the controller in up to the bar;
// prints the rows worth reading (every sixteenth, those past 128, any that failed).
void sweep(const Shape& shape, const std::function<std::unique_ptr<Gate>()>& make, const std::string& table);

}  // namespace zanur::admission::test
