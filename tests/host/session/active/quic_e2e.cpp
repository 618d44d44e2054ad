// A session over the direct QUIC endpoint on a private Xvfb: quic-go carries the independent
// Python controller's byte stream (tests/peers/quic_controller_shim) on the link's channel 6,
// the controller authenticates, is accepted and decodes tile frames that equal the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include <boost/json.hpp>

#include "fixtures/child_process.hpp"
#include "fixtures/initial_flood.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"
#include "host/session/active/quic_shim.hpp"
#include "host/video/system_encoders.hpp"
#include "platform/backend.hpp"
#include "fixtures/x_server.hpp"  // last: the X11 headers define None

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
namespace fs = std::filesystem;

constexpr int quic_w = 800, quic_h = 600;

using QuicHost = test::AcceptingX11Host;

using Shim = test::QuicShim;

TEST(QuicE2e, AControllerOverQuicGetsItsSessionAndTheScreen) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    xtest::Xvfb server(quic_w, quic_h);
    ASSERT_TRUE(server.ok());
    xtest::TestWindow window(server.display(), 50, 40, 200, 100);
    std::vector<std::uint8_t> picture(200 * 100 * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t(i * 7 + i / 800);
    window.paint(picture);
    QuicHost host(server.display());
    ASSERT_TRUE(host.started->quic_port) << "no QUIC endpoint";
    EXPECT_EQ(*host.started->quic_port, *host.started->handle.direct_port);  // the same port number

    Shim shim(*host.started->quic_port);
    const std::string exporter = shim.value("EXPORTER");
    ASSERT_EQ(exporter.size(), 64u) << shim.output;
    const std::string session_port = shim.value("SESSION");
    ASSERT_FALSE(session_port.empty()) << shim.output;

    const fs::path canvas = fs::temp_directory_path() / ("zanur-quic-e2e-" + std::to_string(::getpid()) + ".rgba");
    auto args = test::controller_command(std::uint16_t(std::stoi(session_port)), host.password,
                                         {"--name", "Tech", "--timeout", "30", "--frames", "t", "--watch", "4",
                                          "--canvas-out", canvas.string()});
    const std::string out = xtest::run_program(args, 60s);
    boost::system::error_code ec;
    const auto parsed = json::parse(out, ec);
    ASSERT_FALSE(ec) << out << "\n" << shim.output;
    const json::object& r = parsed.as_object();
    ASSERT_EQ(json::value_to<std::string>(r.at("outcome")), "accepted") << out;
    ASSERT_FALSE(r.contains("error")) << out;
    ASSERT_EQ(host.session_started.wait_for(5s), std::future_status::ready);
    const auto& frames = r.at("frames").as_array();
    ASSERT_GE(frames.size(), 1u) << out;
    EXPECT_EQ(frames[0].at("width").to_number<int>(), quic_w);
    EXPECT_EQ(frames[0].at("height").to_number<int>(), quic_h);

    // The decoded picture is the screen, except the pointer's box.
    int status = 0;
    const std::string shot =
        xtest::run_tool(server.display(), {"import", "-window", "root", "-depth", "8", "rgb:-"}, &status);
    ASSERT_EQ(shot.size(), std::size_t(quic_w) * quic_h * 3);
    std::ifstream in(canvas, std::ios::binary);
    const std::string rgba{std::istreambuf_iterator<char>(in), {}};
    std::error_code rm;
    fs::remove(canvas, rm);
    ASSERT_EQ(rgba.size(), std::size_t(quic_w) * quic_h * 4);
    const std::string where = xtest::run_tool(server.display(), {"xdotool", "getmouselocation", "--shell"}, &status);
    const auto coordinate = [&](const std::string& key) {
        const auto at = where.find(key + "=");
        return at == std::string::npos ? -1000 : std::stoi(where.substr(at + key.size() + 1));
    };
    const int px = coordinate("X"), py = coordinate("Y");
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::size_t(quic_w) * quic_h; ++i) {
        const int x = int(i % quic_w), y = int(i / quic_w);
        if (x >= px - 32 && x < px + 64 && y >= py - 32 && y < py + 64) continue;
        for (int k = 0; k < 3; ++k)
            if (shot[i * 3 + k] != rgba[i * 4 + k]) ++differing;
    }
    EXPECT_EQ(differing, 0u);

    // The session ended with the controller: the host closed the QUIC connection with code 0.
    EXPECT_EQ(shim.value("CLOSED"), "0x0000") << shim.output;
}

