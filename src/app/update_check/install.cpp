#include "app/update_check/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "app/update_check/manifest.hpp"
#include "common/log.hpp"
#include "net-client/http_get.hpp"

namespace zanur::update_check {

namespace fs = std::filesystem;
using Kind = InstallOutcome::Kind;

std::optional<DownloadMemory::Kept> DownloadMemory::take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(kept_);
    kept_.reset();
    return out;
}

void DownloadMemory::keep(Kept kept) {
    std::lock_guard lock(mutex_);
    kept_ = std::move(kept);
}

void DownloadMemory::discard() {
    std::lock_guard lock(mutex_);
    kept_.reset();
}

DownloadMemory& process_download_memory() {
    static DownloadMemory memory;
    return memory;
}

void discard_kept_download() { process_download_memory().discard(); }

namespace {

// What the install says, in the language of the diagnostic lines.
std::string install_said(std::string_view french, std::string_view english) { return std::string(log::in_language(french, english)); }

std::string cancelled_text() { return install_said("téléchargement annulé", "download cancelled"); }

bool same_digest(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Writes the new executable with the permission bits of the running one (its execute bits
// above all), flushed to the disk.
Result<void, std::string> write_new_file(const fs::path& path, const fs::path& executable,
                                         const std::vector<std::uint8_t>& bytes) {
    struct stat current {};
    const mode_t mode = ::stat(executable.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return err(std::string(std::strerror(errno)));
    if (::fchmod(fd, mode) != 0) {
        const std::string text = std::strerror(errno);
        ::close(fd);
        return err(text);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string text = std::strerror(errno);
            ::close(fd);
            return err(text);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const std::string text = std::strerror(errno);
        ::close(fd);
        return err(text);
    }
    if (::close(fd) != 0) return err(std::string(std::strerror(errno)));
    return {};
}

// The download of one install: what is held, the attempts and their pacing.
class Download {
public:
    Download(InstallJob& job, const Asset& asset) : job_(job), asset_(asset) {}

    // Completed with all the bytes, or the outcome that ends the install.
    std::optional<InstallOutcome> run();

    DownloadMemory::Kept& held() { return held_; }

private:
    enum class Step : std::uint8_t { Complete, Retry, Stop };
    struct AttemptEnd {
        Step step;
        std::string text;  // Retry: the attempt's error; Stop: the Failed text
    };

    bool cancelled() const { return job_.cancel->load() == install_cancel_requested; }
    std::uint8_t percent() const {
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(held_.bytes.size() * 100 / asset_.size, 100));
    }
    void send_percent(bool always) {
        const std::uint8_t p = percent();
        if (!always && p == last_percent_) return;
        last_percent_ = p;
        job_.send(Progress{p});
    }
    void drop_held() {
        held_.bytes.clear();
        held_.validator.reset();
    }
    // Waits in slices; false when a cancel came.
    bool wait(std::chrono::milliseconds total) const {
        const auto until = std::chrono::steady_clock::now() + total;
        for (;;) {
            if (cancelled()) return false;
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) return true;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(job_.timing.poll, until - now));
        }
    }
    AttemptEnd attempt();

    InstallJob& job_;
    const Asset& asset_;
    DownloadMemory::Kept held_;
    std::uint8_t last_percent_ = 0;
};

Download::AttemptEnd Download::attempt() {
    const std::uint64_t at_start = held_.bytes.size();
    std::vector<std::pair<std::string, std::string>> headers;
    if (at_start > 0) {
        headers.emplace_back("Range", "bytes=" + std::to_string(at_start) + "-");
        if (held_.validator) headers.emplace_back("If-Range", *held_.validator);
    }
    net_client::HttpGet get(job_.source.tls ? job_.source.tls : net_client::tls_client_config(), job_.timing.limits,
                            std::string(user_agent));
    auto head = get.open(asset_.url, headers);
    if (!head) {
        const auto& e = head.error();
        if (e.status == 416) {
            drop_held();
            return {Step::Retry, install_said("reprise refusée (HTTP 416)", "resume refused (HTTP 416)")};
        }
        if (e.status && *e.status < 500 && *e.status != 408 && *e.status != 425 && *e.status != 429)
            return {Step::Stop, install_said("réponse HTTP ", "HTTP answer ") + std::to_string(*e.status)};
        return {Step::Retry, net_client::get_error_text(e)};
    }
    if (head->status == 200) {
        drop_held();
        if (auto etag = head->header("etag"); etag && !(etag->size() >= 2 && etag->compare(0, 2, "W/") == 0))
            held_.validator = etag;
        else if (auto modified = head->header("last-modified"))
            held_.validator = modified;
        if (last_percent_ != 0) send_percent(true);
    } else if (head->status == 206 && at_start > 0) {
        if (!content_range_starts_at(head->header("content-range"), at_start)) {
            drop_held();
            return {Step::Retry, install_said("reprise à une position inattendue", "resumed at an unexpected position")};
        }
    } else {
        return {Step::Retry, install_said("réponse HTTP ", "HTTP answer ") + std::to_string(head->status)};
    }

    std::vector<std::uint8_t> piece(65'536);
    for (;;) {
        if (cancelled()) return {Step::Stop, cancelled_text()};
        // Never ask for more than one byte past the announced size.
        const std::uint64_t room = asset_.size - held_.bytes.size() + 1;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), room));
        auto n = get.read_some(std::span(piece.data(), want));
        if (!n) return {Step::Retry, n.error()};
        if (*n == 0) {
            if (held_.bytes.size() == asset_.size) return {Step::Complete, {}};
            return {Step::Retry, install_said("connexion fermée avant la fin", "connection closed before the end")};
        }
        if (held_.bytes.size() + *n > asset_.size)
            return {Step::Stop, install_said("fichier plus long que les ", "file longer than the ") + std::to_string(asset_.size) +
                                    install_said(" octets annoncés", " bytes announced")};
        held_.bytes.insert(held_.bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
        send_percent(false);
    }
}

