// Program entry of the Zanur Support host.
#include <cstdio>
#include <string_view>

#include "app/usage.hpp"

int main() {
    const auto text = zanur::app::usage_text(zanur::app::console_language_from_environment());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
