// Silence through both formats: the output flags (VST3 silence flags, CLAP
// constant mask) and CLAP's sleep, before any signal, during it, in the tail
// and after it, in both engines; and the host's input flags, which must not
// change a single output sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clap_harness.h"
#include "vst3_harness.h"

using namespace Steinberg;

namespace {

constexpr double rate = 48000.0;
constexpr uint32_t block = 256;
constexpr uint32_t max_block = 512;
constexpr uint32_t worker_latency = max_block;
// Garbage a host may leave in a channel it marks: never to be heard.
constexpr float garbage = 0.25f;

// ---- the program: silence, signal, a long silence, signal again, silence ----------------

struct Stretch {
    bool signal;
    uint32_t frames;  // whole blocks
};
const std::vector<Stretch> stretches = {{false, 2048}, {true, 9728}, {false, 14336}, {true, 4864}, {false, 14336}};

struct Program {
    std::vector<std::vector<float>> input;  // two channels
    std::vector<bool> silent_block;
    std::vector<size_t> signal_ends;  // frames where a signal stretch ends
    size_t first_signal = 0;
};

const Program& program()
{
    static const Program p = [] {
        Program made;
        size_t total = 0;
        for (const Stretch& s : stretches)
            total += s.frames;
        made.input = zive::harness::stereo_sine(static_cast<uint32_t>(total), rate);
        size_t at = 0;
        for (const Stretch& s : stretches) {
            if (!s.signal) {
                for (auto& channel : made.input)
                    std::fill(channel.begin() + static_cast<long>(at), channel.begin() + static_cast<long>(at + s.frames),
                              0.0f);
            } else {
                if (made.first_signal == 0)
                    made.first_signal = at;
                made.signal_ends.push_back(at + s.frames);
            }
            for (uint32_t b = 0; b < s.frames / block; ++b)
                made.silent_block.push_back(!s.signal);
            at += s.frames;
        }
        return made;
    }();
    return p;
}

enum class Engine { zero_latency, worker };

// What came out, block by block.
struct Played {
    std::vector<std::vector<float>> output;
    std::vector<uint64_t> flags;   // output silence flags or constant mask
    std::vector<bool> sleeping;    // CLAP: the block asked to sleep
    bool started = false;
};

// One block's input as the host hands it: a silent block the host marks
// gets garbage where the format says it is not to be read.
void fill_block(std::vector<float>& dst, const std::vector<float>& src, size_t at, bool marked, bool clap)
{
    dst.assign(src.begin() + static_cast<long>(at), src.begin() + static_cast<long>(at + block));
    if (marked)
        std::fill(dst.begin() + (clap ? 1 : 0), dst.end(), garbage);
}

// One block of the program as the host hands it: a silent block the host
// marks gets garbage where the format says it is not to be read, and the
// output starts as a value the plug-in must overwrite.
zive::harness::HostBlock host_block(size_t at, bool marked, bool clap)
{
    zive::harness::HostBlock one;
    one.input.resize(2);
    one.output.assign(2, std::vector<float>(block, -1.0f));
    for (size_t c = 0; c < 2; ++c)
        fill_block(one.input[c], program().input[c], at, marked, clap);
    one.input_silence = marked ? 3u : 0u;
    one.playing = false;
    return one;
}

void keep(Played& run, const zive::harness::HostBlock& played, size_t at)
{
    for (size_t c = 0; c < 2; ++c)
        std::copy(played.output[c].begin(), played.output[c].end(), run.output[c].begin() + static_cast<long>(at));
}

// ---- CLAP --------------------------------------------------------------------------------

Played run_clap(Engine engine, bool bypass, bool mark_inputs)
{
    Played run;
    // A host that offers the plug-in nothing.
    zive::harness::ClapHost host("zive silence host");
    zive::harness::ClapInstance plugin(
        zive::harness::clap_module(zive::harness::module_path("ZIVE_TEST_CLAP_MODULE", ZIVE_TEST_CLAP_PATH)), host);
    if (!plugin.plugin || !plugin.params || !plugin.render ||
        !plugin.activate({rate, max_block, engine == Engine::zero_latency}))
        return run;
    run.started = true;
    zive::harness::InEvents first;
    if (bypass)
        first.add(plugin.id_of("Bypass"), 1.0);
    const Program& p = program();
    const size_t total = p.input[0].size();
    run.output.assign(2, std::vector<float>(total));
    for (size_t at = 0, b = 0; at < total; at += block, ++b) {
        zive::harness::HostBlock one = host_block(at, mark_inputs && p.silent_block[b], true);
        const clap_process_status status =
            plugin.process(one, static_cast<int64_t>(at), b == 0 ? &first : nullptr);
        EXPECT_NE(status, CLAP_PROCESS_ERROR);
        run.flags.push_back(one.output_silence);
        run.sleeping.push_back(status == CLAP_PROCESS_SLEEP);
        keep(run, one, at);
    }
    plugin.deactivate();
    return run;
}

// ---- VST3 --------------------------------------------------------------------------------

Played run_vst3(Engine engine, bool bypass, bool mark_inputs)
{
    Played run;
    zive::harness::HostApplication app(u"zive silence host", false);
    zive::harness::Vst3Instance plugin(
        zive::harness::vst3_module(zive::harness::module_path("ZIVE_TEST_VST3_MODULE", ZIVE_TEST_VST3_PATH)), app);
    const int32 mode = engine == Engine::zero_latency ? Vst::kOffline : Vst::kRealtime;
    if (!plugin.ok() || !plugin.activate({rate, static_cast<int32>(max_block), mode}))
        return run;
    run.started = true;
    zive::harness::ParameterChanges first;
    if (bypass)
        first.add(plugin.id_of(u"Bypass"), 1.0);
    const Program& p = program();
    const size_t total = p.input[0].size();
    run.output.assign(2, std::vector<float>(total));
    for (size_t at = 0, b = 0; at < total; at += block, ++b) {
        zive::harness::HostBlock one = host_block(at, mark_inputs && p.silent_block[b], false);
        one.output_silence = 3;  // a stale value the plug-in must overwrite
        EXPECT_EQ(plugin.process(one, mode, static_cast<Vst::TSamples>(at), b == 0 ? &first : nullptr), kResultOk);
        run.flags.push_back(one.output_silence);
        run.sleeping.push_back(false);
        keep(run, one, at);
    }
    plugin.deactivate();
    return run;
}

// ---- the checks ------------------------------------------------------------------------

struct Case {
    const char* name;
    bool clap;
    Engine engine;
    bool bypass;  // the output is the dry path alone, which falls to exactly zero
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const std::vector<Case> cases = {
    {"clap_zero_latency_bypassed", true, Engine::zero_latency, true},
    {"clap_worker_bypassed", true, Engine::worker, true},
    {"clap_zero_latency_circuit", true, Engine::zero_latency, false},
    {"clap_worker_circuit", true, Engine::worker, false},
    {"vst3_zero_latency_bypassed", false, Engine::zero_latency, true},
    {"vst3_worker_bypassed", false, Engine::worker, true},
    {"vst3_zero_latency_circuit", false, Engine::zero_latency, false},
    {"vst3_worker_circuit", false, Engine::worker, false},
};

Played run_case(const Case& c, bool mark_inputs)
{
    return c.clap ? run_clap(c.engine, c.bypass, mark_inputs) : run_vst3(c.engine, c.bypass, mark_inputs);
}

bool zero(const Played& run, int channel, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (run.output[static_cast<size_t>(channel)][i] != 0.0f)
            return false;
    return true;
}

uint64_t zero_channels(const Played& run, size_t b)
{
    uint64_t mask = 0;
    for (int c = 0; c < 2; ++c)
        if (zero(run, c, b * block, (b + 1) * block))
            mask |= uint64_t{1} << c;
    return mask;
}

class Silence : public ::testing::TestWithParam<Case> {};

// Flags are set exactly where the output is zero; a plug-in that sleeps has
// nothing more to play until the input comes back.
TEST_P(Silence, FlagsAndSleepTellTheTruth)
{
    const Case& c = GetParam();
    const Played run = run_case(c, false);
    ASSERT_TRUE(run.started);
    const Program& p = program();
    const size_t blocks = run.flags.size();
    ASSERT_EQ(blocks, p.silent_block.size());
    for (size_t b = 0; b < blocks; ++b) {
        EXPECT_EQ(run.flags[b], zero_channels(run, b)) << "block " << b;
        if (run.sleeping[b]) {
            EXPECT_TRUE(p.silent_block[b]) << "block " << b;
            size_t until = b;
            while (until < blocks && p.silent_block[until])
                ++until;
            EXPECT_TRUE(zero(run, 0, b * block, until * block) && zero(run, 1, b * block, until * block))
                << "slept at block " << b << " with audio still to come";
        }
    }
}

// Where each phase stands: before any signal, during it, in the tail (the
// latency and the ringing still play) and after it.
TEST_P(Silence, EachPhaseOfTheStream)
{
    const Case& c = GetParam();
    const Played run = run_case(c, false);
    ASSERT_TRUE(run.started);
    if (c.engine == Engine::worker && zive::harness::worker_may_fall_behind)
        GTEST_SKIP() << "a sanitized worker may be bridged, which silences some of the tail";
    const Program& p = program();
    const size_t latency = c.engine == Engine::worker ? worker_latency : 0;
    const size_t first_signal_block = p.first_signal / block;

    // Before any signal: the worker's latency is silent but not yet at rest.
    for (size_t b = 0; b < latency / block; ++b) {
        EXPECT_EQ(run.flags[b], 3u) << "block " << b;
        EXPECT_FALSE(run.sleeping[b]) << "block " << b;
    }
    if (c.bypass) {
        EXPECT_EQ(run.flags[first_signal_block - 1], 3u);
        if (c.clap) {
            EXPECT_TRUE(run.sleeping[first_signal_block - 1]);
        }
    }

    for (const size_t end : p.signal_ends) {
        // During the signal, as it comes out.
        const size_t playing = (end - block + latency) / block;
        EXPECT_EQ(run.flags[playing], 0u) << "block " << playing;
        EXPECT_FALSE(run.sleeping[playing]) << "block " << playing;
        // The input has stopped; the latency and the circuit's ringing have not.
        for (size_t b = end / block; b <= (end + latency) / block; ++b) {
            EXPECT_EQ(run.flags[b], 0u) << "tail block " << b;
            EXPECT_FALSE(run.sleeping[b]) << "tail block " << b;
        }
        // After the tail: the stretch's last silent block.
        size_t last = end / block;
        while (last + 1 < p.silent_block.size() && p.silent_block[last + 1])
            ++last;
        if (c.bypass) {
            EXPECT_EQ(run.flags[last], 3u) << "block " << last;
            if (c.clap) {
                EXPECT_TRUE(run.sleeping[last]) << "block " << last;
            }
        } else {
            // The circuit comes to rest a hair off zero, never exactly on it.
            EXPECT_EQ(run.flags[last], 0u) << "block " << last;
            EXPECT_FALSE(run.sleeping[last]) << "block " << last;
        }
    }
}

// The host's input flags save reading the input but change no sample, even
// with garbage where the flags say nothing is to be read.
TEST_P(Silence, InputFlagsChangeNoSample)
{
    const Case& c = GetParam();
    const Played plain = run_case(c, false);
    const Played marked = run_case(c, true);
    ASSERT_TRUE(plain.started && marked.started);
    if (c.engine == Engine::worker && zive::harness::worker_may_fall_behind)
        GTEST_SKIP() << "a sanitized worker may be bridged in either run";
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(zive::harness::first_difference_delayed(marked.output[static_cast<size_t>(ch)],
                                                          plain.output[static_cast<size_t>(ch)], 0),
                  SIZE_MAX)
            << "channel " << ch;
    EXPECT_EQ(marked.flags, plain.flags);
    EXPECT_EQ(marked.sleeping, plain.sleeping);
}

INSTANTIATE_TEST_SUITE_P(BothFormatsBothEngines, Silence, ::testing::ValuesIn(cases), case_name);

}  // namespace