std::optional<InstallOutcome> Download::run() {
    if (auto kept = job_.memory->take(); kept && same_digest(kept->sha256, asset_.sha256) &&
                                         kept->bytes.size() < asset_.size)
        held_ = std::move(*kept);
    else
        held_ = DownloadMemory::Kept{asset_.sha256, {}, std::nullopt};
    const auto started = std::chrono::steady_clock::now();
    last_percent_ = percent();
    job_.send(Progress{last_percent_});
    int attempts = 0, without_progress = 0;
    for (;;) {
        const std::uint64_t at_start = held_.bytes.size();
        ++attempts;
        const AttemptEnd end = attempt();
        if (end.step == Step::Complete) return std::nullopt;
        if (end.step == Step::Stop) return InstallOutcome{Kind::Failed, end.text};
        without_progress = held_.bytes.size() > at_start ? 0 : without_progress + 1;
        if (cancelled()) return InstallOutcome{Kind::Failed, cancelled_text()};
        if (without_progress > 7 || attempts >= 60 || std::chrono::steady_clock::now() - started >= job_.timing.give_up_after)
            return InstallOutcome{Kind::Failed, install_said("téléchargement interrompu à ", "download cut at ") +
                                                    std::to_string(held_.bytes.size() * 100 / asset_.size) +
                                                    install_said(" % après ", " % after ") + std::to_string(attempts) +
                                                    install_said(" tentatives : ", " attempts: ") + end.text};
        job_.write_line(install_said("[zanur] mise à jour : reprise à ", "[zanur] update: resuming at ") +
                        std::to_string(held_.bytes.size()) + install_said(" octets (", " bytes (") + end.text + ")");
        const auto pause = without_progress <= 3 ? job_.timing.wait_unit * (1 << without_progress) : job_.timing.long_wait;
        if (!wait(pause)) return InstallOutcome{Kind::Failed, cancelled_text()};
    }
}

