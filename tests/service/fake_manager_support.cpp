#include "fake_manager_support.hpp"

namespace zanur::svctest {

using service::fail;

service::Outcome<> FakeManager::connect() {
    calls.push_back("connect");
    if (connect_error) return fail(*connect_error);
    return {};
}

service::Outcome<service::InstalledService> FakeManager::query() {
    calls.push_back("query");
    if (!registered) return fail("service introuvable");
    return *registered;
}

service::Outcome<service::Created> FakeManager::create(const std::string& command_line) {
    calls.push_back("create");
    if (create_error) return fail(*create_error);
    if (registered) return service::Created::already_exists;
    registered = service::InstalledService{command_line, false};
    return service::Created::created;
}

service::Outcome<> FakeManager::start() {
    calls.push_back("start");
    if (start_error) return fail(*start_error);
    registered->running = true;
    return {};
}

void FakeManager::request_stop() { calls.push_back("stop"); }

service::Outcome<> FakeManager::remove() {
    calls.push_back("remove");
    if (!registered) return fail("service introuvable : aucun service");
    registered.reset();
    return {};
}

}  // namespace zanur::svctest
