#pragma once
// JavaScriptCore and its dependencies (GLib, ICU, ...) cost tens of
// milliseconds to map and relocate at every process start, which commands
// that never run a script (version, hook, cache path) would pay for
// nothing. The program therefore does not link the library: every engine
// function it calls is a small trampoline that jumps through a pointer
// filled in when the first engine is created.
#include "base/result.hpp"

namespace quillmere::engine {

// Loads JavaScriptCore once per process; later calls return the first
// outcome. Must succeed before any JavaScriptCore function is called.
[[nodiscard]] Status LoadJavaScriptCore();

}  // namespace quillmere::engine
