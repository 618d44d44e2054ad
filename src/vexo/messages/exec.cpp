#include "vexo/messages/exec.hpp"

#include <array>

namespace zanur::vexo::messages::exec {

namespace json = boost::json;
using messages::as_string;
using messages::as_unsigned;
using messages::is_absent_or_null;
using messages::is_true;
using messages::JsonWriter;
using messages::member;

namespace {
constexpr std::array<std::string_view, 6> kShells = {"default", "powershell", "cmd", "sh", "bash", "zsh"};
}

std::optional<Shell> parse_shell(std::string_view name) {
    for (std::size_t i = 0; i < kShells.size(); ++i)
        if (kShells[i] == name) return static_cast<Shell>(i);
    return std::nullopt;
}

std::string_view shell_name(Shell shell) { return kShells[static_cast<std::size_t>(shell) % kShells.size()]; }

ExecRequest decode_request(const json::value& value) {
    if (!value.is_object()) return request::Invalid{};
    const json::object& o = value.get_object();
    if (is_true(member(o, "info"))) return request::Info{};
    const auto id = as_unsigned(member(o, "id"));
    if (!id || *id == 0 || *id > 0xFFFF'FFFFu) return request::Invalid{};
    const auto id32 = static_cast<std::uint32_t>(*id);
    if (is_true(member(o, "cancel"))) return request::Cancel{id32};
    const request::Invalid invalid{id32};

    request::Run run{id32, {}, Shell::Default, std::nullopt, default_timeout_ms};
    const auto cmd = as_string(member(o, "cmd"));
    if (!cmd || cmd->empty() || cmd->size() > max_command_bytes) return invalid;
    run.cmd = std::string(*cmd);

    if (const json::value* shell = member(o, "shell"); !is_absent_or_null(shell)) {
        const auto name = as_string(shell);
        const auto parsed = name ? parse_shell(*name) : std::nullopt;
        if (!parsed) return invalid;
        run.shell = *parsed;
    }
    if (const json::value* cwd = member(o, "cwd"); !is_absent_or_null(cwd)) {
        const auto text = as_string(cwd);
        if (!text || text->empty()) return invalid;
        run.cwd = std::string(*text);
    }
    if (const json::value* timeout = member(o, "timeoutMs"); !is_absent_or_null(timeout)) {
        const auto ms = as_unsigned(timeout);
        if (!ms || *ms == 0 || *ms > max_timeout_ms) return invalid;
        run.timeout_ms = static_cast<std::uint32_t>(*ms);
    }
    return run;
}

ExecEvent make_event(bool id_present, std::uint32_t id, std::string_view error, std::optional<std::string_view> detail) {
    event::Error e;
    if (id_present) e.id = id;
    e.error = std::string(error);
    if (detail) e.detail = std::string(*detail);
    return e;
}

// Members are written in byte order of their keys, as the controller expects.
Result<Bytes, VexoError> encode_event(const ExecEvent& ev) {
    JsonWriter w;
    w.begin_object().key("exec").begin_object();
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::Started>) {
                w.key("id").u64(e.id).key("started").boolean(true);
            } else if constexpr (std::is_same_v<T, event::Output>) {
                w.key("data").string(messages::base64_encode(e.data));
                w.key("id").u64(e.id);
                w.key("stream").string(e.stream == Stream::Out ? "out" : "err");
            } else if constexpr (std::is_same_v<T, event::Exit>) {
                w.key("canceled").boolean(e.canceled);
                w.key("exit");
                if (e.code) w.i64(*e.code);
                else w.null();
                w.key("id").u64(e.id).key("timedOut").boolean(e.timed_out).key("truncated").boolean(e.truncated);
            } else if constexpr (std::is_same_v<T, event::Error>) {
                if (e.detail) w.key("detail").string(*e.detail);
                w.key("error").string(e.error);
                if (e.id) w.key("id").u64(*e.id);
            } else {
                w.key("info").begin_object();
                w.key("arch").string(e.arch).key("home").string(e.home).key("hostname").string(e.hostname);
                w.key("os").string(e.os).key("pkg");
                files::strings_to_json(w, e.pkg);
                w.key("shell").string(e.shell).key("shells");
                files::strings_to_json(w, e.shells);
                w.key("user").string(e.user);
                w.end_object();
            }
        },
        ev);
    w.end_object().end_object();
    return std::move(w).finish();
}

}  // namespace zanur::vexo::messages::exec

namespace zanur::vexo::messages::files {
void strings_to_json(messages::JsonWriter& writer, std::span<const std::string> texts) {
    writer.begin_array();
    for (const auto& t : texts) writer.string(t);
    writer.end_array();
}
}  // namespace zanur::vexo::messages::files
