#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "host/facts/host_info.hpp"

namespace zanur::host::facts {
namespace {

TEST(HostName, EnvironmentFirstTrimmedThenTheSystemsName) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string system;
        std::string expected;
    };
    const Case cases[] = {
        {{{"COMPUTERNAME", "  desk-01 \t"}, {"HOSTNAME", "other"}}, "kernel", "desk-01"},
        {{{"COMPUTERNAME", "   "}, {"HOSTNAME", " lab "}}, "kernel", "lab"},
        {{{"COMPUTERNAME", "\xff\xfe"}, {"HOSTNAME", ""}}, "kernel", "kernel"},
        {{}, "kernel", "kernel"},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        const auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(compute_host_name(env, [&] { return c.system; }), c.expected);
    }
}

// The name is read once: a later change of the environment does not rename the host mid-run.
TEST(HostName, ComputedOnceAndKept) {
    const std::string first = host_name();
    const char* saved = std::getenv("COMPUTERNAME");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("COMPUTERNAME", (first + "-renamed").c_str(), 1);
    const std::string later = host_name();
    if (restore) ::setenv("COMPUTERNAME", restore->c_str(), 1);
    else ::unsetenv("COMPUTERNAME");
    EXPECT_EQ(later, first);
}

}  // namespace
}  // namespace zanur::host::facts
