// The two events the control handler sets and the supervisor waits on, as eventfds so that one
// poll waits for them and the child together. The stop event stays set once set; one wait
// consumes all the signals of the session-change event given before it.
#pragma once

#include "service/file_handle.hpp"

namespace zanur::service {

class Event {
public:
    enum class Reset { manual, automatic };
    explicit Event(Reset reset);
    bool valid() const { return fd_.valid(); }
    void set();
    int fd() const { return fd_.get(); }
    // Called after a wait saw the event: an automatic event becomes unset again.
    void consumed();
    // Whether it is set now, without consuming it.
    bool is_set() const;

private:
    FileHandle fd_;
    Reset reset_;
};

struct ServiceEvents {
    Event stop{Event::Reset::manual};
    Event session{Event::Reset::automatic};
};

}  // namespace zanur::service
