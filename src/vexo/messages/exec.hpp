// Command-execution messages: the controller's request (the "exec" member of a control
// object) and the host's events ({"exec": ...} control messages, members sorted by key).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "vexo/error.hpp"
#include "vexo/messages/json.hpp"

namespace zanur::vexo::messages::exec {

using Bytes = std::vector<std::uint8_t>;

enum class Shell : std::uint8_t { Default = 0, Powershell = 1, Cmd = 2, Sh = 3, Bash = 4, Zsh = 5 };
std::optional<Shell> parse_shell(std::string_view name);
std::string_view shell_name(Shell shell);

inline constexpr std::size_t max_command_bytes = 65'536;
inline constexpr std::uint32_t default_timeout_ms = 120'000;
inline constexpr std::uint32_t max_timeout_ms = 1'800'000;
inline constexpr std::size_t output_piece_bytes = 16'384;
inline constexpr std::size_t output_limit_bytes = 4'194'304;

namespace request {
struct Run {
    std::uint32_t id;   // 1..4294967295
    std::string cmd;    // 1..65536 bytes
    Shell shell = Shell::Default;
    std::optional<std::string> cwd;   // non-empty
    std::uint32_t timeout_ms = default_timeout_ms;
    friend bool operator==(const Run&, const Run&) = default;
};
struct Cancel {
    std::uint32_t id;
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Info {
    friend bool operator==(const Info&, const Info&) = default;
};
struct Invalid {
    std::optional<std::uint32_t> id;   // when a valid id was read before the fault
    friend bool operator==(const Invalid&, const Invalid&) = default;
};
}  // namespace request

using ExecRequest = std::variant<request::Run, request::Cancel, request::Info, request::Invalid>;

// Never fails: a request that cannot be used is Invalid.
ExecRequest decode_request(const boost::json::value& value);

enum class Stream : std::uint8_t { Out, Err };

namespace event {
struct Started {
    std::uint32_t id;
};
struct Output {
    std::uint32_t id;
    Stream stream;
    std::vector<std::uint8_t> data;  // owned: the event travels through channels
};
struct Exit {
    std::uint32_t id;
    std::optional<std::int32_t> code;
    bool timed_out = false;
    bool canceled = false;
    bool truncated = false;
};
struct Error {
    std::optional<std::uint32_t> id;
    std::string error;
    std::optional<std::string> detail;
};
struct Info {
    std::string os, arch, shell;
    std::vector<std::string> shells;
    std::string user, home, hostname;
    std::vector<std::string> pkg;
};
}  // namespace event

using ExecEvent = std::variant<event::Started, event::Output, event::Exit, event::Error, event::Info>;

ExecEvent make_event(bool id_present, std::uint32_t id, std::string_view error, std::optional<std::string_view> detail);
// {"exec": ...} with every object's members sorted by key.
Result<Bytes, VexoError> encode_event(const ExecEvent& event);

}  // namespace zanur::vexo::messages::exec

namespace zanur::vexo::messages::files {
// Writes the texts as a JSON array of strings, in order.
void strings_to_json(messages::JsonWriter& writer, std::span<const std::string> texts);
}  // namespace zanur::vexo::messages::files
