// A private Xorg server on the dummy video driver, for what Xvfb cannot do: its one monitor
// offers several modes (RandR can switch them), 1920x1080 at 60 Hz being the preferred one.
#pragma once

#include "scratch_dir_support.hpp"

#include <ostream>
#include <string>

namespace zanur::ptest {

class XorgDummy {
public:
    // Fails the test (and leaves `ok()` false) when the server does not come up within 15 s.
    XorgDummy();
    ~XorgDummy();
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    // The name of the monitor's output.
    static constexpr const char* OUTPUT = "DUMMY0";

private:
    ScratchDir dir_;
    int pid_ = -1;
    std::string display_;
};

// The current mode of the output as xrandr reports it: its size ("1280x720", without the
// name's suffix) and rate ("60.00").
struct XrandrCurrent {
    std::string size;
    std::string rate;
    friend bool operator==(const XrandrCurrent&, const XrandrCurrent&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const XrandrCurrent& c) { return os << c.size << "@" << c.rate; }
XrandrCurrent xrandr_current(const std::string& display);

}  // namespace zanur::ptest
