// The order in which the run-time and the framework start, side by side: a
// GCC init_priority each, lower first, where 101 to 65535 are the program's
// and every static object without one comes after them all (the program's
// own, the tests' fixtures). Each unit's objects end in the reverse order.
#pragma once

namespace startup_order {

// The region's start-up: its thread-local slot and, on i386, the x87 state
// foreign code starts in. First, so that every static object after it, any
// of which may run a region, finds both in place.
inline constexpr int kRegion = 150;

// The texts the run-time reads from its string table once (messages.h):
// a fault's message must not need the loader or the heap when it is made.
inline constexpr int kStartupTexts = 200;

// The C++ run-time's per-thread exception state, made by one throw and
// catch: after the texts, ahead of the program's own objects, so that a
// library that takes every TLS index cannot starve the first throw.
inline constexpr int kExceptions = 210;

// The framework's application object: after the run-time, whose texts it
// may show, and ended before it.
inline constexpr int kForms = 300;

static_assert(kRegion < kStartupTexts && kStartupTexts < kExceptions && kExceptions < kForms,
              "each unit starts after what it stands on");

}  // namespace startup_order
