#include "demo_guitar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace zive::render {

namespace {

constexpr double pi = 3.14159265358979323846;

// Open strings of a guitar in standard tuning, low to high, in Hz.
constexpr std::array<double, 6> open_strings = {82.41, 110.00, 146.83, 196.00, 246.94, 329.63};

struct Chord {
    std::array<int, 6> frets;  // -1: string not played
};

// E, A, D, G major, then E again to close.
constexpr std::array<Chord, 5> progression = {{
    {{0, 2, 2, 1, 0, 0}},
    {{-1, 0, 2, 2, 2, 0}},
    {{-1, -1, 0, 2, 3, 2}},
    {{3, 2, 0, 0, 0, 3}},
    {{0, 2, 2, 1, 0, 0}},
}};

constexpr double chord_seconds = 1.2;
constexpr double last_ring_seconds = 2.0;
constexpr double strum_gap_seconds = 0.014;
constexpr double release_seconds = 0.03;
constexpr float peak_level = 0.5f;  // -6 dBFS, a hot pickup into the pedal

// Small linear-congruential source so the pluck noise is the same everywhere.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    double next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    }

private:
    uint32_t state_;
};

// One plucked string: a loop of one period, averaged and damped each pass
// (the string's losses), excited by a low-passed noise burst.
std::vector<double> pluck(size_t frames, double frequency, double sample_rate, double loudness, uint32_t seed) {
    std::vector<double> out(frames, 0.0);
    // The averaging in the loop adds half a sample to its delay.
    const double period = sample_rate / frequency - 0.5;
    const size_t length = static_cast<size_t>(period) + 2;
    std::vector<double> loop(length, 0.0);
    Noise noise(seed);
    double smooth = 0.0;
    for (double& v : loop) {
        smooth += 0.5 * (noise.next() - smooth);  // softer attack than white noise
        v = smooth;
    }
    double mean = 0.0;
    for (double v : loop) mean += v;
    mean /= static_cast<double>(length);
    for (double& v : loop) v -= mean;

    // Low strings ring longer than high ones, as on a real guitar.
    const double damping = 0.9965 - 0.0000045 * frequency;
    const double fraction = period - std::floor(period);
    const size_t release = static_cast<size_t>(release_seconds * sample_rate);
    size_t write = 0;
    double previous = 0.0;
    for (size_t n = 0; n < frames; ++n) {
        const size_t a = write;
        const size_t read = (write + length - static_cast<size_t>(period)) % length;
        const size_t read_next = (read + length - 1) % length;
        // Reading between two slots tunes the loop to the fractional period.
        const double delayed = loop[read] * (1.0 - fraction) + loop[read_next] * fraction;
        const double value = damping * 0.5 * (delayed + previous);
        previous = delayed;
        loop[a] = value;
        write = (write + 1) % length;
        double gain = loudness;
        if (frames - n < release) gain *= static_cast<double>(frames - n) / static_cast<double>(release);
        out[n] = value * gain;
    }
    return out;
}

}  // namespace

DemoSignal make_demo_guitar(int sample_rate) {
    DemoSignal demo;
    demo.sample_rate = sample_rate;
    demo.channels = 2;
    const double rate = sample_rate;
    const size_t chord_frames = static_cast<size_t>(chord_seconds * rate);
    const size_t frames = chord_frames * (progression.size() - 1) + static_cast<size_t>(last_ring_seconds * rate);
    std::vector<double> left(frames, 0.0), right(frames, 0.0);

    uint32_t seed = 12345;
    for (size_t c = 0; c < progression.size(); ++c) {
        const size_t chord_start = c * chord_frames;
        const size_t chord_stop = c + 1 < progression.size() ? chord_start + chord_frames : frames;
        int played = 0;
        for (size_t s = 0; s < open_strings.size(); ++s) {
            const int fret = progression[c].frets[s];
            if (fret < 0) continue;
            const double frequency = open_strings[s] * std::pow(2.0, fret / 12.0);
            const size_t start = chord_start + static_cast<size_t>(played * strum_gap_seconds * rate);
            ++played;
            // Strings spread a little across the stereo field, low left.
            const double pan = 0.5 + 0.12 * (static_cast<double>(s) - 2.5) / 2.5;
            const double loudness = 1.0 - 0.05 * static_cast<double>(s);
            const std::vector<double> note = pluck(chord_stop - start, frequency, rate, loudness, seed++);
            for (size_t n = 0; n < note.size(); ++n) {
                left[start + n] += note[n] * std::cos(pan * pi / 2.0);
                right[start + n] += note[n] * std::sin(pan * pi / 2.0);
            }
        }
    }

    double peak = 0.0;
    for (size_t n = 0; n < frames; ++n) peak = std::max({peak, std::abs(left[n]), std::abs(right[n])});
    const double scale = peak > 0.0 ? peak_level / peak : 0.0;
    demo.interleaved.resize(frames * 2);
    for (size_t n = 0; n < frames; ++n) {
        demo.interleaved[2 * n] = static_cast<float>(left[n] * scale);
        demo.interleaved[2 * n + 1] = static_cast<float>(right[n] * scale);
    }
    return demo;
}

}  // namespace zive::render
