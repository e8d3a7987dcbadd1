// zive-render's answers are right: finite output for any finite input and
// a summary that says what came in, silence at volume 0, a cut-off file
// refused, the container OUTPUT's name asks for, a summary never cut,
// progress for an input of unknown length, and the frames the worker
// delivered late counted honestly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "render_harness.h"

namespace {

using namespace render_test;

std::string db_text(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak));
    return text;
}

size_t non_finite(const std::vector<float>& v) {
    return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](float x) { return !std::isfinite(x); }));
}

// A stereo sine of 0.4 whose left channel holds `count` samples in a row
// taken from `values` in turn.
std::vector<float> sine_with(int count, const std::vector<float>& values) {
    std::vector<float> x = sine(2, 48000, 0.3);
    for (int k = 0; k < count; ++k) x[static_cast<size_t>(2 * (4000 + k))] = values[static_cast<size_t>(k) % values.size()];
    return x;
}

struct Case {
    const char* name;
    // Makes the input in the folder and gives the arguments.
    std::function<std::vector<std::string>(const Folder&)> prepare;
    int status;
    std::vector<std::string> says;  // in stdout when it succeeds, in stderr when not
    std::function<void(const Folder&, const Outcome&)> check = [](const Folder&, const Outcome&) {};
};

void expect_all_finite(const Folder& f, const Outcome&) {
    const Sound out = read_sound(f / "out.wav");
    EXPECT_EQ(out.samples.size(), sine(2, 48000, 0.3).size());
    EXPECT_EQ(non_finite(out.samples), 0u);
    EXPECT_LT(peak(out.samples), 2000.0f);
}

// A sound file of the kind given, cut off after a share of its bytes.
void write_cut_short(const fs::path& path, int format, double seconds, double share) {
    write_sound(path, format, 2, 48000, seconds);
    fs::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(path)) * share));
}

