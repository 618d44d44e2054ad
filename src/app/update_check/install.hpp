// The update installer: downloads the offered executable (resuming an interrupted transfer
// within the process), checks its size and SHA-256, writes it beside the running executable
// and swaps it in. It runs on a thread of its own; the window starts it, may cancel it until it
// commits, and follows it through its progress messages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/update_check/check.hpp"
#include "app/update_check/executable_swap.hpp"
#include "app/update_check/offer.hpp"
#include "app/update_check/source.hpp"
#include "common/mpsc.hpp"
#include "common/oneshot.hpp"
#include "net-client/http_get.hpp"

namespace zanur::update_check {

// 0 running, 1 cancel requested, 2 committed (writing and swapping: no cancel any more).
using CancelFlag = std::shared_ptr<std::atomic<std::uint8_t>>;
inline constexpr std::uint8_t install_running = 0;
inline constexpr std::uint8_t install_cancel_requested = 1;
inline constexpr std::uint8_t install_committed = 2;

struct InstallOutcome {
    enum class Kind : std::uint8_t { Installed, NotWritable, Failed };
    Kind kind = Kind::Installed;
    std::string text;  // Failed only
    bool operator==(const InstallOutcome&) const = default;
};

struct Progress {
    std::uint8_t percent = 0;
    bool operator==(const Progress&) const = default;
};
struct Finished {
    InstallOutcome outcome;
    bool operator==(const Finished&) const = default;
};
using InstallMessage = std::variant<Progress, Finished>;

// The partial download an unfinished install leaves for the next one in this process (kept in
// memory only), and the lock that lets one download run at a time.
class DownloadMemory {
public:
    struct Kept {
        std::string sha256;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> validator;  // entity tag or last-modification date
    };
    std::optional<Kept> take();
    void keep(Kept kept);
    void discard();
    std::mutex& download_lock() { return download_lock_; }

private:
    std::mutex mutex_;
    std::optional<Kept> kept_;
    std::mutex download_lock_;
};

// The process's own memory of downloads.
DownloadMemory& process_download_memory();

// Empties the process's kept download (the user dismissed the offer).
void discard_kept_download();

// Durations of the retries; tests shorten them.
struct InstallTiming {
    std::chrono::milliseconds wait_unit{1'000};   // the waits are 1, 2, 4, 8 units
    std::chrono::milliseconds long_wait{15'000};  // from the fifth attempt in a row without progress
    std::chrono::milliseconds give_up_after{7'200'000};
    std::chrono::milliseconds poll{100};  // cancel checks while waiting
    net_client::GetLimits limits;
};

inline constexpr std::uint64_t max_asset_size = 268'435'456;  // 256 MiB

struct InstallJob {
    UpdateOffer offer;
    std::optional<std::filesystem::path> executable;
    CancelFlag cancel;
    std::function<void(InstallMessage)> send;  // to the window; ignores a window that has gone
    UpdateSource source;
    InstallTiming timing;
    FileOps files = system_file_ops();
    DownloadMemory* memory = &process_download_memory();
    LineSink write_line = stderr_line;
};

// The install thread's body: progress, then exactly one Finished.
void install_update(InstallJob job);

// The window's handle on a running install.
struct UpdateInstall {
    CancelFlag cancel;
    mpsc<InstallMessage>::Receiver messages;  // closes when the install ends
};

// Starts an install on a detached thread.
UpdateInstall start_update_install(UpdateOffer offer, std::optional<std::filesystem::path> executable,
                                   UpdateSource source);

// Cancels the window's current install unless it has committed; a cancelled install is
// released, a committed one stays the current one.
void cancel_update_install(std::optional<UpdateInstall>& current);

// Runs the elevated service set-up on a detached thread; its result arrives on the channel.
oneshot<bool>::Receiver start_service_setup(std::function<bool()> run_elevated_setup);

// The Content-Range of a 206 answer names the position `held` as its start.
bool content_range_starts_at(const std::optional<std::string>& value, std::uint64_t held);

}  // namespace zanur::update_check
