// Names the calling thread for the system's tools (/proc/<pid>/task/*/comm, debuggers).
#pragma once

#include <string>
#include <string_view>
#include <thread>

namespace zanur::engine {

// Linux keeps 15 bytes of a thread name: the name is cut there (never inside a UTF-8
// character); logs keep the full name.
std::string system_thread_name(std::string_view name);
void name_this_thread(std::string_view name);

// Names a thread from its starter, so that the name is in place as soon as the start returns
// (a new thread carries its starter's name until then).
void name_thread(std::jthread& thread, std::string_view name);

}  // namespace zanur::engine