// Before its session has authenticated it, a QUIC controller may send only 64 KiB; once it has,
// it may send more: two clipboard texts of 40,000 bytes each and then a goodbye all reach the
// host, which ends the session on the goodbye.
TEST(QuicE2e, AnAuthenticatedControllerSendsMoreThanItsCreditBeforeAuthentication) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    xtest::Xvfb server(quic_w, quic_h);
    ASSERT_TRUE(server.ok());
    QuicHost host(server.display());
    ASSERT_TRUE(host.started->quic_port) << "no QUIC endpoint";
    Shim shim(*host.started->quic_port);
    const std::string session_port = shim.value("SESSION");
    ASSERT_FALSE(session_port.empty()) << shim.output;

    const std::string text(40'000, 'a');
    auto args = test::controller_command(std::uint16_t(std::stoi(session_port)), host.password,
                                         {"--name", "Tech", "--timeout", "10", "--send", "19:" + text, "--send",
                                          "19:" + text, "--goodbye"});
    const std::string out = xtest::run_program(args, 60s);
    boost::system::error_code ec;
    const auto parsed = json::parse(out, ec);
    ASSERT_FALSE(ec) << out << "\n" << shim.output;
    const json::object& r = parsed.as_object();
    ASSERT_EQ(json::value_to<std::string>(r.at("outcome")), "accepted") << out;
    EXPECT_EQ(json::value_to<std::string>(r.at("ended")), "closed") << out;
    // What quic-go could send on channel 6: everything the controller wrote.
    const std::string bytes6 = shim.value("BYTES6");
    EXPECT_GT(std::stoull(bytes6.empty() ? "0" : bytes6), 80'000u) << shim.output;
}

// Crafted Initials flood the QUIC port from eight other loopback addresses, each asking for a
// handshake and none following a Retry: a controller from 127.0.0.1 (through quic-go, which
// follows the host's Retry) is accepted and gets its first frame while the flood goes on.
TEST(QuicE2e, AControllerGetsInDuringAnInitialFlood) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    xtest::Xvfb server(quic_w, quic_h);
    ASSERT_TRUE(server.ok());
    QuicHost host(server.display());
    ASSERT_TRUE(host.started->quic_port) << "no QUIC endpoint";
    test::InitialFlood flood(*host.started->quic_port, {"--count", "10000", "--rate", "1000", "--seconds", "30"});
    ASSERT_TRUE(flood.flooding()) << flood.output();
    const auto begun = std::chrono::steady_clock::now();

    Shim shim(*host.started->quic_port);
    const std::string session_port = shim.value("SESSION");
    ASSERT_FALSE(session_port.empty()) << shim.output;
    auto args = test::controller_command(std::uint16_t(std::stoi(session_port)), host.password,
                                         {"--name", "Tech", "--timeout", "30", "--frames", "t", "--max-frames", "1",
                                          "--watch", "20"});
    const std::string out = xtest::run_program(args, 60s);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const std::string summary = flood.summary();

    boost::system::error_code ec;
    const auto parsed = json::parse(out, ec);
    ASSERT_FALSE(ec) << out << "\n" << shim.output;
    const json::object& r = parsed.as_object();
    ASSERT_EQ(json::value_to<std::string>(r.at("outcome")), "accepted") << out;
    ASSERT_GE(r.at("frames").as_array().size(), 1u) << out;
    ASSERT_FALSE(summary.empty()) << flood.output();
    const auto figures = json::parse(summary).as_object();
    // The first frame came while the flood still went on (the flooder's own clock started
    // just before ours); what the flood got back was Retries, not handshake flights.
    EXPECT_LT(took, figures.at("seconds").to_number<double>()) << summary;
    EXPECT_GT(figures.at("retries").to_number<double>(), 0) << summary;
    EXPECT_LT(figures.at("bytes_received").to_number<double>(), figures.at("bytes_sent").to_number<double>() / 4)
        << summary;
    EXPECT_LE(figures.at("max_ratio").to_number<double>(), 3.0) << summary;
    std::cout << "first frame " << took << " s into the flood: " << summary;
}

