// The result of a successful handshake: who the controller is, how it proved it, the channel
// keys and the proof the host answers with once the controller is let in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/core/host_event.hpp"
#include "host/core/key_text.hpp"
#include "host/core/shared_verifier.hpp"
#include "vexo/channel/records.hpp"
#include "vexo/channel/sas.hpp"

namespace zanur::host::session {

struct UnattendedData {
    core::UnattendedRecord record;
    std::optional<std::string> device_id;
    bool ask_user = false;
};

struct AcceptedPeer {
    std::uint8_t kind = 0;  // 0 a new session, 1 the resume of a cut one
    core::Key32 resume_key{};
    std::uint64_t generation = 0;
    std::string name;       // cleaned
    std::optional<UnattendedData> unattended;
    std::optional<vexo::channel::SasCode> sas;
    core::SharedVerifier verifier;
    vexo::channel::ChannelKeys keys;  // wipe themselves when dropped
    vexo::channel::SecretKey server_proof;
};

}  // namespace zanur::host::session
