#include "vexo/messages/exec.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "vexo/messages/json_check_support.hpp"

namespace zanur::vexo::messages::exec {
namespace {

using testing::text_of;
namespace rq = request;

ExecRequest decode(std::string_view json) { return decode_request(boost::json::parse(json)); }

TEST(DecodeExecRequest, FirstDecisionWins) {
    const std::string cmd65536(65'536, 'x');
    const std::string cmd65537(65'537, 'x');
    const std::pair<std::string, ExecRequest> cases[] = {
        {R"({"info":true,"id":0})", rq::Info{}},
        {R"({"info":false})", rq::Invalid{}},
        {R"("run")", rq::Invalid{}},
        {R"([{"id":1}])", rq::Invalid{}},
        {R"({"id":5,"cancel":true,"cmd":7})", rq::Cancel{5}},
        {R"({"id":5,"cancel":false,"cmd":"ls"})", rq::Run{5, "ls", Shell::Default, std::nullopt, 120'000}},
        {R"({"id":5,"cancel":"yes","cmd":"ls"})", rq::Run{5, "ls", Shell::Default, std::nullopt, 120'000}},
        {R"({"id":5})", rq::Invalid{5}},
        {R"({"id":0,"cmd":"ls"})", rq::Invalid{}},
        {R"({"id":-1,"cmd":"ls"})", rq::Invalid{}},
        {R"({"id":1.0,"cmd":"ls"})", rq::Invalid{}},
        {R"({"id":4294967296,"cmd":"ls"})", rq::Invalid{}},
        {R"({"id":4294967295,"cmd":"ls","shell":"zsh","cwd":"/tmp","timeoutMs":1800000})",
         rq::Run{4294967295u, "ls", Shell::Zsh, "/tmp", 1'800'000}},
        {R"({"id":5,"cmd":"ls","shell":"pwsh"})", rq::Invalid{5}},
        {R"({"id":5,"cmd":"ls","shell":"Bash"})", rq::Invalid{5}},
        {R"({"id":5,"cmd":"ls","shell":3})", rq::Invalid{5}},
        {R"({"id":5,"cmd":"ls","shell":null,"cwd":null,"timeoutMs":null})",
         rq::Run{5, "ls", Shell::Default, std::nullopt, 120'000}},
        {R"({"id":5,"cmd":"ls","cwd":""})", rq::Invalid{5}},
        {R"({"id":5,"cmd":"ls","cwd":1})", rq::Invalid{5}},
        {R"({"id":5,"cmd":"ls","timeoutMs":1800001})", rq::Invalid{5}},
        {R"({"id":5,"cmd":"ls","timeoutMs":0})", rq::Invalid{5}},
        {R"({"id":5,"cmd":"ls","timeoutMs":1.5})", rq::Invalid{5}},
        {R"({"id":5,"cmd":"ls","timeoutMs":"10"})", rq::Invalid{5}},
        {R"({"id":5,"cmd":""})", rq::Invalid{5}},
        {"{\"id\":5,\"cmd\":\"" + cmd65536 + "\"}", rq::Run{5, cmd65536, Shell::Default, std::nullopt, 120'000}},
        {"{\"id\":5,\"cmd\":\"" + cmd65537 + "\"}", rq::Invalid{5}},
    };
    for (const auto& [json, want] : cases) EXPECT_EQ(decode(json), want) << json.substr(0, 80);
    const std::pair<std::string_view, Shell> shells[] = {{"default", Shell::Default}, {"powershell", Shell::Powershell},
                                                         {"cmd", Shell::Cmd},         {"sh", Shell::Sh},
                                                         {"bash", Shell::Bash},       {"zsh", Shell::Zsh}};
    for (auto [name, shell] : shells) {
        EXPECT_EQ(parse_shell(name), shell);
        EXPECT_EQ(shell_name(shell), name);
    }
}

TEST(EncodeExecEvent, MembersSortedByKey) {
    const Bytes out_bytes{'h', 'i', '\n'};
    event::Info info{"linux", "x86_64", "bash", {"sh", "bash"}, "ana", "/home/ana", "poste", {}};
    const std::pair<ExecEvent, std::string_view> cases[] = {
        {event::Started{7}, R"({"exec":{"id":7,"started":true}})"},
        {event::Output{7, Stream::Out, out_bytes}, R"({"exec":{"data":"aGkK","id":7,"stream":"out"}})"},
        {event::Output{7, Stream::Err, {}}, R"({"exec":{"data":"","id":7,"stream":"err"}})"},
        {event::Exit{7, 0, false, false, false},
         R"({"exec":{"canceled":false,"exit":0,"id":7,"timedOut":false,"truncated":false}})"},
        {event::Exit{7, std::nullopt, true, true, true},
         R"({"exec":{"canceled":true,"exit":null,"id":7,"timedOut":true,"truncated":true}})"},
        {event::Exit{7, -2147483647 - 1, false, false, false},
         R"({"exec":{"canceled":false,"exit":-2147483648,"id":7,"timedOut":false,"truncated":false}})"},
        {make_event(false, 0, "invalid", std::nullopt), R"({"exec":{"error":"invalid"}})"},
        {make_event(true, 9, "unsupported", "shell zsh absent"),
         R"({"exec":{"detail":"shell zsh absent","error":"unsupported","id":9}})"},
        {info, R"({"exec":{"info":{"arch":"x86_64","home":"/home/ana","hostname":"poste","os":"linux","pkg":[],)"
               R"("shell":"bash","shells":["sh","bash"],"user":"ana"}}})"},
    };
    for (const auto& [ev, want] : cases) {
        auto r = encode_event(ev);
        ASSERT_TRUE(r) << want;
        EXPECT_EQ(text_of(*r), want);
        EXPECT_EQ(testing::python_reread(*r), std::string(want));
    }
}

}  // namespace
}  // namespace zanur::vexo::messages::exec
