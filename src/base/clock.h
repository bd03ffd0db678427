// The monotonic clock used for every deadline and timing in the system.
#ifndef KESTRUNE_BASE_CLOCK_H_
#define KESTRUNE_BASE_CLOCK_H_

#include <chrono>

namespace kestrune {

using MonotonicClock = std::chrono::steady_clock;
using MonotonicInstant = MonotonicClock::time_point;

}  // namespace kestrune

#endif  // KESTRUNE_BASE_CLOCK_H_
