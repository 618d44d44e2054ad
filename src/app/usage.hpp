// The console usage text, in French and English.
#pragma once

#include <string_view>

namespace zanur::app {

enum class ConsoleLanguage { French, English };

std::string_view usage_text(ConsoleLanguage language);

// French when the system's preferred language is French, else English.
ConsoleLanguage console_language_from_environment();

}  // namespace zanur::app
