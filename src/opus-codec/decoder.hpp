// Opus decoding of the controller's microphone: 48 kHz, one channel, packets of 20 ms. Lost
// packets are filled with concealed frames and with the forward error correction data that the
// next packet carries for the frame just before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

struct OpusDecoder;  // libopus's decoder state

namespace zanur::opus {

inline constexpr std::int32_t SAMPLE_RATE = 48'000;
inline constexpr std::size_t FRAME_SAMPLES = 960;  // 20 ms
inline constexpr std::size_t MAX_PACKET_BYTES = 4'000;
// A gap is filled with at most this many concealed frames plus the one rebuilt from the packet.
inline constexpr std::uint32_t MAX_CONCEALED_FRAMES = 49;

enum class OpusErrorKind : std::uint8_t { Unavailable, InvalidArgument, Library };

class OpusError {
public:
    static OpusError unavailable() { return OpusError(OpusErrorKind::Unavailable, 0); }
    static OpusError invalid_argument() { return OpusError(OpusErrorKind::InvalidArgument, 0); }
    static OpusError library(int code) { return OpusError(OpusErrorKind::Library, code); }

    OpusErrorKind kind() const { return kind_; }
    int code() const { return code_; }  // the library's (negative) code, for Library
    std::string text() const;
    friend bool operator==(const OpusError&, const OpusError&) = default;

private:
    OpusError(OpusErrorKind kind, int code) : kind_(kind), code_(code) {}
    OpusErrorKind kind_;
    int code_;
};

std::string display_text(const OpusError& e);

// One decoder state; moved, never copied.
class Decoder {
public:
    Decoder(Decoder&& o) noexcept;
    Decoder& operator=(Decoder&& o) noexcept;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder();

    // Samples of the last decoded frame: the size of concealed and rebuilt frames.
    std::size_t last_frame_size() const { return last_frame_size_; }

private:
    friend Result<Decoder, OpusError> decoder_new();
    friend Result<std::size_t, OpusError> decode(Decoder&, std::span<const std::uint8_t>, std::uint32_t,
                                                 std::vector<std::int16_t>&);
    explicit Decoder(::OpusDecoder* state) : state_(state) {}

    ::OpusDecoder* state_ = nullptr;
    std::size_t last_frame_size_ = FRAME_SAMPLES;
};

// A decoder for 48 kHz mono.
Result<Decoder, OpusError> decoder_new();

// Appends to `out` the samples of the `lost` packets before `packet` (at most 49 concealed frames
// and one frame from the packet's correction data) and of the packet itself; returns how many it
// appended. A packet of another length than 1 to 4,000 bytes or another duration than 20 ms is
// refused before anything is appended; a failing step keeps what the steps before it appended.
Result<std::size_t, OpusError> decode(Decoder& decoder, std::span<const std::uint8_t> packet, std::uint32_t lost,
                                      std::vector<std::int16_t>& out);

}  // namespace zanur::opus
