// A helper program a test starts and stops (the Python doubles of tests/peers): its standard
// input stays open while it runs, and the first line it prints says where it listens.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zanur::rendezvous::test {

class TestChild {
public:
    // Starts the program `argv[0]` (a full path) with `argv`, and reads its first line for at
    // most `first_line_limit` (empty when it printed none by then).
    TestChild(const std::vector<std::string>& argv, std::chrono::seconds first_line_limit);
    ~TestChild();  // stop()
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& first_line() const { return first_line_; }

    // Closes its input and asks it to end, waits a few seconds, then kills it.
    void stop();

private:
    int pid_ = -1;
    int stdin_fd_ = -1;
    std::string first_line_;
};

}  // namespace zanur::rendezvous::test
