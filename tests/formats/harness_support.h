// What both host harnesses need: loading the module the way a host does,
// settings isolated from the user's, and a test signal with its measures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/resource.h>
#endif

namespace zive::harness {

class Module {
public:
    explicit Module(const std::string& path)
    {
#ifdef _WIN32
        std::string native = path;
        // Under Wine the build tree is reached through drive Z:.
        if (!native.empty() && native[0] == '/')
            native = "Z:" + native;
        for (char& c : native)
            if (c == '/')
                c = '\\';
        handle_ = LoadLibraryA(native.c_str());
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~Module()
    {
#ifdef _WIN32
        if (handle_)
            FreeLibrary(static_cast<HMODULE>(handle_));
#else
        if (handle_)
            dlclose(handle_);
#endif
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const
    {
        if (!handle_)
            return nullptr;
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        return dlsym(handle_, name);
#endif
    }

private:
    void* handle_ = nullptr;
};

// The module a harness loads: the one this build made, or the one the
// environment variable names (an installed copy, as the package tests load).
inline std::string module_path(const char* variable, const char* built)
{
    const char* named = std::getenv(variable);
    return named && *named ? std::string(named) : std::string(built);
}

// Points the settings folder at an empty one of this run, removed at exit,
// so the plug-in starts from its documented defaults whatever the machine's
// user saved.
inline void isolate_settings()
{
    struct Folder {
        std::filesystem::path path;
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Folder folder;
    if (!folder.path.empty())
        return;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder.path = std::filesystem::temp_directory_path() / ("zive-formats-" + std::to_string(stamp));
    std::filesystem::create_directories(folder.path);
#ifdef _WIN32
    _putenv_s("APPDATA", folder.path.string().c_str());
    _putenv_s("HOME", folder.path.string().c_str());
#else
    setenv("HOME", folder.path.c_str(), 1);
    unsetenv("APPDATA");
#endif
}

// A sine at a level a guitar signal reaches: 0.5 full scale at 220 Hz.
inline std::vector<float> sine(uint32_t frames, double rate, double frequency = 220.0, double amplitude = 0.5)
{
    std::vector<float> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979323846 * frequency * i / rate));
    return out;
}

// Two sines a fifth apart, one a channel, so a swapped channel shows.
inline std::vector<std::vector<float>> stereo_sine(uint32_t frames, double rate)
{
    return {sine(frames, rate, 220.0), sine(frames, rate, 330.0)};
}

// The state document with its live-mode setting changed to live.
inline std::string with_live_mode(std::string document, bool live)
{
    const std::string from = live ? "\"live-mode\":\"false\"" : "\"live-mode\":\"true\"";
    const std::string to = live ? "\"live-mode\":\"true\"" : "\"live-mode\":\"false\"";
    const size_t at = document.find(from);
    if (at != std::string::npos)
        document.replace(at, from.size(), to);
    return document;
}

inline bool all_finite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v))
            return false;
    return true;
}

inline double rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    if (from >= to)
        return 0.0;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

