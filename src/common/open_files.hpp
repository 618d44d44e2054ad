// The process's limit of open files, raised for what its listeners may hold at once.
#pragma once

#include <cstddef>

namespace zanur {

// Raises the soft limit of open descriptors to `wanted`, or as far as the hard limit allows; never
// lowers it. The limit is the process's: a host keeps hundreds of strangers' connections in its
// admission tables, more than the 1,024 a session often starts with.
void allow_open_files(std::size_t wanted);

}  // namespace zanur
