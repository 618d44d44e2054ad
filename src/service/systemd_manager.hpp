// The service as a systemd unit: "ZanurSupportSvc.service" written into the system's unit
// folder (Type=notify, started with the machine), and systemctl to load, enable, start, stop
// and disable it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "service/service_manager.hpp"

namespace zanur::service {

struct SystemdPlaces {
    std::filesystem::path unit_dir = "/etc/systemd/system";
    std::filesystem::path systemctl = "/usr/bin/systemctl";
};

// The unit file's text for the service's command line.
std::string unit_file_text(const std::string& command_line);

// The ExecStart= value of a unit file's text; empty when it has none.
std::string exec_start_of(const std::string& unit_text);

class SystemdManager final : public ServiceManager {
public:
    explicit SystemdManager(SystemdPlaces places = {}) : places_(std::move(places)) {}
    Outcome<> connect() override;
    Outcome<InstalledService> query() override;
    Outcome<Created> create(const std::string& command_line) override;
    Outcome<> start() override;
    void request_stop() override;
    Outcome<> remove() override;

    std::filesystem::path unit_path() const;

private:
    // Runs systemctl with `args`: its standard output, or why it failed.
    Outcome<std::string> systemctl(const std::vector<std::string>& args);
    SystemdPlaces places_;
};

}  // namespace zanur::service