inline double max_abs_difference(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    double worst = 0.0;
    for (size_t i = from; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

// How a host runs the plug-in, in terms both formats can say (CLAP has no
// prefetch processing).
enum class Processing { realtime, prefetch, offline };

struct Setup {
    double rate;
    uint32_t max_block;
    Processing processing;
};

// The latency a host is told, and that the tail then follows, by setup and
// zero-latency setting.
struct LatencyCase {
    Setup setup;
    bool live;
    uint32_t latency;
};

// Latency cases every format runs: at least one 64-frame sub-block, else the
// maximum block; nothing in zero-latency mode or offline.
inline const std::vector<LatencyCase> latency_cases = {
    {{44100.0, 32, Processing::realtime}, false, 64},    {{48000.0, 512, Processing::realtime}, false, 512},
    {{96000.0, 4096, Processing::realtime}, false, 4096}, {{48000.0, 512, Processing::realtime}, true, 0},
    {{44100.0, 32, Processing::offline}, false, 0},      {{96000.0, 4096, Processing::offline}, false, 0},
};

struct BlockCase {
    Setup setup;
    uint32_t block;  // 0: random sizes up to the maximum
};

// Host block sizes every format runs.
inline const std::vector<BlockCase> block_cases = {
    {{48000.0, 4096, Processing::realtime}, 1},    {{48000.0, 4096, Processing::realtime}, 64},
    {{96000.0, 4096, Processing::realtime}, 4096}, {{48000.0, 4096, Processing::realtime}, 0},
    {{44100.0, 32, Processing::realtime}, 0},      {{96000.0, 4096, Processing::offline}, 0},
};

// The shared cases followed by one format's own.
template <class Case>
std::vector<Case> cases_and(std::vector<Case> shared, const std::vector<Case>& own)
{
    shared.insert(shared.end(), own.begin(), own.end());
    return shared;
}

// Block sizes for one run: a fixed size, or (fixed == 0) sizes drawn from a
// fixed-seed generator between 1 and max_block.
class BlockSizes {
public:
    BlockSizes(uint32_t fixed, uint32_t max_block) : fixed_(fixed), max_(max_block) {}
    uint32_t next()
    {
        if (fixed_ != 0)
            return fixed_;
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return 1 + static_cast<uint32_t>((state_ >> 33) % max_);
    }

private:
    uint32_t fixed_;
    uint32_t max_;
    uint64_t state_ = 0x5EEDu;
};

// Audio a faster-than-real-time render test plays; shorter under the
// sanitizers, whose worker runs many times slower and on a loaded machine
// may need longer than the wait's bound for one block (the engine then
// bridges, as specified), so only native builds are held to the render.
#if defined(ZIVE_SANITIZED)
inline constexpr double fast_render_seconds = 2.0;
inline constexpr bool worker_may_fall_behind = true;
#else
inline constexpr double fast_render_seconds = 10.0;
inline constexpr bool worker_may_fall_behind = false;
#endif

// Renders a host makes back to back without saying it renders, each of
// which must be the offline render delayed by the latency from its first
// frame: every block size from one frame up, under a large announced
// maximum (small blocks then make many jobs per latency) and under their own.
struct BackToBackCase {
    double rate;
    uint32_t max_block;
    uint32_t block;
};

inline std::vector<BackToBackCase> back_to_back_cases()
{
    std::vector<BackToBackCase> cases;
    for (const double rate : {44100.0, 96000.0}) {
        for (const uint32_t block : {1u, 8u, 32u, 64u, 100u, 512u, 4096u})
            cases.push_back({rate, 4096, block});
        for (const uint32_t block : {1u, 32u, 100u, 512u})
            cases.push_back({rate, block, block});
    }
    return cases;
}

inline std::string back_to_back_name(const BackToBackCase& c)
{
    return std::to_string(static_cast<int>(c.rate)) + "_max" + std::to_string(c.max_block) + "_block" +
           std::to_string(c.block);
}

// The fault these renders catch came and went between runs: each is made
// several times.
#if defined(ZIVE_SANITIZED)
inline constexpr double back_to_back_seconds = 0.5;
inline constexpr int back_to_back_runs = 1;
#else
inline constexpr double back_to_back_seconds = 1.0;
inline constexpr int back_to_back_runs = 3;
#endif

// The first frame at or after `from` where `out` is not `reference` delayed
// by `latency` (zeros before it); SIZE_MAX when there is none.
inline size_t first_difference_delayed(const std::vector<float>& out, const std::vector<float>& reference,
                                       size_t latency, size_t from = 0)
{
    for (size_t i = from; i < out.size(); ++i) {
        const float expected = i < latency ? 0.0f : reference[i - latency];
        if (out[i] != expected)
            return i;
    }
    return SIZE_MAX;
}

// One block as a host hands it to either format: separate input and output
// buffers, one vector a channel, all of one length.
struct HostBlock {
    std::vector<std::vector<float>> input;
    // What the plug-in writes over; what it holds before stays where the
    // plug-in writes nothing.
    std::vector<std::vector<float>> output;
    uint64_t input_silence = 0;   // the host's flags on the input, a bit a channel
    uint64_t output_silence = 0;  // in: a stale value the plug-in must replace; out: the plug-in's flags
    bool playing = true;          // with a transport (CLAP) or process context (VST3) that says the host plays
};

// Process calls in which the calling thread slept: blocked on a lock, a
// wait or a sleep, which a call that keeps the realtime rule never does. A
// call that brought a page in from disk slept for the system, not for the
// plug-in, and is not counted. These are counts the system keeps per
// thread, whatever the machine's load; where it keeps none (Windows),
// counted() is false.
class ThreadSleeps {
public:
    void before_call() { start_ = now(); }
    void after_call()
    {
        const Counts end = now();
        if (end.sleeps > start_.sleeps && end.disk_faults == start_.disk_faults && calls_ >= calls_exempt)
            ++sleeping_calls;
        ++calls_;
    }
    static constexpr bool counted()
    {
#ifdef _WIN32
        return false;
#else
        return true;
#endif
    }
    uint64_t sleeping_calls = 0;
    // Calls at the start not counted: until the plug-in has seen the host
    // keep real time (a window of 50 ms), it may wait for a late worker for
    // the worker's normal turnaround.
    uint64_t calls_exempt = 10;

private:
    uint64_t calls_ = 0;
    struct Counts {
        uint64_t sleeps = 0;
        uint64_t disk_faults = 0;
    };
    static Counts now()
    {
#ifdef _WIN32
        return {};
#else
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {static_cast<uint64_t>(usage.ru_nvcsw), static_cast<uint64_t>(usage.ru_majflt)};
#endif
    }
    Counts start_;
};

// A host that plays in real time, as an audio device drives it: each block
// is handed over when its audio is due. A block found late goes at once and
// the schedule moves with it, as a device that missed a period drops the
// lost time instead of catching up in a burst, so however loaded the
// machine, the host never runs ahead of the clock. Counts the process calls
// that slept.
class RealTimePacer {
public:
    explicit RealTimePacer(double rate) : rate_(rate), start_(std::chrono::steady_clock::now()) {}
    // Sleeps until the block starting at frame `done` is due.
    void before_block(size_t done)
    {
        const auto due = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(static_cast<double>(done) / rate_));
        const auto now = std::chrono::steady_clock::now();
        if (now < due)
            std::this_thread::sleep_until(due);
        else
            start_ += now - due;
        sleeps.before_call();
    }
    void after_block() { sleeps.after_call(); }
    ThreadSleeps sleeps;

private:
    double rate_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace zive::harness
