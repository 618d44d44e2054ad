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
    std::chrono::microseconds gap{100};
};
// Stalled and wrong-proof from ever-new addresses, from as many fixed addresses and from a pool;
// stalled and wrong in turn; addresses renewing their places just inside the grace; addresses
// that each connect every 4 s and every 8 s.
std::vector<Shape> every_shape();
// Addresses that close their connection before its first byte every 0.9 s and open the next 0.1,
// 1 or 20 ms later: a table that gives each new connection a new grace would be theirs.
std::vector<Shape> closing_and_reconnecting();
// The controller as honest people are, beside the perfect one; a browser's only where a browser's
// connections go (the wait for a first byte and the web server's).
std::vector<Person> every_person(bool browser);
std::string person_name(Person p);
// 1 to 128, then in steps to twice the bar (fewer for a controller that is not perfect). Under a
// sanitizer, which checks the memory the simulation touches rather than its figures, a few sizes
// up to the bar (two for a controller that is not perfect).
std::vector<int> every_size(Person person);
std::string shape_name(const Shape& s);
ChurnScenario scenario(const Shape& shape, int n);

const char* table_name(Table t);

// Runs a shape at every size on a table from `make`, expecting the controller in up to the bar;
// prints the rows worth reading (every sixteenth, those past 128, any that failed).
void sweep(const Shape& shape, Person person, const std::function<std::unique_ptr<Gate>()>& make,
           const std::string& table);

}  // namespace zanur::admission::test
