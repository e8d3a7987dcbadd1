// What the window's status strip shows: the input mute and how the audio
// stands. Both systems' windows draw it; the program fills it in.
#pragma once

#include <string>

namespace zive::live {

struct WindowStatus {
    bool muted = true;
    std::string audio;     // "JACK 48000 Hz, 256 frames", or why there is no sound
    bool audio_ok = true;
    std::string engine;    // "zero latency" or "worker engine, 256 frames latency"
    friend bool operator==(const WindowStatus&, const WindowStatus&) = default;
};

}  // namespace zive::live