InstallOutcome run_install(InstallJob& job) {
    auto failed = [](std::string text) { return InstallOutcome{Kind::Failed, std::move(text)}; };
    if (!job.executable) return failed(install_said("chemin de l'exécutable inconnu", "executable's path unknown"));
    if (!job.offer.asset) return failed(install_said("aucun fichier publié", "no file published"));
    const Asset& asset = *job.offer.asset;
    const fs::path fresh = new_path(*job.executable);

    // Can the folder take the new file? Find out before downloading anything.
    const int probe = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (probe < 0) return InstallOutcome{Kind::NotWritable, {}};
    ::close(probe);
    job.files.remove(fresh);

    if (auto url = manifest_asset_url_check(asset.url, job.source.host); !url) return failed(display_text(url.error()));
    if (asset.size < 1 || asset.size > max_asset_size) return failed(install_said("taille annoncée refusée : ", "announced size refused: ") + std::to_string(asset.size));

    std::unique_lock lock(job.memory->download_lock(), std::defer_lock);
    while (!lock.try_lock()) {
        if (job.cancel->load() == install_cancel_requested) return failed(cancelled_text());
        std::this_thread::sleep_for(job.timing.poll);
    }
    Download download(job, asset);
    const auto stopped = download.run();
    if (stopped) {
        if (!download.held().bytes.empty()) job.memory->keep(std::move(download.held()));
        return *stopped;
    }
    lock.unlock();

    const auto& bytes = download.held().bytes;
    if (!same_digest(sha256_hex(bytes), asset.sha256)) return failed(install_said("empreinte SHA-256 différente", "SHA-256 digest differs"));
    std::uint8_t expected = install_running;
    if (!job.cancel->compare_exchange_strong(expected, install_committed)) return failed(cancelled_text());
    if (auto written = write_new_file(fresh, *job.executable, bytes); !written) {
        job.files.remove(fresh);
        return failed(install_said("écriture de ", "writing ") + fresh.string() + install_said(" : ", ": ") + written.error());
    }
    if (auto swapped = replace_executable(*job.executable, job.files); !swapped) return failed(swapped.error());
    return InstallOutcome{Kind::Installed, {}};
}

}  // namespace

bool content_range_starts_at(const std::optional<std::string>& value, std::uint64_t held) {
    if (!value) return false;
    for (char c : *value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    std::string_view v = trim(*value);
    if (v.substr(0, 5) != "bytes") return false;
    v.remove_prefix(5);
    const std::string_view first = trim(v.substr(0, v.find('-')));
    if (first.empty() || first.size() > 19) return false;
    std::uint64_t start = 0;
    for (char c : first) {
        if (c < '0' || c > '9') return false;
        start = start * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return start == held;
}

void install_update(InstallJob job) {
    const InstallOutcome outcome = run_install(job);
    if (outcome.kind == Kind::Failed)
        job.write_line(install_said("[zanur] mise à jour : échec : ", "[zanur] update: failed: ") + outcome.text);
    job.send(Finished{outcome});
}

UpdateInstall start_update_install(UpdateOffer offer, std::optional<fs::path> executable, UpdateSource source) {
    auto [sender, receiver] = mpsc<InstallMessage>::unbounded();
    UpdateInstall install{std::make_shared<std::atomic<std::uint8_t>>(install_running), std::move(receiver)};
    InstallJob job;
    job.offer = std::move(offer);
    job.executable = std::move(executable);
    job.cancel = install.cancel;
    job.source = std::move(source);
    auto channel = std::make_shared<mpsc<InstallMessage>::Sender>(std::move(sender));
    job.send = [channel](InstallMessage m) { (void)channel->try_send(std::move(m)); };
    // The channel closes when the thread ends and drops the job with its sender.
    std::thread([job = std::move(job)]() mutable { install_update(std::move(job)); }).detach();
    return install;
}

void cancel_update_install(std::optional<UpdateInstall>& current) {
    if (!current) return;
    std::uint8_t expected = install_running;
    if (current->cancel->compare_exchange_strong(expected, install_cancel_requested)) current.reset();
}

oneshot<bool>::Receiver start_service_setup(std::function<bool()> run_elevated_setup) {
    auto [sender, receiver] = oneshot<bool>::channel();
    std::thread([run = std::move(run_elevated_setup), sender = std::move(sender)]() mutable {
        (void)sender.send(run());
    }).detach();
    return std::move(receiver);
}

}  // namespace zanur::update_check
