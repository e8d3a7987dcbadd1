// Automation inside a block through both formats: CLAP parameter events at
// their times and VST3 queues as curves through the block give the same
// render at host blocks of 32 to 4096 frames, bit for bit, in both engines
// (the worker's delayed by its latency), and leave the host reading the
// automation's last values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "clap_harness.h"
#include "vst3_harness.h"

using namespace Steinberg;

namespace {

constexpr double rate = 48000.0;
constexpr uint32_t max_block = 4096;
constexpr size_t length = 16384;

// Sanitized builds run the circuit several times slower: fewer sizes there.
#if defined(ZIVE_SANITIZED)
const std::vector<uint32_t> block_sizes = {32, 100, 4096};
#else
const std::vector<uint32_t> block_sizes = {32, 64, 100, 512, 4096};
#endif

using Output = std::vector<std::vector<float>>;

// FNV-1a over the samples' bits of both channels, from `from` for `count`
// frames.
uint64_t hash(const Output& out, size_t from, size_t count)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = from; i < from + count; ++i)
        for (const auto& channel : out) {
            uint32_t bits = 0;
            std::memcpy(&bits, &channel[i], sizeof bits);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xFFu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

const Output& input()
{
    static const Output in = zive::harness::stereo_sine(static_cast<uint32_t>(length), rate);
    return in;
}

// ---- CLAP: events at frames of the stream, several per grid step in places ------------------

struct Event {
    uint32_t frame;
    const char* name;
    double plain;
};
std::vector<Event> clap_events()
{
    std::vector<Event> out = {{1000, "Distortion", 0.9}, {3001, "Distortion", 0.2}, {3010, "Filter", 0.8},
                              {5000, "Input Gain", 6.0},  {6144, "Dry / Wet", 0.5},  {7000, "Bypass", 1.0},
                              {7100, "Bypass", 0.0},      {9000, "Distortion", 0.7}, {12000, "Input Gain", -3.0}};
    for (uint32_t f = 10000; f < 11000; f += 37)
        out.push_back({f, "Volume", 0.3 + 0.4 * static_cast<double>(f % 100) / 100.0});
    std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    return out;
}

Output clap_render(uint32_t block, bool offline, bool automated, uint32_t* latency = nullptr,
                   std::vector<std::pair<std::string, double>>* read_back = nullptr)
{
    zive::harness::ClapHost host("zive automation host");
    zive::harness::ClapInstance plugin(
        zive::harness::clap_module(zive::harness::module_path("ZIVE_TEST_CLAP_MODULE", ZIVE_TEST_CLAP_PATH)), host);
    if (!plugin.plugin || !plugin.activate({rate, max_block, offline})) {
        ADD_FAILURE() << "the CLAP plug-in did not start";
        return {};
    }
    zive::harness::InEvents events;
    if (automated)
        for (const Event& e : clap_events())
            events.add(plugin.id_of(e.name), e.plain, e.frame);
    const Output out = plugin.run(input(), zive::harness::BlockSizes(block, max_block), &events);
    if (latency)
        *latency = plugin.reported_latency();
    if (read_back)
        for (const char* name : {"Distortion", "Filter", "Volume", "Dry / Wet", "Input Gain", "Bypass"})
            read_back->emplace_back(name, plugin.value(name));
    plugin.deactivate();
    return out;
}

// ---- VST3: curves through normalised values -------------------------------------------------

// Straight lines between breakpoints at whole frames with slopes of 2^-n
// per frame: every frame's value is exact, so the curve is the same
// whichever of its points a host sends.
struct Breakpoint {
    int64_t frame;
    double value;
};
struct Lane {
    const char* name;
    std::vector<Breakpoint> points;
};
const std::vector<Lane>& lanes()
{
    static const std::vector<Lane> l = {
        {"Distortion", {{0, 0.25}, {2048, 0.25}, {10240, 0.5}, {12288, 0.5}, {12289, 0.125}, {14337, 0.1875}}},
        {"Input Gain", {{0, 0.5}, {4000, 0.5}, {8096, 0.5625}, {8097, 0.375}}},
    };
    return l;
}

double lane_at(const Lane& lane, int64_t frame)
{
    const auto& p = lane.points;
    if (frame <= p.front().frame)
        return p.front().value;
    for (size_t k = 1; k < p.size(); ++k)
        if (frame <= p[k].frame)
            return p[k - 1].value + (p[k].value - p[k - 1].value) * static_cast<double>(frame - p[k - 1].frame) /
                                        static_cast<double>(p[k].frame - p[k - 1].frame);
    return p.back().value;
}

Output vst3_render(uint32_t block, int32 mode, bool automated, uint32_t* latency = nullptr,
                   std::vector<std::pair<std::string, double>>* read_back = nullptr)
{
    zive::harness::HostApplication app(u"zive automation host", false);
    zive::harness::Vst3Instance plugin(
        zive::harness::vst3_module(zive::harness::module_path("ZIVE_TEST_VST3_MODULE", ZIVE_TEST_VST3_PATH)), app);
    if (!plugin.ok()) {
        ADD_FAILURE() << "the VST3 plug-in did not start";
        return {};
    }
    // The lanes' first values, as a project's state sets them before playing.
    for (const Lane& lane : lanes())
        plugin.controller->setParamNormalized(plugin.id_of(std::string(lane.name)), lane.points.front().value);
    if (!plugin.activate({rate, static_cast<int32>(max_block), mode})) {
        ADD_FAILURE() << "the VST3 plug-in did not activate";
        return {};
    }
    // The processor takes the first values with the first block, as hosts
    // send a project's values.
    Output out(2, std::vector<float>(length));
    zive::harness::HostBlock one;
    zive::harness::ParameterChanges changes;
    for (size_t start = 0; start < length; start += block) {
        const auto frames = static_cast<int32>(std::min<size_t>(block, length - start));
        one.input = {std::vector<float>(input()[0].begin() + static_cast<long>(start),
                                        input()[0].begin() + static_cast<long>(start) + frames),
                     std::vector<float>(input()[1].begin() + static_cast<long>(start),
                                        input()[1].begin() + static_cast<long>(start) + frames)};
        changes.clear();
        if (start == 0)
            for (const Lane& lane : lanes())
                changes.add(plugin.id_of(std::string(lane.name)), lane.points.front().value, 0);
        if (automated) {
            // As a host sends a curve: its breakpoints inside the block and
            // its value at the block's last frame.
            const auto first_frame = static_cast<int64_t>(start);
            const int64_t last = first_frame + frames - 1;
            for (const Lane& lane : lanes()) {
                const Vst::ParamID id = plugin.id_of(std::string(lane.name));
                for (const Breakpoint& b : lane.points)
                    if (b.frame >= first_frame && b.frame < last)
                        changes.add(id, b.value, static_cast<int32>(b.frame - first_frame));
                changes.add(id, lane_at(lane, last), frames - 1);
            }
        }
        EXPECT_EQ(plugin.process(one, mode, static_cast<Vst::TSamples>(start), &changes), kResultOk);
        for (size_t c = 0; c < 2; ++c)
            std::copy(one.output[c].begin(), one.output[c].end(), out[c].begin() + static_cast<long>(start));
    }
    if (latency)
        *latency = plugin.reported_latency();
    if (read_back)
        for (const Lane& lane : lanes())
            read_back->emplace_back(lane.name, plugin.controller->getParamNormalized(plugin.id_of(std::string(lane.name))));
    plugin.deactivate();
    return out;
}

// ---- the table -------------------------------------------------------------------------------

enum class Format { clap, vst3 };
struct Case {
    const char* name;
    Format format;
    bool worker;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Output render(const Case& c, uint32_t block, bool automated, uint32_t* latency = nullptr,
              std::vector<std::pair<std::string, double>>* read_back = nullptr)
{
    if (c.format == Format::clap)
        return clap_render(block, !c.worker, automated, latency, read_back);
    return vst3_render(block, c.worker ? Vst::kRealtime : Vst::kOffline, automated, latency, read_back);
}

class Automation : public ::testing::TestWithParam<Case> {};

TEST_P(Automation, TheSameRenderAtEveryBlockSize)
{
    const Case c = GetParam();
    // The zero-latency engine in blocks of the whole maximum.
    const Case offline{c.name, c.format, false};
    const Output reference = render(offline, max_block, true);
    ASSERT_EQ(reference.size(), 2u);
    ASSERT_NE(hash(reference, 0, length), hash(render(offline, max_block, false), 0, length))
        << "the automation is not heard";

    for (const uint32_t block : block_sizes) {
        SCOPED_TRACE("block " + std::to_string(block));
        uint32_t latency = 0;
        std::vector<std::pair<std::string, double>> read_back;
        const Output out = render(c, block, true, &latency, &read_back);
        ASSERT_EQ(out.size(), 2u);
        ASSERT_EQ(latency, c.worker ? max_block : 0u);
        // The host reads the automation's last values.
        ASSERT_FALSE(read_back.empty());
        for (const auto& [name, value] : read_back) {
            double last = -1.0;
            if (c.format == Format::clap) {
                for (const Event& e : clap_events())
                    if (name == e.name)
                        last = e.plain;
            } else {
                for (const Lane& lane : lanes())
                    if (name == lane.name)
                        last = lane.points.back().value;
            }
            EXPECT_NEAR(value, last, 1e-6) << name;
        }
        if (c.worker && zive::harness::worker_may_fall_behind)
            continue;
        EXPECT_EQ(hash(out, latency, length - latency), hash(reference, 0, length - latency))
            << "first difference at frame "
            << zive::harness::first_difference_delayed(out[0], reference[0], latency);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Automation,
                         ::testing::Values(Case{"clap_zero_latency", Format::clap, false},
                                           Case{"clap_worker", Format::clap, true},
                                           Case{"vst3_zero_latency", Format::vst3, false},
                                           Case{"vst3_worker", Format::vst3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