// Runs the Python controller through a fresh shim; `bind` (hex) asks for the image stream.
struct QuicRun {
    json::object report;
    std::string exporter;
    std::string shim_output;
    std::string closed;
    long long stream_bytes = -1;
};

QuicRun run_through_shim(QuicHost& host, const std::function<std::string(const std::string&)>& bind_of) {
    QuicRun run;
    Shim shim(*host.started->quic_port);
    run.exporter = shim.value("EXPORTER");
    const std::string session_port = shim.value("SESSION");
    const std::string images_port = shim.value("IMAGES");
    // Without the goodbye the host keeps its password (a cut session), for the next run.
    std::vector<std::string> extra{"--name", "Tech", "--timeout", "30", "--frames", "t", "--watch", "4", "--no-goodbye",
                                   "--quic-bind", bind_of(run.exporter), "--quic-images", "127.0.0.1:" + images_port};
    if (!session_port.empty()) {
        const std::string out =
            xtest::run_program(test::controller_command(std::uint16_t(std::stoi(session_port)), host.password, extra), 60s);
        boost::system::error_code ec;
        const auto parsed = json::parse(out, ec);
        if (!ec && parsed.is_object()) run.report = parsed.as_object();
        else run.report = json::object{{"unparsed", out}};
    }
    run.closed = shim.value("CLOSED");
    const std::string bytes = shim.value("BYTES4");
    if (!bytes.empty()) run.stream_bytes = std::stoll(bytes);
    run.shim_output = shim.output;
    return run;
}

std::size_t frames_via(const json::object& r, const std::string& via) {
    std::size_t n = 0;
    if (const auto* frames = r.if_contains("frames"))
        for (const auto& f : frames->as_array())
            if (json::value_to<std::string>(f.at("via")) == via) ++n;
    return n;
}

std::string base64_of_hex(const std::string& hex) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// With the connection's own binding the controller gets the binding back and every frame on
// the image stream; with another value it gets null and the frames stay in the session stream.
TEST(QuicE2e, TheImageStreamOpensOnlyForTheConnectionsOwnBinding) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    xtest::Xvfb server(quic_w, quic_h);
    ASSERT_TRUE(server.ok());
    QuicHost host(server.display());
    ASSERT_TRUE(host.started->quic_port) << "no QUIC endpoint";

    const QuicRun bound = run_through_shim(host, [](const std::string& exporter) { return exporter; });
    const json::object& r = bound.report;
    ASSERT_EQ(bound.exporter.size(), 64u) << bound.shim_output;
    ASSERT_FALSE(r.contains("error")) << json::serialize(r) << "\n" << bound.shim_output;
    ASSERT_TRUE(r.contains("quic_bind")) << json::serialize(r);
    EXPECT_EQ(json::value_to<std::string>(r.at("quic_bind")), base64_of_hex(bound.exporter));
    EXPECT_GE(frames_via(r, "stream"), 1u) << json::serialize(r);
    EXPECT_EQ(frames_via(r, "session"), 0u) << json::serialize(r);
    EXPECT_GT(bound.stream_bytes, 0) << bound.shim_output;
    EXPECT_EQ(r.at("frames").as_array().at(0).at("width").to_number<int>(), quic_w);

    // One bit off: refused, and nothing goes on the image channel.
    const QuicRun refused = run_through_shim(host, [](std::string exporter) {
        exporter[0] = exporter[0] == '0' ? '1' : '0';
        return exporter;
    });
    const json::object& w = refused.report;
    ASSERT_FALSE(w.contains("error")) << json::serialize(w) << "\n" << refused.shim_output;
    ASSERT_TRUE(w.contains("quic_bind")) << json::serialize(w);
    EXPECT_TRUE(w.at("quic_bind").is_null()) << json::serialize(w);
    EXPECT_GE(frames_via(w, "session"), 1u) << json::serialize(w);
    EXPECT_EQ(frames_via(w, "stream"), 0u);
    EXPECT_EQ(refused.stream_bytes, 0) << refused.shim_output;
}

