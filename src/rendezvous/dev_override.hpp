// The developer override of the rendezvous endpoints from the environment, for test services:
// endpoints stay encrypted (wss:// and https:// only) and extra roots are added to the system's,
// never put in their place. Applied completely or not at all.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "rendezvous/config.hpp"

namespace zanur::rendezvous {

struct RendezvousOverride {
    std::optional<std::string> presence_url;
    std::optional<std::string> api_url;
    std::optional<std::string> observer;
    std::optional<std::string> ca_cert;  // a PEM file
    std::optional<bool> udp_paths;
    bool any() const { return presence_url || api_url || observer || ca_cert || udp_paths; }
};

// Reads one environment variable; nothing when it is not set.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
// Receives one line for standard error, without its line feed.
using LineSink = std::function<void(std::string_view line)>;

EnvReader process_env();
LineSink stderr_lines();

Result<RendezvousOverride, std::string> read_override(const EnvReader& env);

struct LoadedRoots {
    TlsConfig tls;
    std::size_t count = 0;
};
// The system's roots plus every certificate of the PEM file.
Result<LoadedRoots, std::string> load_ca_pem(const std::string& path);
// The same from the PEM text itself; the error texts name no source.
Result<LoadedRoots, std::string> roots_from_pem(std::string_view text);

// Rewrites `config` from the environment and prints the banner, or prints why it is left alone.
void apply_override(RendezvousConfig& config, const EnvReader& env = process_env(),
                    const LineSink& sink = stderr_lines());

}  // namespace zanur::rendezvous
