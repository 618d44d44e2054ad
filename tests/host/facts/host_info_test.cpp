#include <gtest/gtest.h>

#include <map>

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

TEST(HostName, ComputedOnceAndKept) {
    const std::string& first = host_name();
    EXPECT_EQ(&first, &host_name());
}

}  // namespace
}  // namespace zanur::host::facts
