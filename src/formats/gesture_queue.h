// Parameter gestures from the editor thread on their way to the host's event
// queue, which only the processing or flushing thread may fill.
#pragma once

#include <cstdint>

#include "realtime/spsc_ring.h"

namespace zive::formats {

struct GestureEvent {
    enum class Kind : uint8_t { begin, value, end };
    Kind kind = Kind::value;
    uint32_t param_index = 0;
    double plain = 0.0;
};

// Producer: the editor's thread. Consumer: whichever thread runs process or
// flush (the host never runs those two at once). A full queue drops the
// event; 511 fit.
using GestureQueue = rt::SpscRing<GestureEvent, 512>;

}  // namespace zive::formats