// A controller watching video binds the image stream after three seconds while a window keeps
// changing: the first access unit the new stream carries is a key frame (an IDR picture by its
// own NAL header), so the controller never gets an in-between frame it cannot decode.
TEST(QuicE2e, BindingTheImageStreamDuringVideoStartsItWithAKeyFrame) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    xtest::Xvfb server(quic_w, quic_h);
    ASSERT_TRUE(server.ok());
    xtest::TestWindow window(server.display(), 40, 40, 320, 200);
    QuicHost host(server.display(), host::video::system_encoders());
    ASSERT_TRUE(host.started->quic_port) << "no QUIC endpoint";

    std::atomic<bool> painting{true};
    std::thread painter([&] {
        for (std::uint8_t k = 0; painting; ++k) {
            window.paint(std::vector<std::uint8_t>(std::size_t(320) * 200 * 4, k));
            std::this_thread::sleep_for(50ms);
        }
    });
    Shim shim(*host.started->quic_port);
    const std::string exporter = shim.value("EXPORTER");
    const std::string session_port = shim.value("SESSION");
    const std::string images_port = shim.value("IMAGES");
    json::object r;
    if (!session_port.empty()) {
        const std::string out = xtest::run_program(
            test::controller_command(std::uint16_t(std::stoi(session_port)), host.password,
                                     {"--name", "Tech", "--timeout", "30", "--frames", "video", "--codecs", "h264-420",
                                      "--watch", "6", "--quic-bind", exporter, "--quic-bind-after", "3",
                                      "--quic-images", "127.0.0.1:" + images_port}),
            60s);
        boost::system::error_code ec;
        const auto parsed = json::parse(out, ec);
        r = !ec && parsed.is_object() ? parsed.as_object() : json::object{{"unparsed", out}};
    }
    painting = false;
    painter.join();
    (void)shim.value("CLOSED");
    ASSERT_FALSE(r.contains("error") || r.contains("unparsed")) << json::serialize(r) << "\n" << shim.output;
    ASSERT_TRUE(r.contains("quic_bind") && !r.at("quic_bind").is_null()) << json::serialize(r);

    std::vector<const json::object*> on_stream;
    std::size_t on_session = 0;
    for (const auto& f : r.at("frames").as_array()) {
        const auto& frame = f.as_object();
        if (frame.at("kind").to_number<int>() != 3) continue;
        if (json::value_to<std::string>(frame.at("via")) == "stream") on_stream.push_back(&frame);
        else ++on_session;
    }
    ASSERT_GE(on_session, 1u) << "no video before the binding: " << json::serialize(r);
    ASSERT_FALSE(on_stream.empty()) << "no video on the image stream: " << json::serialize(r);
    const json::object& first = *on_stream.front();
    EXPECT_TRUE(first.at("key").as_bool()) << json::serialize(first);
    const auto& nals = first.at("nal_types").as_array();
    EXPECT_TRUE(std::any_of(nals.begin(), nals.end(), [](const json::value& v) { return v.to_number<int>() == 5; }))
        << json::serialize(first);
    // Video goes on: later units on the stream are the in-between frames again.
    EXPECT_GT(on_stream.size(), 1u);
}

}  // namespace
}  // namespace zanur
