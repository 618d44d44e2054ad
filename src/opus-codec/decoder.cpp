#include "opus-codec/decoder.hpp"

#include <opus.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "common/runtime_library.hpp"

namespace zanur::opus {

namespace {

// libopus's decoding functions, from the library opened by the first decoder (an idle host
// hears no controller's microphone).
struct OpusLibrary {
    decltype(&opus_decoder_create) decoder_create = nullptr;
    decltype(&opus_decoder_destroy) decoder_destroy = nullptr;
    decltype(&opus_decode) decode = nullptr;
    decltype(&opus_packet_get_nb_samples) packet_get_nb_samples = nullptr;
};

const OpusLibrary* opus_library() {
    static const std::optional<OpusLibrary> loaded = []() -> std::optional<OpusLibrary> {
        RuntimeLibrary library(ZANUR_OPUS_LIBRARY);
        OpusLibrary l;
        if (!library.bind(l.decoder_create, "opus_decoder_create") ||
            !library.bind(l.decoder_destroy, "opus_decoder_destroy") || !library.bind(l.decode, "opus_decode") ||
            !library.bind(l.packet_get_nb_samples, "opus_packet_get_nb_samples"))
            return std::nullopt;
        return l;
    }();
    return loaded ? &*loaded : nullptr;
}

}  // namespace

std::string OpusError::text() const {
    switch (kind_) {
        case OpusErrorKind::Unavailable: return "libopus absent de ce binaire";
        case OpusErrorKind::InvalidArgument: return "argument Opus invalide";
        case OpusErrorKind::Library: break;
    }
    return "libopus : erreur " + std::to_string(code_);
}

std::string display_text(const OpusError& e) { return e.text(); }

Decoder::Decoder(Decoder&& o) noexcept
    : state_(std::exchange(o.state_, nullptr)), last_frame_size_(o.last_frame_size_) {}

Decoder& Decoder::operator=(Decoder&& o) noexcept {
    std::swap(state_, o.state_);
    std::swap(last_frame_size_, o.last_frame_size_);
    return *this;
}

Decoder::~Decoder() {
    if (state_) opus_library()->decoder_destroy(state_);
}

Result<Decoder, OpusError> decoder_new() {
    const OpusLibrary* library = opus_library();
    if (!library) return err(OpusError::unavailable());
    int code = OPUS_OK;
    ::OpusDecoder* state = library->decoder_create(SAMPLE_RATE, 1, &code);
    if (code != OPUS_OK || !state) {
        if (state) library->decoder_destroy(state);
        return err(OpusError::library(code != OPUS_OK ? code : OPUS_ALLOC_FAIL));
    }
    return Decoder(state);
}

namespace {

// One decoding step into `frame` samples reserved at the end of `out`: keeps what the library
// wrote, or gives the reserved room back and reports the library's code. No data: conceal.
Result<std::size_t, OpusError> decode_step(::OpusDecoder* state, std::span<const std::uint8_t> data, std::size_t frame,
                                           bool fec, std::vector<std::int16_t>& out) {
    const std::size_t before = out.size();
    out.resize(before + frame, 0);
    const int n = opus_library()->decode(state, data.empty() ? nullptr : data.data(), static_cast<opus_int32>(data.size()),
                              out.data() + before, static_cast<int>(frame), fec ? 1 : 0);
    if (n < 0) {
        out.resize(before);
        return err(OpusError::library(n));
    }
    out.resize(before + std::min(static_cast<std::size_t>(n), frame));
    return static_cast<std::size_t>(n);
}

}  // namespace

Result<std::size_t, OpusError> decode(Decoder& decoder, std::span<const std::uint8_t> packet, std::uint32_t lost,
                                      std::vector<std::int16_t>& out) {
    if (!decoder.state_) return err(OpusError::invalid_argument());
    if (packet.empty() || packet.size() > MAX_PACKET_BYTES) return err(OpusError::invalid_argument());
    const int samples = opus_library()->packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), SAMPLE_RATE);
    if (samples != static_cast<int>(FRAME_SAMPLES)) return err(OpusError::invalid_argument());

    std::size_t appended = 0;
    if (lost >= 2) {
        for (std::uint32_t i = 0; i < std::min(lost - 1, MAX_CONCEALED_FRAMES); ++i) {
            auto n = decode_step(decoder.state_, {}, decoder.last_frame_size_, false, out);
            if (!n) return err(n.error());
            appended += *n;
        }
    }
    if (lost >= 1) {
        auto n = decode_step(decoder.state_, packet, decoder.last_frame_size_, true, out);
        if (!n) return err(n.error());
        appended += *n;
    }
    auto n = decode_step(decoder.state_, packet, FRAME_SAMPLES, false, out);
    if (!n) return err(n.error());
    decoder.last_frame_size_ = *n;
    return appended + *n;
}

}  // namespace zanur::opus
