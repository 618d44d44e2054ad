// A system library opened when the program first needs it rather than at its start, so that
// what an idle console never uses (sound, video encoders, the data channel's SCTP, Unicode case
// tables) stays out of its memory until a controller asks for it. The library stays loaded for
// the rest of the process once opened.
//
//   RuntimeLibrary library("libopus.so.0");   // the soname, given by the build
//   decltype(&opus_decode) decode = nullptr;
//   if (!library.bind(decode, ZANUR_SYMBOL_NAME(opus_decode))) return std::nullopt;  // absent
//   decode(...);
//
// The owner keeps its table of entries in a function-local static built once, the first time
// it is asked for, on whichever thread asks.
#pragma once

#include <string>

// The text of a function's name after macro expansion, the name to look up: some libraries
// version their names through macros (ICU's u_strToLower is u_strToLower_72).
#define ZANUR_SYMBOL_NAME(name) ZANUR_SYMBOL_NAME_TEXT(name)
#define ZANUR_SYMBOL_NAME_TEXT(name) #name

namespace zanur {

class RuntimeLibrary {
public:
    // Opens the library by its file name (the name the dynamic loader searches for).
    explicit RuntimeLibrary(const char* file_name);

    bool is_open() const { return handle_ != nullptr; }
    // Why opening or the last lookup failed.
    const std::string& error() const { return error_; }

    // Points `entry` at the library's function `name`; false, with `entry` null, when the
    // library is not open or lacks it.
    template <class Fn>
    bool bind(Fn*& entry, const char* name) {
        entry = reinterpret_cast<Fn*>(lookup(name));
        return entry != nullptr;
    }

private:
    void* lookup(const char* name);

    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace zanur
