#include "common/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace zanur::log {

namespace {

// Written once at start, read by every thread that logs.
std::atomic<Language>& chosen_language() {
    static std::atomic<Language> chosen{Language::French};
    return chosen;
}

// The labels of the host's lines in the chosen language.
std::string_view spoken_label(std::string_view label) {
    if (language() == Language::French) return label;
    if (label == "VEXO hôte") return "VEXO host";
    if (label == "Rendez-vous hôte") return "Rendezvous host";
    return label;
}

}  // namespace

void set_language(Language l) { chosen_language().store(l, std::memory_order_relaxed); }

Language language() { return chosen_language().load(std::memory_order_relaxed); }

std::string_view in_language(std::string_view french, std::string_view english) {
    return language() == Language::French ? french : english;
}

std::string format_line(int hour, int minute, int second, int millisecond, std::string_view text) {
    return format_labelled_line(hour, minute, second, millisecond, "VEXO hôte", text);
}

std::string format_labelled_line(int hour, int minute, int second, int millisecond, std::string_view label,
                                 std::string_view text) {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", hour, minute, second, millisecond);
    std::string out;
    out.reserve(32 + text.size());
    out += stamp;
    out += ' ';
    out += spoken_label(label);
    out += in_language(" : ", ": ");  // French sets its colon apart; English does not
    out += text;
    out += '\n';
    return out;
}

void line(std::string_view text) { labelled_line("VEXO hôte", text); }

void labelled_line(std::string_view label, std::string_view text) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    const std::string out = format_labelled_line(local.tm_hour, local.tm_min, local.tm_sec,
                                                 static_cast<int>(ms < 0 ? ms + 1000 : ms), label, text);

    // Standard error is shared by the whole process; the lock keeps lines whole even when
    // one line needs more than one write.
    static std::mutex stderr_lock;
    std::lock_guard guard(stderr_lock);
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace zanur::log
