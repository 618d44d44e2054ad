// "--service setup": copies the running executable into the install folder (secured first),
// checks the copy against it and registers the service, with its retries.
#pragma once

#include <filesystem>

#include "service/child_program.hpp"
#include "service/failure.hpp"
#include "service/file_handle.hpp"
#include "service/service_system.hpp"

namespace zanur::service {

inline constexpr int copy_attempts = 20;
inline constexpr int registration_attempts = 20;
inline constexpr std::chrono::milliseconds retry_pause{500};

Outcome<> run_setup(const ServiceSystem& system);

// Copies the open `source` (from its start) to `target`: the administrator's, mode 0755,
// flushed to disk; a link at `target` is never followed. At most 20 attempts, 500 ms apart.
Outcome<> copy_with_retry(const ServiceSystem& system, int source, const std::filesystem::path& target);

// The copy, opened as a regular file with one name, when its contents equal the source's.
Outcome<FileHandle> verify_copy(int source, const std::filesystem::path& target);

Outcome<> create_with_retry(const ServiceSystem& system, const std::filesystem::path& target, const ChildProgram& child);

}  // namespace zanur::service
