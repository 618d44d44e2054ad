#include "platform/pulse/library.hpp"

#include <optional>

#include "common/runtime_library.hpp"

namespace zanur::pulse {

namespace {

std::optional<Library> load() {
    RuntimeLibrary pulse(ZANUR_PULSE_LIBRARY);
    RuntimeLibrary simple(ZANUR_PULSE_SIMPLE_LIBRARY);
    Library l;
    bool ok = true;
#define ZANUR_PULSE_BIND(name) ok = pulse.bind(l.name, ZANUR_SYMBOL_NAME(name)) && ok;
    ZANUR_PULSE_ENTRIES(ZANUR_PULSE_BIND)
#undef ZANUR_PULSE_BIND
#define ZANUR_PULSE_BIND(name) ok = simple.bind(l.name, ZANUR_SYMBOL_NAME(name)) && ok;
    ZANUR_PULSE_SIMPLE_ENTRIES(ZANUR_PULSE_BIND)
#undef ZANUR_PULSE_BIND
    if (!ok) return std::nullopt;
    return l;
}

}  // namespace

const Library* open_library() {
    static const std::optional<Library> loaded = load();
    return loaded ? &*loaded : nullptr;
}

const Library& library() { return *open_library(); }

}  // namespace zanur::pulse
