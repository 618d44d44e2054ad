// The operating-system kind the host tells its controllers, in the session description and in
// the command information: one word per process. A Windows build names its edition ("windows",
// or "windows-server" when the installation-type query names a server edition); a Linux build
// says "linux", the word its update check uses for this platform too.
#pragma once

#include <string>
#include <string_view>

namespace zanur::host::facts {

// The platform this program was built for, as the update manifests and the os texts name it.
#if defined(_WIN32)
inline constexpr std::string_view build_platform = "windows";
#else
inline constexpr std::string_view build_platform = "linux";
#endif

// Computed once per process.
const std::string& os_kind();

}  // namespace zanur::host::facts
