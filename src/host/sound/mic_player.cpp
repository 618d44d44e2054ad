#include "host/sound/mic_player.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "vexo/messages/binary_messages.hpp"

namespace zanur::host::sound {

namespace msg = vexo::messages;

namespace {

void play_pcm(MicPlayer& p, std::span<const std::uint8_t> data, std::uint32_t lost) {
    // At most 2^32 packets of 8,192 samples: the product fits.
    const std::uint64_t silence = std::min<std::uint64_t>(MAX_SILENT_SAMPLES, std::uint64_t{lost} * p.samples_per_packet);
    p.samples_per_packet = data.size() / 2;
    p.output->push_samples(data, silence);
}

void play_opus(MicPlayer& p, std::span<const std::uint8_t> data, std::uint32_t lost) {
    if (std::holds_alternative<DecoderFailed>(p.decoder)) return;
    if (std::holds_alternative<DecoderNotCreated>(p.decoder)) {
        auto made = opus::decoder_new();
        if (!made) {
            p.log(std::string(log::in_language("micro du contrôleur : décodeur Opus : ",
                                               "controller's microphone: Opus decoder: ")) +
                  made.error().text());
            p.decoder = DecoderFailed{};
            return;
        }
        p.decoder = std::move(made).value();
    }
    p.pcm.clear();
    // A decoding error is not reported: the concealment before it is still played.
    (void)opus::decode(std::get<opus::Decoder>(p.decoder), data, lost, p.pcm);
    if (p.pcm.empty()) return;
    p.samples_per_packet = opus::FRAME_SAMPLES;
    p.pcm_bytes.resize(p.pcm.size() * 2);
    for (std::size_t i = 0; i < p.pcm.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(p.pcm[i]);
        p.pcm_bytes[2 * i] = static_cast<std::uint8_t>(v);
        p.pcm_bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    p.output->push_samples(p.pcm_bytes, 0);
}

}  // namespace

Result<MicPlayer, std::string> open_controller_mic_output(const MicOutputOpener& open) {
    if (!open) return err(platform::PlatformError::unsupported().text());
    auto output = open();
    if (!output) return err(output.error().text());
    MicPlayer p;
    p.output = std::move(output).value();
    p.log = [](std::string_view text) { log::line(text); };
    return p;
}

Result<void, vexo::VexoError> play_controller_mic(MicPlayer& p, std::span<const std::uint8_t> body) {
    auto packet = msg::decode_mic_audio(body);
    if (!packet) return err(packet.error());
    std::uint32_t lost = 0;
    if (p.last_sequence) {
        const std::uint32_t d = packet->sequence - *p.last_sequence;
        // Late or repeated: at or behind the last packet played, in 32-bit wrap-around order.
        if (d == 0 || static_cast<std::int32_t>(d) < 0) return {};
        lost = d - 1;
    }
    p.last_sequence = packet->sequence;
    if (packet->format == msg::SoundFormat::MicPcm)
        play_pcm(p, packet->data, lost);
    else if (packet->format == msg::SoundFormat::MicOpus)
        play_opus(p, packet->data, lost);
    return {};
}

}  // namespace zanur::host::sound