TEST(RenderAnswers, AreRight) {
    const float largest = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto in_out = [](const Folder& f) {
        return std::vector<std::string>{(f / "in.wav").string(), (f / "out.wav").string()};
    };
    const Case cases[] = {
        {"ten samples of the largest float",
         [&](const Folder& f) {
             write_samples(f / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, sine_with(10, {largest}));
             return in_out(f);
         },
         0, {"peak in " + db_text(largest) + ","}, expect_all_finite},
        {"the same bypassed",
         [&](const Folder& f) {
             write_samples(f / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, sine_with(10, {largest}));
             auto args = in_out(f);
             args.push_back("--bypass");
             return args;
         },
         0, {"peak in " + db_text(largest) + ","}, expect_all_finite},
        {"twelve non-finite samples",
         [&](const Folder& f) {
             write_samples(f / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, sine_with(12, {nan, inf, -inf}));
             return in_out(f);
         },
         0, {"12 non-finite input samples taken as silence", "peak in " + db_text(0.4) + ","},
         [](const Folder& f, const Outcome& o) {
             expect_all_finite(f, o);
             EXPECT_EQ(o.out.find("non-finite output"), std::string::npos) << o.out;
         }},
        {"--volume 0 on an input that starts with signal",
         [&](const Folder& f) {
             write_samples(f / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, sine(2, 48000, 0.3));
             auto args = in_out(f);
             for (const char* a : {"--preset", "Classic Rat", "--volume", "0"}) args.push_back(a);
             return args;
         },
         0, {},
         [](const Folder& f, const Outcome&) {
             // "-inf dB": nothing to hear from the first frame on.
             EXPECT_LT(peak(read_sound(f / "out.wav").samples), 1e-3f);
         }},
        {"an MP3 cut short",
         [](const Folder& f) {
             write_cut_short(f / "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1.0, 0.5);
             return std::vector<std::string>{(f / "in.mp3").string(), (f / "out.wav").string()};
         },
         2, {"ends after", " of 48000 frames", "cut short"}},
        {"an Ogg Vorbis file cut short",
         [](const Folder& f) {
             // Cut where libsndfile still opens it, as it does not open one
             // cut within its first pages at all.
             write_cut_short(f / "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 4.0, 0.75);
             return std::vector<std::string>{(f / "in.ogg").string(), (f / "out.wav").string()};
         },
         2, {"ends after", "without its last page", "cut short"}},
        {"a summary longer than 512 bytes",
         [](const Folder& f) {
             const fs::path deep = f / std::string(200, 'd');
             fs::create_directory(deep);
             const std::string name = std::string(230, 'n') + ".wav";
             write_sound(deep / name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 0.3);
             return std::vector<std::string>{(deep / name).string(), (deep / ("out" + name)).string()};
         },
         0, {" s stereo 48000 Hz", "peak in ", ", out ", "real time\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const std::vector<std::string> args = c.prepare(folder);
        const auto before = snapshot(folder.path());
        const Outcome o = render(folder, args);
        EXPECT_EQ(o.status, c.status) << o.err;
        const std::string& said = c.status == 0 ? o.out : o.err;
        for (const std::string& part : c.says) EXPECT_NE(said.find(part), std::string::npos) << part << " in " << said;
        if (c.status != 0) {
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
            EXPECT_EQ(snapshot(folder.path()), before) << "nothing left";
        }
        c.check(folder, o);
    }
}

// OUTPUT's extension names the container; one libsndfile does not write
// keeps the input's.
TEST(RenderAnswers, OutputContainerFollowsTheExtension) {
    struct Container {
        const char* output;
        int format;
    };
    const Container cases[] = {
        {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},  {"OUT.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},   {"out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},     {"out.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"out.xyz", SF_FORMAT_WAV | SF_FORMAT_FLOAT},     {"out", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    };
    Folder folder;
    write_sound(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 0.3);
    for (const Container& c : cases) {
        SCOPED_TRACE(c.output);
        const Outcome o = render(folder, {(folder / "in.wav").string(), (folder / c.output).string()});
        ASSERT_EQ(o.status, 0) << o.err;
        const Sound out = read_sound(folder / c.output);
        EXPECT_EQ(out.info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format);
        EXPECT_EQ(out.info.channels, 2);
        // A lossy codec may pad or trim its ends.
        EXPECT_NEAR(static_cast<double>(out.info.frames), 0.3 * 48000, 0.3 * 48000 * 0.05);
        EXPECT_GT(peak(out.samples), 0.01f);
    }
}

// An input whose length nobody knows (here an Ogg stream on a pipe) shows
// how many seconds are done, not a bar stuck at 0 %.
TEST(RenderAnswers, UnknownLengthShowsSecondsProcessed) {
    Folder folder;
    write_sound(folder / "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 48000, 2.0);
    Launch launch;
    launch.args = {"/dev/stdin", (folder / "out.wav").string()};
    launch.input = slurp(folder / "in.ogg");
    launch.stderr_terminal = true;
    const Outcome o = run(folder, launch);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(" s processed"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("%"), std::string::npos) << o.err;
    const Sound in = read_sound(folder / "in.ogg"), out = read_sound(folder / "out.wav");
    EXPECT_EQ(out.info.frames, in.info.frames);
}

// The summary counts the frames the worker delivered too late, which were
// bridged over: none offline, and none exactly when the live render gives
// the offline one's samples.
TEST(RenderAnswers, FramesBridgedAreCountedHonestly) {
    Folder folder;
    write_sound(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 0.5);
    const std::string in = (folder / "in.wav").string();
    const auto bridged = [](const Outcome& o) -> long long {
        const auto at = o.out.find(" frames bridged");
        if (at == std::string::npos) return -1;
        const auto start = o.out.rfind(' ', at - 1);
        return std::stoll(o.out.substr(start + 1, at - start - 1));
    };
    for (const char* block : {"256", "32", "8"}) {
        SCOPED_TRACE(std::string("block ") + block);
        const Outcome offline = render(folder, {in, (folder / "offline.wav").string(), "--block", block});
        ASSERT_EQ(offline.status, 0) << offline.err;
        EXPECT_EQ(bridged(offline), 0) << offline.out;
        const Outcome live = render(folder, {in, (folder / "live.wav").string(), "--block", block, "--realtime"});
        ASSERT_EQ(live.status, 0) << live.err;
        const long long count = bridged(live);
        ASSERT_GE(count, 0) << live.out;
        const Sound a = read_sound(folder / "offline.wav"), b = read_sound(folder / "live.wav");
        ASSERT_EQ(a.samples.size(), b.samples.size());
        size_t differing = 0;
        for (size_t i = 0; i < a.samples.size(); ++i) differing += a.samples[i] != b.samples[i];
        RecordProperty(std::string("bridged_block_") + block, static_cast<int>(count));
        if (count == 0) {
            EXPECT_EQ(differing, 0u) << "no frame bridged, yet the live render differs";
        }
    }
}

}  // namespace
