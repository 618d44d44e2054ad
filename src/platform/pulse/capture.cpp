#include "platform/pulse/connection.hpp"
#include "platform/pulse/library.hpp"
#include "platform/pulse/sound.hpp"

namespace zanur::pulse {

namespace {

using audio::AudioFailure;

constexpr pa_sample_spec SPEC{PA_SAMPLE_S16LE, 48'000, 2};
constexpr std::uint32_t FRAGMENT_BYTES = 48'000 / 100 * 4;  // 10 ms

class Source final : public audio::CaptureSource {
public:
    Source(std::unique_ptr<Connection> c, pa_stream* s) : c_(std::move(c)), stream_(s) {}
    ~Source() override {
        stop();
        library().pa_stream_unref(stream_);
    }

    Result<std::optional<audio::CapturedBuffer>, AudioFailure> next_packet() override {
        c_->pump();
        if (!c_->healthy() || library().pa_stream_get_state(stream_) != PA_STREAM_READY)
            return err(AudioFailure{"capture", c_->error_text()});
        if (library().pa_stream_readable_size(stream_) == 0) return std::optional<audio::CapturedBuffer>{};
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (library().pa_stream_peek(stream_, &data, &bytes) < 0) return err(AudioFailure{"capture", c_->error_text()});
        if (bytes == 0) return std::optional<audio::CapturedBuffer>{};
        peeked_ = true;
        audio::CapturedBuffer b;
        b.data = static_cast<const std::uint8_t*>(data);
        b.frames = static_cast<std::uint32_t>(bytes / 4);
        b.silent = data == nullptr;  // a hole in the stream
        return std::optional<audio::CapturedBuffer>(b);
    }

    void release(std::uint32_t) override {
        if (peeked_) library().pa_stream_drop(stream_);
        peeked_ = false;
    }

    void wait(std::chrono::milliseconds limit) override { c_->wait(limit); }

    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        library().pa_stream_disconnect(stream_);
        c_->pump();
    }

private:
    std::unique_ptr<Connection> c_;
    pa_stream* stream_;
    bool peeked_ = false;
    bool stopped_ = false;
};

class System final : public audio::CaptureSystem {
public:
    Result<std::unique_ptr<audio::CaptureSource>, AudioFailure> open_process_loopback() override {
        return err(AudioFailure{"activation par processus", code_text(PA_ERR_NOTSUPPORTED)});
    }

    Result<std::unique_ptr<audio::CaptureSource>, AudioFailure> open_endpoint_loopback() override {
        auto c = Connection::open("périphérique de sortie par défaut");
        if (!c.ok()) return err(c.error());
        Connection& conn = **c;
        pa_stream* s = library().pa_stream_new(conn.context(), "zanur-audio", &SPEC, nullptr);
        if (!s) return err(AudioFailure{"activation", conn.error_text()});
        auto fail = [&](const char* step) {
            AudioFailure f{step, conn.error_text()};
            library().pa_stream_disconnect(s);
            library().pa_stream_unref(s);
            return err(f);
        };
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = FRAGMENT_BYTES;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        const std::string monitor = conn.default_sink() + ".monitor";
        if (library().pa_stream_connect_record(s, monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return fail("initialisation");
        conn.run_until(
            [&] {
                const auto st = library().pa_stream_get_state(s);
                return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
            },
            OPEN_LIMIT);
        if (library().pa_stream_get_state(s) != PA_STREAM_READY) return fail("initialisation");
        return std::unique_ptr<audio::CaptureSource>(std::make_unique<Source>(std::move(*c), s));
    }
};

}  // namespace

audio::CaptureSystemFactory capture_system_factory() {
    return []() -> Result<std::unique_ptr<audio::CaptureSystem>, AudioFailure> {
        return std::unique_ptr<audio::CaptureSystem>(std::make_unique<System>());
    };
}

Result<std::unique_ptr<audio::SoundCapture>, platform::PlatformError> start_sound_capture() {
    return audio::SoundCapture::start(capture_system_factory());
}

}  // namespace zanur::pulse
