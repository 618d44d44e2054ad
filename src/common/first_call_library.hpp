// A shared library that a program links as usual but opens only when one of its functions is
// first called. The build generates a stub for each function the program calls
// (cmake/first_call_stubs.py): every stub jumps through an entry of a table that at first
// points at a binder, which opens the library, points every entry at its function and goes on
// into the one that was called. An idle program then neither maps the library nor runs its
// start-up code.
#pragma once

#include <cstddef>

namespace zanur {

// The generated description of one library; the layout is the generator's too.
struct FirstCallLibrary {
    const char* file_name;      // the soname, the name the dynamic loader searches for
    const char* const* names;   // the functions, in the order of `entries`
    void (**entries)();         // where each stub jumps
    std::size_t count;
    bool bound;                 // every entry points at its function
};

}  // namespace zanur

// Called by the stubs, with every argument register of the call saved: opens the library and
// fills its entries once. A library or function that cannot be had ends the program with the
// loader's reason, as a missing library would have at start.
extern "C" void zanur_bind_first_call(zanur::FirstCallLibrary* library);
