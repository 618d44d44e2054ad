// A duration as the service log writes it: "1s", "73.412s", "500ms", "1.5µs", "3ns" — the
// largest unit of s, ms, µs and ns that is at most the duration, with the fraction's trailing
// zeros left out.
#pragma once

#include <chrono>
#include <string>

namespace zanur::service {

std::string duration_text(std::chrono::nanoseconds d);

}  // namespace zanur::service
