// The operating-system kind the host announces: "windows-server" when the installation-type
// query names a server edition, "windows" in every other case (also when the query program is
// missing). Computed once per process.
#pragma once

#include <string>

namespace zanur::host::session::active {

const std::string& os_kind();

}  // namespace zanur::host::session::active
