#include "host/session/active/exec_side.hpp"

#include "common/overloaded.hpp"
#include "host/context/host_context.hpp"

namespace zanur::host::session::active {

namespace {

core::ExecRecord record_of(exec::ExecNotice notice) {
    core::ExecRecord r;
    std::visit(Overloaded{[&](exec::notice::Started& s) {
                              r.id = s.id;
                              r.shell = std::move(s.program);
                              r.command = std::move(s.command);
                          },
                          [&](exec::notice::Finished& f) {
                              r.finished = true;
                              r.id = f.id;
                              if (f.code) r.exit_code = *f.code;
                              r.duration = f.elapsed;
                              r.timed_out = f.timed_out;
                              r.canceled = f.canceled;
                          }},
               notice);
    return r;
}

}  // namespace

std::unique_ptr<exec::ExecContext> setup_exec_context(const context::HostContext& host, exec::EventSender events) {
    if (!host.settings.features.exec) return nullptr;
    // The engine's channel outlives the session, so finish notices of commands still running
    // when the session ends reach the audit log.
    auto notice = [engine = host.links.peer_records](exec::ExecNotice n) mutable {
        forward_exec_notice(engine, std::move(n));
    };
    return exec::new_context(host.services.executor, std::move(events), std::move(notice));
}

void forward_exec_notice(core::PeerRecordSender& engine, exec::ExecNotice notice) {
    (void)core::post_to_engine(engine, core::peer_record::ExecAudit{record_of(std::move(notice))});
}

}  // namespace zanur::host::session::active
