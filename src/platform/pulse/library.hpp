// PulseAudio's client libraries, opened the first time the host opens a sound device rather
// than at its start: an idle console holds none of them (nor the codecs and the D-Bus client
// they bring along).
#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

namespace zanur::pulse {

// Every PulseAudio function the host calls, one list for the table and its lookup.
#define ZANUR_PULSE_ENTRIES(X)                                                                            \
    X(pa_strerror)                                                                                        \
    X(pa_mainloop_new) X(pa_mainloop_free) X(pa_mainloop_get_api) X(pa_mainloop_iterate)                  \
    X(pa_mainloop_prepare) X(pa_mainloop_poll) X(pa_mainloop_dispatch)                                    \
    X(pa_context_new) X(pa_context_unref) X(pa_context_connect) X(pa_context_disconnect)                  \
    X(pa_context_get_state) X(pa_context_errno) X(pa_context_get_server_info)                             \
    X(pa_operation_get_state) X(pa_operation_cancel) X(pa_operation_unref)                                \
    X(pa_stream_new) X(pa_stream_unref) X(pa_stream_connect_record) X(pa_stream_disconnect)               \
    X(pa_stream_get_state) X(pa_stream_readable_size) X(pa_stream_peek) X(pa_stream_drop)

#define ZANUR_PULSE_SIMPLE_ENTRIES(X) X(pa_simple_new) X(pa_simple_write) X(pa_simple_free)

struct Library {
#define ZANUR_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
    ZANUR_PULSE_ENTRIES(ZANUR_PULSE_MEMBER)
    ZANUR_PULSE_SIMPLE_ENTRIES(ZANUR_PULSE_MEMBER)
#undef ZANUR_PULSE_MEMBER
};

// Opens the libraries on the first call (on whichever thread makes it); nullptr when they
// cannot be opened or lack an entry.
const Library* open_library();

// The entries, once open_library() has succeeded: every sound object is made after a
// connection, which opens them first.
const Library& library();

}  // namespace zanur::pulse
