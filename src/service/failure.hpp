// The service's error value: one French text, built by the operation that failed and
// prefixed by its callers; nothing here is thrown.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zanur::service {

struct Failure {
    std::string text;
};

inline std::string_view display_text(const Failure& f) { return f.text; }

template <class T = void>
using Outcome = Result<T, Failure>;

inline Err<Failure> fail(std::string text) { return err(Failure{std::move(text)}); }

// The system's message for an errno value, then " (os error N)".
std::string io_error_text(int error_number);

}  // namespace zanur::service
