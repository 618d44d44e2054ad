#include "host/files/operations.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "logic/device_policy/device_policy.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/file_paths.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::files {

namespace vf = vexo::messages::files;
using Code = FileErrorCode;

namespace {

constexpr auto reply_code = static_cast<std::uint8_t>(vexo::messages::MessageCode::FileReply);
constexpr auto read_data_code = static_cast<std::uint8_t>(vexo::messages::MessageCode::FileReadData);
constexpr auto write_data_code = static_cast<std::uint8_t>(vexo::messages::MessageCode::FileWriteData);
constexpr RequestOutcome protocol_failure = RequestOutcome::ProtocolFailure;

std::vector<std::string> owned(std::span<const std::string_view> views) { return {views.begin(), views.end()}; }

template <class S>
std::string joined_path(const std::vector<S>& segments) {
    if (segments.empty()) return "/";
    std::string out;
    for (const auto& s : segments) {
        out += '/';
        out += s;
    }
    return out;
}

bool is_drive_name(std::string_view name) {
    return name.size() == 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

vf::FileEntry to_wire_entry(FileEntry&& e) {
    constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return vf::FileEntry{std::move(e.name), e.is_dir, e.size, static_cast<std::int64_t>(std::min(e.modified, i64_max))};
}

// A sink is given up at most once: the pointer goes with it.
void abort_sink(PendingUpload& upload) {
    if (upload.sink) {
        upload.sink->abort();
        upload.sink.reset();
    }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// The state of one request: the rights it runs under and where its answers go.
struct SessionFileOps::Context {
    std::shared_ptr<const FileAccess> access;
    BatchLists& out;
    bool encode_failed = false;

    void push(std::uint8_t code, Result<Bytes, vexo::VexoError> body) {
        if (!body) {
            encode_failed = true;
            return;
        }
        // Built at its final size: the session sends it as it stands.
        Bytes message;
        message.reserve(body.value().size() + 1);
        message.push_back(code);
        message.insert(message.end(), body.value().begin(), body.value().end());
        out.messages.push_back(std::move(message));
    }
    void ok(std::uint32_t id) { push(reply_code, vf::encode_ok(id)); }
};

SessionFileOps::SessionFileOps(PolicyQuery access) : access_(std::move(access)) {}

SessionFileOps::~SessionFileOps() { drain_pending(); }

std::unique_ptr<FileOps> make_file_ops(PolicyQuery access) {
    return std::make_unique<SessionFileOps>(std::move(access));
}

WorkerHandle new_file_worker(PolicyQuery access) {
    return WorkerHandle([access] { return make_file_ops(access); }, access);
}

std::shared_ptr<const FileAccess> SessionFileOps::current_access() const {
    auto access = access_ ? access_() : nullptr;
    // Rights without a place to keep files are no rights at all.
    if (access && !access->backend) return nullptr;
    return access;
}

namespace {

// Drive names ("C:") are the same drive whatever the letter's case; other segments are exact.
bool same_segment(std::string_view a, std::string_view b) {
    const auto drive_letter = [](std::string_view s) -> char {
        if (s.size() != 2 || s[1] != ':') return 0;
        const char c = s[0];
        if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
        return c >= 'A' && c <= 'Z' ? c : 0;
    };
    const char da = drive_letter(a);
    return da != 0 ? da == drive_letter(b) : a == b;
}

}  // namespace

bool SessionFileOps::find_busy(std::span<const std::string_view> segments) const {
    for (const auto& [id, upload] : pending_) {
        if (upload.ended) continue;
        if (upload.segments.size() < segments.size()) continue;
        if (std::equal(segments.begin(), segments.end(), upload.segments.begin(),
                       [](std::string_view a, const std::string& b) { return same_segment(a, b); }))
            return true;
    }
    return false;
}

void SessionFileOps::cancel_pending(const std::shared_ptr<const FileAccess>& access, BatchLists&) {
    const bool usable = access && access->backend;
    for (auto& [id, upload] : pending_) {
        if (upload.ended) continue;  // an ended upload keeps its first reason
        if (!usable) upload.ended = Code::Disabled;
        else if (!access->allow_write || access->backend != upload.backend) upload.ended = Code::Denied;
        else continue;
        abort_sink(upload);
    }
}

void SessionFileOps::drain_pending() {
    // Released, not aborted: the kept temporary lets a later session resume the upload.
    for (auto& [id, upload] : pending_) {
        if (upload.sink) upload.sink->release();
        upload.sink.reset();
    }
    pending_.clear();
}

void SessionFileOps::end_upload(std::uint32_t id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    abort_sink(it->second);
    pending_.erase(it);
}

// An error reply. Any upload under the same id ends with it, except after a refused path,
// which leaves the pending uploads alone.
void SessionFileOps::fail(Context& cx, std::uint32_t id, Code code) {
    if (code != Code::InvalidPath) end_upload(id);
    cx.push(reply_code, vf::encode_error(id, code));
}

RequestOutcome SessionFileOps::run_ops(std::uint8_t code, const Bytes& payload, BatchLists& out) {
    std::optional<vf::WriteData> data;
    std::optional<vf::FileRequest> request;
    if (code == write_data_code) {
        auto decoded = vf::decode_write_data(payload);
        if (!decoded) return protocol_failure;
        data = decoded.value();
    } else {
        auto decoded = vf::decode_request(code, payload);
        if (!decoded) return protocol_failure;
        request = std::move(decoded).value();
    }

    Context cx{current_access(), out};
    cancel_pending(cx.access, out);

    if (!cx.access) {
        if (data) {
            auto it = pending_.find(data->id);
            const Code reason = it != pending_.end() && it->second.ended ? *it->second.ended : Code::Disabled;
            cx.push(reply_code, vf::encode_error(data->id, reason));
        } else {
            const std::uint32_t id = std::visit([](const auto& r) { return r.id; }, *request);
            if (std::holds_alternative<vf::request::WriteEnd>(*request)) end_upload(id);
            cx.push(reply_code, vf::encode_error(id, Code::Disabled));
        }
    } else if (data) {
        handle_data(cx, data->id, data->data);
    } else {
        std::visit(
            [&](const auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, vf::request::List>) handle_list(cx, r);
                else if constexpr (std::is_same_v<T, vf::request::Read>) handle_read(cx, r);
                else if constexpr (std::is_same_v<T, vf::request::Write>) handle_write(cx, r);
                else if constexpr (std::is_same_v<T, vf::request::WriteEnd>) handle_finish(cx, r.id);
                else handle_op(cx, r);
            },
            *request);
    }
    return cx.encode_failed ? protocol_failure : RequestOutcome::Continue;
}

void SessionFileOps::handle_list(Context& cx, const vf::request::List& request) {
    const std::uint32_t id = request.id;
    auto& backend = *cx.access->backend;
    const bool drives = backend.has_drives();
    auto checked = vf::check_path(request.path, drives);
    if (!checked) return fail(cx, id, Code::InvalidPath);
    const auto& segments = checked.value();
    auto listed = backend.list_dir(segments);
    if (!listed) return fail(cx, id, listed.error());

    // Names the protocol could not address again (temporaries, device names, forbidden
    // characters) are never shown; the drive level shows its drives.
    const bool drive_level = drives && segments.empty();
    std::vector<vf::FileEntry> entries;
    bool more = false;
    for (auto& e : listed.value()) {
        if (!vf::is_valid_segment(e.name) && !(drive_level && is_drive_name(e.name))) continue;
        if (entries.size() >= cx.access->max_list_entries) {
            more = true;
            break;
        }
        entries.push_back(to_wire_entry(std::move(e)));
    }
    vf::ListingExtras extras;
    extras.root = backend.root_text();
    extras.sep = backend.separator();
    extras.drives = drives;
    if (segments.empty()) extras.home = backend.home_path();
    extras.max_file = std::min<std::uint64_t>(cx.access->max_file_size, max_transferable_size);
    cx.push(reply_code, vf::encode_listing(id, entries, more, extras));
}

void SessionFileOps::handle_read(Context& cx, const vf::request::Read& request) {
    const std::uint32_t id = request.id;
    auto& backend = *cx.access->backend;
    auto checked = vf::check_path(request.path, backend.has_drives());
    if (!checked) return fail(cx, id, Code::InvalidPath);
    const auto& segments = checked.value();
    if (segments.empty()) return fail(cx, id, Code::NotFound);
    auto meta = backend.metadata(segments);
    if (!meta) return fail(cx, id, meta.error());
    if (!meta.value() || meta.value()->is_dir) return fail(cx, id, Code::NotFound);
    if (device_policy::has_blocked_extension(cx.access->blocked_extensions, segments.back()))
        return fail(cx, id, Code::Denied);
    const std::uint64_t file_size = meta.value()->size;
    if (file_size > max_transferable_size || file_size > cx.access->max_file_size) return fail(cx, id, Code::TooLarge);
    auto bytes = backend.read_range(segments, request.offset,
                                    static_cast<std::size_t>(std::min<std::uint64_t>(request.length, max_transfer_chunk)));
    if (!bytes) return fail(cx, id, bytes.error());
    // The answer names the offset its bytes start at, so that the controller places them.
    cx.push(read_data_code, vf::encode_read_data(id, request.offset, bytes.value()));
}

void SessionFileOps::handle_write(Context& cx, const vf::request::Write& request) {
    const std::uint32_t id = request.id;
    const auto& access = *cx.access;
    if (!access.allow_write) return fail(cx, id, Code::Denied);
    auto checked = vf::check_path(request.path, access.backend->has_drives());
    if (!checked || checked.value().empty()) return fail(cx, id, Code::InvalidPath);
    const auto& segments = checked.value();
    for (auto s : segments)
        if (vf::is_upload_temp_name(s)) return fail(cx, id, Code::InvalidPath);
    const std::string_view name = segments.back();
    if (device_policy::has_blocked_extension(access.blocked_extensions, name)) return fail(cx, id, Code::Denied);
    if (request.size > access.max_file_size) return fail(cx, id, Code::TooLarge);
    if (pending_.contains(id) || pending_.size() >= max_pending_uploads) return fail(cx, id, Code::Busy);
    const std::uint64_t declared = saturating_add(uploaded_bytes_, request.size);
    if (declared > access.max_upload_bytes || created_items_ >= access.max_created_items)
        return fail(cx, id, Code::Quota);

    constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    device_policy::IncomingFilePolicy policy;
    policy.max_file_size = static_cast<std::int64_t>(std::min(access.max_file_size, i64_max));
    policy.max_name_length = 200;
    auto verdict = device_policy::check_incoming_file(
        policy, name, static_cast<std::int64_t>(std::min(request.size, i64_max)), true);
    if (!verdict)
        return fail(cx, id,
                    verdict.error() == device_policy::FileCheckError::TooLarge ? Code::TooLarge : Code::InvalidPath);

    auto opened = access.backend->write(segments, request.overwrite, request.resume_from, request.size);
    if (!opened) return fail(cx, id, opened.error());
    // Counted once the back end took the upload, whatever becomes of it.
    uploaded_bytes_ = declared;
    ++created_items_;

    PendingUpload upload;
    upload.segments = owned(segments);
    upload.sink = std::move(opened.value().sink);
    upload.backend = access.backend;
    upload.size = request.size;
    upload.written = opened.value().start_offset;
    upload.dangerous = verdict.value().dangerous;

    // The rights may have changed while the back end opened the file.
    auto now = current_access();
    if (!now || !now->allow_write || now->backend != upload.backend) {
        abort_sink(upload);
        return fail(cx, id, now ? Code::Denied : Code::Disabled);
    }
    if (!upload.sink || upload.written > upload.size) {
        // A back end that resumes beyond the declared size would let the file outgrow it.
        abort_sink(upload);
        return fail(cx, id, Code::Io);
    }
    const std::uint64_t start = upload.written;
    pending_.emplace(id, std::move(upload));
    cx.push(reply_code, vf::encode_resume_at(id, start));
}

void SessionFileOps::handle_data(Context& cx, std::uint32_t id, std::span<const std::uint8_t> data) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return fail(cx, id, cx.access->allow_write ? Code::BadRequest : Code::Denied);
    auto& upload = it->second;
    if (upload.ended) {
        // It stays until its end or another error under its id.
        cx.push(reply_code, vf::encode_error(id, *upload.ended));
        return;
    }
    if (data.size() > max_transfer_chunk || data.size() > upload.size - upload.written)
        return fail(cx, id, Code::TooLarge);
    auto stored = upload.sink->write(data);
    if (!stored) {
        end_upload(id);
        cx.push(reply_code, vf::encode_error(id, stored.error()));
        return;
    }
    upload.written += data.size();
    cx.push(reply_code, vf::encode_written(id, upload.written));
}

void SessionFileOps::handle_finish(Context& cx, std::uint32_t id) {
    auto node = pending_.extract(id);
    if (node.empty()) return fail(cx, id, Code::BadRequest);
    PendingUpload& upload = node.mapped();
    std::optional<Code> failure;
    if (upload.ended) failure = upload.ended;
    else if (!cx.access->allow_write || cx.access->backend != upload.backend) failure = Code::Denied;
    else if (upload.written != upload.size) failure = Code::BadRequest;
    else if (auto committed = upload.sink->commit(); !committed) failure = committed.error();
    if (failure) {
        abort_sink(upload);
        cx.push(reply_code, vf::encode_error(id, *failure));
        return;
    }
    upload.sink.reset();
    cx.out.events.push_back(core::FileEvent{joined_path(upload.segments), std::nullopt, "write",
                                              static_cast<std::uint8_t>(upload.dangerous ? 1 : 0)});
    cx.ok(id);
}

void SessionFileOps::handle_op(Context& cx, const vf::request::Op& request) {
    const std::uint32_t id = request.id;
    const auto& access = *cx.access;
    auto& backend = *access.backend;
    if (!access.allow_write) return fail(cx, id, Code::Denied);
    auto checked = vf::check_path(request.path, backend.has_drives());
    if (!checked || !vf::is_valid_segment(request.name)) return fail(cx, id, Code::InvalidPath);
    std::vector<std::string_view> target = checked.value();
    target.push_back(request.name);
    if (target.size() > max_target_segments) return fail(cx, id, Code::InvalidPath);

    switch (request.op) {
    case vf::request::FileOp::Mkdir: {
        if (created_items_ >= access.max_created_items) return fail(cx, id, Code::Quota);
        if (auto made = backend.create_dir(target); !made) return fail(cx, id, made.error());
        ++created_items_;
        cx.out.events.push_back(core::FileEvent{joined_path(target), std::nullopt, "mkdir", 0});
        break;
    }
    case vf::request::FileOp::Rename: {
        if (!vf::is_valid_segment(request.new_name)) return fail(cx, id, Code::InvalidPath);
        if (device_policy::has_blocked_extension(access.blocked_extensions, request.name) ||
            device_policy::has_blocked_extension(access.blocked_extensions, request.new_name))
            return fail(cx, id, Code::Denied);
        if (find_busy(target)) return fail(cx, id, Code::Busy);
        if (auto renamed = backend.rename(target, request.new_name); !renamed) return fail(cx, id, renamed.error());
        auto new_target = target;
        new_target.back() = request.new_name;
        cx.out.events.push_back(core::FileEvent{joined_path(target), joined_path(new_target), "rename", 0});
        break;
    }
    case vf::request::FileOp::Delete: {
        if (find_busy(target)) return fail(cx, id, Code::Busy);
        // Always through the trash: the back end deletes for good only when no trash takes it.
        if (auto trashed = backend.move_to_trash(target); !trashed) return fail(cx, id, trashed.error());
        cx.out.events.push_back(core::FileEvent{joined_path(target), std::nullopt, "delete", 0});
        break;
    }
    }
    cx.ok(id);
}

}  // namespace zanur::host::files
