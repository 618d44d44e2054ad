// The host log line: "HH:MM:SS.mmm VEXO hôte : text" on standard error, one write per line
// ("VEXO host: text" when the diagnostic lines are in English).
#pragma once

#include <string>
#include <string_view>

namespace zanur::log {

// The language of the process's own diagnostic lines on standard error, chosen once by the
// program entry from its console's language before any thread starts; French until then.
enum class Language : unsigned char { French, English };
void set_language(Language language);
Language language();
// `french` or `english`, as the chosen language says.
std::string_view in_language(std::string_view french, std::string_view english);

// Formats a host log line for the given local time of day (with its line feed), its label in the
// chosen language.
std::string format_line(int hour, int minute, int second, int millisecond, std::string_view text);
// The same with another label in place of "VEXO hôte".
std::string format_labelled_line(int hour, int minute, int second, int millisecond, std::string_view label,
                                 std::string_view text);

// Writes one host log line stamped with the local wall-clock time. Safe from any thread;
// a failed write to standard error is not retried.
void line(std::string_view text);
// The same with another label in place of "VEXO hôte".
void labelled_line(std::string_view label, std::string_view text);

}  // namespace zanur::log
