// Headless Chromium as the far side of a WebRTC attempt: a page under tests/peers/webrtc_page
// that takes orders from a small HTTP server of the test (one order at a time from /next),
// posts its offer to /offer and gets the answer back in the reply, and reports on /event.
// One browser per test program; its processes run in their own process group.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

namespace zanur::webrtc::test {

class BrowserPeer {
public:
    BrowserPeer();
    ~BrowserPeer();
    BrowserPeer(const BrowserPeer&) = delete;
    BrowserPeer& operator=(const BrowserPeer&) = delete;

    bool started() const { return chromium_pid_ > 0 && listen_fd_ >= 0; }
    void order(std::string json);
    // The page's next offer; nothing when none comes in time.
    std::optional<std::string> take_offer(std::chrono::seconds limit);
    void give_answer(std::string sdp);
    // The page's next report; nothing when none comes in time.
    std::optional<boost::json::object> take_event(std::chrono::seconds limit);
    // Stops and resumes every process of the browser: it falls silent on the network.
    void freeze();
    void thaw();

private:
    void serve();
    void handle(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    int chromium_pid_ = -1;
    std::string profile_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> orders_;
    std::deque<std::string> offers_;
    std::deque<std::string> answers_;
    std::deque<boost::json::object> events_;
    bool stopping_ = false;
    std::vector<std::jthread> connections_;
    std::jthread server_;
};

}  // namespace zanur::webrtc::test
