// The local time text that begins every host log line ("09:05:03.007").
#pragma once

#include <string>

namespace zanur::clock {

// Appends "HH:MM:SS.mmm" for the given time of day.
void write_time_of_day(std::string& sink, int hour, int minute, int second, int millisecond);

// Appends the current local time of day.
void write_local_time(std::string& sink);

}  // namespace zanur::clock
