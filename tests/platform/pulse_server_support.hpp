// A private PulseAudio server with one null sink ("zanur_test", 48 kHz stereo) for one test:
// its own runtime folder, reached through PULSE_SERVER by this process and the tools it runs.
// Works as root (a per-user server started by root warns but runs).
#pragma once

#include "scratch_dir_support.hpp"

#include <string>
#include <vector>

namespace zanur::ptest {

class PulseServer {
public:
    // Fails the test (and leaves `ok()` false) when the server is not ready within 15 s.
    PulseServer();
    ~PulseServer();
    bool ok() const { return pid_ > 0; }
    // Ends the server now (the test's sound device disappears).
    void kill_now();
    static constexpr const char* SINK = "zanur_test";

private:
    ScratchDir dir_;
    int pid_ = -1;
};

// Runs a program to its end (at most `limit_s` seconds) and returns its exit status.
int run_to_end(std::vector<std::string> argv, int limit_s = 30);

// A program running in the background with its standard output sent to a file.
class Background {
public:
    Background(std::vector<std::string> argv, const std::string& stdout_path);
    ~Background();
    void stop();

private:
    int pid_ = -1;
};

}  // namespace zanur::ptest
