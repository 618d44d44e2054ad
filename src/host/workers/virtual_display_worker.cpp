#include "host/workers/virtual_display_worker.hpp"

#include <unistd.h>

#include <algorithm>

#include <boost/json/parse.hpp>

#include "platform/recovery/writer_identity.hpp"

namespace zanur::host::workers {

namespace {

namespace dm = vexo::messages::display_msg;

constexpr std::size_t screens_limit = 4;

std::optional<std::uint64_t> non_negative(const boost::json::value& v) {
    if (v.is_uint64()) return v.as_uint64();
    if (v.is_int64() && v.as_int64() >= 0) return static_cast<std::uint64_t>(v.as_int64());
    return std::nullopt;
}

dm::VdisplayResult refused(dm::VdisplayOp op, const char* code, VirtualDisplays displays) {
    return dm::vdisplay_result(op, code, std::move(displays));
}

std::string with_suffixes(std::string text, bool replace, bool automatic) {
    if (replace) text += ", écrans physiques mis de côté";
    if (automatic) text += ", automatique : aucun écran physique";
    return text;
}

}  // namespace

CrashRecord parse_crash_record(std::string_view text) {
    boost::system::error_code ec;
    const auto value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) return {};
    const auto& o = value.as_object();
    const auto* v = o.if_contains("v");
    const auto* handles = o.if_contains("handles");
    const auto* pid = o.if_contains("pid");
    if (!v || non_negative(*v) != 1u || !handles || !handles->is_array() || !pid) return {};
    const auto pid_value = non_negative(*pid);
    if (!pid_value || *pid_value > 0xFFFF'FFFFu) return {};
    CrashRecord r;
    r.pid = static_cast<std::uint32_t>(*pid_value);
    for (const auto& h : handles->as_array())
        if (auto n = non_negative(h); n && *n <= 0xFFFF'FFFFu) r.handles.push_back(static_cast<std::uint32_t>(*n));
    const auto* replace = o.if_contains("replace");
    r.replace = replace && replace->is_bool() && replace->as_bool();
    return r;
}

std::string format_crash_record(const CrashRecord& r) {
    std::string out = "{\"handles\":[";
    for (std::size_t i = 0; i < r.handles.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(r.handles[i]);
    }
    out += "],\"pid\":" + std::to_string(r.pid) + ",\"replace\":" + (r.replace ? "true" : "false") + ",\"v\":1}";
    return out;
}

bool process_alive(std::uint32_t pid) {
    if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid())) return false;
    return zanur::recovery::process_creation_time(pid).has_value();
}

void catch_up(zanur::display::VirtualDisplayControl& control, StatePersistence& persistence,
              const VirtualDisplayHooks& hooks, const ProcessAlive& alive) {
    const auto text = persistence.load();
    if (!text) return;
    const CrashRecord record = parse_crash_record(*text);
    // Another instance of this program still holds its screens: they are not ours to remove.
    if (record.pid != 0 && alive(record.pid)) return;
    // Only the handles the record names: the driver may hold screens of other processes.
    for (const std::uint32_t handle : record.handles) (void)control.remove(handle);
    if (record.replace) control.restore_layout();
    if (hooks.notice)
        hooks.notice(std::nullopt, "rattrapage : " + std::to_string(record.handles.size()) +
                                       " écran(s) virtuel(s) laissé(s) par un arrêt brutal (processus " +
                                       std::to_string(record.pid) + ") supprimé(s)" +
                                       (record.replace ? ", écrans physiques rétablis" : ""));
    persistence.clear();
}

VirtualDisplayState::VirtualDisplayState(std::unique_ptr<zanur::display::VirtualDisplayControl> control,
                                         std::unique_ptr<StatePersistence> persistence, VirtualDisplayHooks hooks,
                                         watch<VirtualDisplays>::Sender displays, std::uint32_t own_pid)
    : control_(std::move(control)),
      persistence_(std::move(persistence)),
      hooks_(std::move(hooks)),
      displays_(std::move(displays)),
      own_pid_(own_pid) {}

VirtualDisplays VirtualDisplayState::list() const {
    VirtualDisplays out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back({e.id, e.width, e.height, e.refresh, e.replace, e.automatic});
    return out;
}

std::vector<std::uint32_t> VirtualDisplayState::ids_of(std::uint64_t session, std::optional<std::uint32_t> only) const {
    std::vector<std::uint32_t> ids;
    for (const auto& e : entries_)
        if (e.session == session && (!only || e.id == *only)) ids.push_back(e.id);
    return ids;
}

void VirtualDisplayState::write_state() {
    if (entries_.empty() && failed_handles_.empty()) {
        persistence_->clear();
        return;
    }
    CrashRecord r;
    r.pid = own_pid_;
    for (const auto& e : entries_) {
        r.handles.push_back(e.handle);
        r.replace = r.replace || e.replace;
    }
    r.handles.insert(r.handles.end(), failed_handles_.begin(), failed_handles_.end());
    r.replace = r.replace || physical_set_aside_;
    persistence_->save(format_crash_record(r));
}

