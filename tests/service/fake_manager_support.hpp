// A service manager kept in memory, for the commands' tests: it records what it was asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/service_manager.hpp"

namespace zanur::svctest {

class FakeManager final : public service::ServiceManager {
public:
    service::Outcome<> connect() override;
    service::Outcome<service::InstalledService> query() override;
    service::Outcome<service::Created> create(const std::string& command_line) override;
    service::Outcome<> start() override;
    void request_stop() override;
    service::Outcome<> remove() override;

    std::optional<service::InstalledService> registered;
    std::optional<std::string> connect_error;
    std::optional<std::string> create_error;
    std::optional<std::string> start_error;
    std::vector<std::string> calls;
};

}  // namespace zanur::svctest
