// The session's exec requests: who is refused, what is answered at once, and that a permitted
// session's commands run, reach the audit records and end with the permission.
#include <gtest/gtest.h>

#include <thread>

#include "common/runtime.hpp"
#include "host/session/active/active_support.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/exec_side.hpp"
#include "host/session/active/requests.hpp"
#include "host/session/active/side_channel.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace ev = vexo::messages::exec::event;

host::context::EngineConfig exec_config(bool allow) {
    host::context::EngineConfig c;
    c.allow_exec = allow;
    return c;
}

// An active session whose exec context runs on a real runtime.
struct ExecSessionRig {
    Runtime runtime;
    test::ActiveFixture f;
    explicit ExecSessionRig(bool allow) : f(exec_config(allow)) {
        f.kit.context->services.executor = runtime.context().get_executor();
        f.s->extras->exec = host::session::active::setup_exec_context(*f.kit.context, f.s->extras->exec_events.sender);
    }
    void send(std::string_view control) {
        (void)host::session::active::dispatch_message(*f.s, test::message_of(20, control), std::chrono::steady_clock::now());
    }
    // The control messages queued so far, as text.
    std::vector<std::string> replies() {
        std::vector<std::string> out;
        for (const auto& m : f.sent())
            if (!m.empty() && m[0] == 20) out.emplace_back(m.begin() + 1, m.end());
        return out;
    }
    // Exec events until one matches, bounded.
    template <class Pred>
    std::vector<host::exec::ExecEvent> events_until(Pred done) {
        std::vector<host::exec::ExecEvent> seen;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            auto e = f.s->extras->exec_events.receiver.try_recv();
            if (!e) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            seen.push_back(std::move(e).value());
            if (done(seen.back())) break;
        }
        return seen;
    }
    // Every exec audit record posted to the engine so far.
    std::vector<host::core::ExecRecord> audit() {
        for (auto& r : f.records())
            if (auto* a = std::get_if<host::core::peer_record::ExecAudit>(&r)) audited.push_back(a->record);
        return audited;
    }
    std::vector<host::core::ExecRecord> audited;
};

TEST(ExecRequests, RefusedSessionsAnswerDeniedToEverything) {
    struct Case {
        bool allow;
        bool permission;
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {false, true, R"({"exec":{"id":4,"cmd":"true"}})", R"({"exec":{"error":"denied","id":4}})"},
        {false, true, R"({"exec":{"info":true}})", R"({"exec":{"error":"denied"}})"},
        {true, false, R"({"exec":{"id":5,"cancel":true}})", R"({"exec":{"error":"denied","id":5}})"},
        {true, false, R"({"exec":{"id":6,"cmd":""}})", R"({"exec":{"error":"denied","id":6}})"},
        {true, true, R"({"exec":{"id":7,"cmd":""}})", R"({"exec":{"error":"invalid","id":7}})"},
        {true, true, R"({"exec":{"id":8,"cmd":"true","shell":"fish"}})", R"({"exec":{"error":"invalid","id":8}})"},
    };
    for (const auto& c : cases) {
        ExecSessionRig rig(c.allow);
        if (!c.permission) rig.f.kit.access->modify([](host::context::AccessView& v) { v.permissions.erase(access::Permission::Exec); });
        rig.send(c.request);
        EXPECT_EQ(rig.replies(), std::vector<std::string>{c.reply}) << c.request;
        EXPECT_TRUE(rig.audit().empty());
    }
}

TEST(ExecRequests, APermittedRunIsStreamedAndAudited) {
    ExecSessionRig rig(true);
    rig.send(R"({"exec":{"id":3,"cmd":"echo from-session","shell":"sh"}})");
    const auto events = rig.events_until([](const auto& e) { return std::holds_alternative<ev::Exit>(e); });
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ev::Started>(events.front()));
    const auto& out = std::get<ev::Output>(events[1]);
    EXPECT_EQ(std::string(out.data.begin(), out.data.end()), "from-session\n");
    EXPECT_EQ(std::get<ev::Exit>(events.back()).code, 0);
    // Each event goes to the controller as a control message.
    host::session::active::handle_extra_event(*rig.f.s, host::session::active::event::ExecEvent{events.back()},
                                              std::chrono::steady_clock::now());
    EXPECT_EQ(rig.replies(),
              std::vector<std::string>{R"({"exec":{"canceled":false,"exit":0,"id":3,"timedOut":false,"truncated":false}})"});
    const auto audit = rig.audit();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(host::core::format_description(audit[0]), "id=3 shell=sh cmd=echo from-session");
    EXPECT_TRUE(audit[1].finished);
    EXPECT_EQ(audit[1].exit_code, 0);
}

TEST(ExecRequests, WithdrawingThePermissionCancelsRunningCommands) {
    ExecSessionRig rig(true);
    rig.send(R"({"exec":{"id":9,"cmd":"sleep 100","shell":"sh"}})");
    rig.events_until([](const auto& e) { return std::holds_alternative<ev::Started>(e); });
    host::session::active::recheck_exec_permission(*rig.f.s);  // still permitted: nothing happens
    rig.f.kit.access->modify([](host::context::AccessView& v) { v.permissions.erase(access::Permission::Exec); });
    host::session::active::recheck_exec_permission(*rig.f.s);
    const auto events = rig.events_until([](const auto& e) { return std::holds_alternative<ev::Exit>(e); });
    ASSERT_FALSE(events.empty());
    const auto* exit = std::get_if<ev::Exit>(&events.back());
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->canceled);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (rig.audit().size() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    const auto audit = rig.audit();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_TRUE(audit[1].finished);
    EXPECT_TRUE(audit[1].canceled);
}

}  // namespace
}  // namespace zanur