dm::VdisplayResult VirtualDisplayState::add(std::uint64_t session, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t refresh, bool replace, bool automatic) {
    if (!dm::is_valid_vdisplay_mode(width, height, refresh)) return refused(dm::VdisplayOp::Add, "invalid", list());
    if (entries_.size() >= screens_limit) return refused(dm::VdisplayOp::Add, "limit", list());
    if (replace && std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return e.replace; }))
        return refused(dm::VdisplayOp::Add, "busy", list());
    auto handle = control_->add(zanur::display::AddRequest{width, height, refresh, replace});
    if (!handle) {
        if (hooks_.notice)
            hooks_.notice(session, "écran virtuel " + std::to_string(width) + "×" + std::to_string(height) + " à " +
                                       std::to_string(refresh) + " Hz refusé par le système (" + handle.error().text() + ")");
        const bool failed = handle.error().kind == zanur::display::VirtualDisplayErrorKind::Failed;
        return refused(dm::VdisplayOp::Add, failed ? "failed" : "unsupported", list());
    }
    const std::uint32_t id = next_id_;
    next_id_ = id + 1 == 0 ? 1 : id + 1;
    entries_.push_back({session, handle.value(), id, width, height, refresh, replace, automatic});
    write_state();
    if (hooks_.notice)
        hooks_.notice(session, with_suffixes("écran virtuel " + std::to_string(id) + " créé (" + std::to_string(width) +
                                                 "×" + std::to_string(height) + " à " + std::to_string(refresh) + " Hz",
                                             replace, automatic) +
                                   ")");
    displays_.send(list());
    if (hooks_.screens_changed) hooks_.screens_changed();
    dm::VdisplayResult ok = dm::vdisplay_ok(list());
    ok.op = dm::VdisplayOp::Add;
    ok.id = id;
    return ok;
}

bool VirtualDisplayState::remove_ids(const std::vector<std::uint32_t>& ids, const char* reason) {
    if (ids.empty()) return true;
    bool all_removed = true;
    for (const std::uint32_t id : ids) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.id == id; });
        if (it == entries_.end()) continue;
        const VirtualDisplayEntry entry = *it;
        entries_.erase(it);
        std::string suffix;
        if (!control_->remove(entry.handle)) {
            failed_handles_.insert(entry.handle);
            if (entry.replace) physical_set_aside_ = true;
            all_removed = false;
            suffix = " : échec du système";
        }
        if (hooks_.notice)
            hooks_.notice(entry.session,
                          "écran virtuel " + std::to_string(id) + " retiré (" + reason + ")" + suffix);
    }
    write_state();
    displays_.send(list());
    if (hooks_.screens_changed) hooks_.screens_changed();
    return all_removed;
}

void VirtualDisplayState::on_request(VdisplayWorkerRequest& r) {
    if (auto* a = std::get_if<dm::vdisplay::Add>(&r.request)) {
        if (r.reply.is_closed()) return;  // the session is gone
        auto result = add(r.connection, a->width, a->height, a->refresh, a->replace, false);
        const auto id = result.id;
        if (!r.reply.try_send(std::move(result)) && id) remove_ids(ids_of(r.connection, std::nullopt), "déconnexion");
        return;
    }
    const auto* rm = std::get_if<dm::vdisplay::Remove>(&r.request);
    if (!rm) return;  // the session answers malformed requests itself
    const auto ids = ids_of(r.connection, rm->id);
    dm::VdisplayResult reply;
    if (rm->id && ids.empty()) {
        reply = refused(dm::VdisplayOp::Remove, "unknown", list());
    } else if (remove_ids(ids, "à la demande")) {
        reply = dm::vdisplay_ok(list());
        reply.op = dm::VdisplayOp::Remove;
        reply.id = rm->id;
    } else {
        reply = refused(dm::VdisplayOp::Remove, "failed", list());
    }
    (void)r.reply.try_send(std::move(reply));
}

void VirtualDisplayState::on_ensure(EnsureScreen& e) {
    bool added = false;
    if (entries_.empty() && control_->count_physical() == std::optional<std::uint32_t>(0))
        added = add(e.connection, 1920, 1080, 60, false, true).ok;
    if (e.done) e.done(added);
}

bool VirtualDisplayState::handle(VirtualDisplayMessage message) {
    if (auto* r = std::get_if<VdisplayWorkerRequest>(&message)) {
        on_request(*r);
    } else if (auto* e = std::get_if<EnsureScreen>(&message)) {
        on_ensure(*e);
    } else if (auto* s = std::get_if<SessionEnded>(&message)) {
        remove_ids(ids_of(s->connection, std::nullopt), "fin de session ou coupure");
    } else {
        return false;
    }
    return true;
}

void VirtualDisplayState::drain() {
    while (!entries_.empty()) remove_ids(ids_of(entries_.front().session, std::nullopt), "arrêt de l'hôte");
}

void run_virtual_display_worker(VirtualDisplayState& state, blocking_channel<VirtualDisplayMessage>::Receiver requests) {
    while (auto message = requests.recv())
        if (!state.handle(std::move(*message))) break;
    state.drain();
}

std::optional<VirtualDisplayWorker> start_virtual_display_worker(
    std::unique_ptr<zanur::display::VirtualDisplayControl> control, std::unique_ptr<StatePersistence> persistence,
    VirtualDisplayHooks hooks) {
    if (!control || !control->probe()) return std::nullopt;
    catch_up(*control, *persistence, hooks);
    auto [tx, rx] = blocking_channel<VirtualDisplayMessage>::channel();
    auto [list_tx, list_rx] = watch<VirtualDisplays>::channel(VirtualDisplays{});
    auto state = std::make_unique<VirtualDisplayState>(std::move(control), std::move(persistence), std::move(hooks),
                                                       std::move(list_tx), static_cast<std::uint32_t>(::getpid()));
    VirtualDisplayWorker worker(std::move(tx), std::move(list_rx));
    if (!worker.start("zanur-vdisplay", std::move(state), std::move(rx), run_virtual_display_worker)) return std::nullopt;
    return worker;
}

}  // namespace zanur::host::workers
