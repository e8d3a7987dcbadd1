// zive-render as a user runs it: the demo, a file of one's own, the
// realtime path's latency compensation, and every way of getting it wrong.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render_harness.h"

namespace {

using namespace render_test;

// With one file name and no input, the renderer makes its own demo sound and writes it to that
// name.
TEST(RenderCli, RendersTheDemoAsFloatWav) {
    Folder folder;
    const Outcome o = render(folder, {(folder / "demo.wav").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const Sound demo = read_sound(folder / "demo.wav");
    // libsndfile packs the container and the sample format into one word, so this single
    // comparison covers both.
    EXPECT_EQ(demo.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(demo.info.channels, 2);
    EXPECT_EQ(demo.info.samplerate, 48000);
    // The cast comes before the division because two integers would divide to whole seconds: 3.9 s
    // would become 3 and fail the first bound below.
    const double seconds = static_cast<double>(demo.info.frames) / demo.info.samplerate;
    EXPECT_GT(seconds, 3.0);
    EXPECT_LT(seconds, 15.0);
    // The lower bound rules out a silent file. The upper one matters because a float file can hold
    // samples beyond full scale, where an integer format would have clipped them.
    EXPECT_GT(peak(demo.samples), 0.01f);
    EXPECT_LE(peak(demo.samples), 1.0f);
    // One summary line with the duration, both peaks and the speed.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
    // The parts are looked for one by one, so their order in the line is not checked. The minus
    // sign in "peak in -" and "out -" asks for readings below 0 dBFS.
    for (const char* part : {" s ", "peak in -", "dBFS", "out -", "real time"})
        EXPECT_NE(o.out.find(part), std::string::npos) << part << " in " << o.out;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"demo.wav"});
}

// The rows change container, sample format, channels and rate together, so a renderer that falls
// back to one fixed output format fails at least two of them.
TEST(RenderCli, KeepsTheInputsContainerSampleFormatRateAndLength) {
    struct Case {
        const char* name;
        int format;
        int channels;
        int rate;
    };
    const Case cases[] = {
        {"mono16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100},
        {"stereo24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 96000},
        {"stereo.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, 48000},
    };
    // A block of 300 does not divide every input evenly. 0.3 s at 44100 Hz is about 13230 frames,
    // 44 blocks and a rest of about 30, so the equal frame count below also shows that a short
    // last block is neither dropped nor padded to full size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_sound(folder / c.name, c.format, c.channels, c.rate, 0.3);
        // The prefix goes in front so that the extension stays last: mono16.wav becomes
        // out-mono16.wav, a different file from the input.
        const std::string output = (folder / ("out-" + std::string(c.name))).string();
        const Outcome o = render(folder, {(folder / c.name).string(), output, "--preset", "Heavy", "--block", "300"});
        // A fatal failure here leaves the whole test, so the remaining rows are not run.
        ASSERT_EQ(o.status, 0) << o.err;
        const Sound in = read_sound(folder / c.name);
        const Sound out = read_sound(output);
        EXPECT_EQ(out.info.format, c.format);
        EXPECT_EQ(out.info.channels, c.channels);
        EXPECT_EQ(out.info.samplerate, c.rate);
        EXPECT_EQ(out.info.frames, in.info.frames);
        EXPECT_GT(peak(out.samples), 0.01f);
        EXPECT_GT(max_difference(in.samples, out.samples), 0.01f);  // it was processed
    }
}

// Noise bursts: unlike a steady tone, they line up with a copy of
// themselves at one lag only.
void write_noise_bursts(const fs::path& path, double seconds) {
    // For writing, libsndfile takes the rate, channels and format from this struct, so they must
    // be set before sf_open.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion returns from this helper alone and the calling test carries on. It also
    // needs the function to return void.
    ASSERT_NE(f, nullptr);
    const auto frames = static_cast<size_t>(seconds * info.samplerate);
    std::vector<float> data(frames);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    uint32_t state = 1;
    for (size_t n = 0; n < frames; ++n) {
        // The generator relies on unsigned arithmetic wrapping modulo 2^32. With a signed type the
        // overflow would be undefined.
        state = state * 1664525u + 1013904223u;
        // Dropping the low eight bits leaves 24, which a float holds exactly, and the rest maps
        // them to -1 up to but not including 1. A state of 0x80000000 shifts to 8388608, divides
        // to 0.5 and gives 0.
        const float noise = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
        // Frames 0 to 2999 carry noise, 3000 to 5999 silence, and 6000 starts the next burst. Half
        // a second is 24000 frames, so four bursts. The 6000-frame period is ten times the lag
        // range searched in the test below, so one burst cannot be matched with the next.
        data[n] = (n / 3000) % 2 == 0 ? 0.3f * noise : 0.0f;
    }
    sf_writef_float(f, data.data(), static_cast<sf_count_t>(frames));
    // Closing completes the file, which has to happen before the renderer opens it.
    sf_close(f);
}

// The lag at which b best matches a, within +-range frames.
long best_lag(const std::vector<float>& a, const std::vector<float>& b, long range) {
    // Tries each lag in turn and keeps the one with the largest sum of products. A positive result
    // means b is late against a, a negative one that it is early.
    long best = 0;
    // Starts below any sum the samples can give, so the first lag tried is taken. With an empty
    // signal all sums are 0 and the result is -range, which a caller expecting a small lag sees as
    // a failure.
    double best_sum = -1e300;
    // Signed, because i + lag is compared with it and lag can be negative.
    const long n = static_cast<long>(std::min(a.size(), b.size()));
    for (long lag = -range; lag <= range; ++lag) {
        double sum = 0.0;
        // The bounds keep both indices inside the shorter signal. With n = 1000, a lag of -5 runs
        // i from 5 to 999 and reads b from 0 to 994, while a lag of 5 runs i from 0 to 994. The
        // sum is not divided by its number of terms, so range should stay small against n, as 600
        // is against 24000.
        for (long i = std::max(0L, -lag); i < n && i + lag < n; ++i) sum += static_cast<double>(a[i]) * b[i + lag];
        // Being strict, the comparison keeps the lowest lag among equal sums.
        if (sum > best_sum) {
            best_sum = sum;
            best = lag;
        }
    }
    return best;
}

TEST(RenderCli, RealtimeOutputIsCompensatedToLineUpWithOffline) {
    Folder folder;
    write_noise_bursts(folder / "in.wav", 0.5);
    const std::string offline = (folder / "offline.wav").string(), live = (folder / "live.wav").string();
    // The offline render is the reference. Both runs use the same input and block size, so the
    // realtime path is the one difference between them.
    ASSERT_EQ(render(folder, {(folder / "in.wav").string(), offline, "--block", "256"}).status, 0);
    const Outcome o = render(folder, {(folder / "in.wav").string(), live, "--block", "256", "--realtime"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The latency reported is expected to equal the block size given.
    EXPECT_NE(o.out.find("latency 256"), std::string::npos) << o.out;
    const Sound a = read_sound(offline), b = read_sound(live);
    // Compensation must not change the length either. The comparison loop at the end also indexes
    // b by the size of a.
    ASSERT_EQ(a.info.frames, b.info.frames);
    // Aligned to within the circuit's own few samples of filter delay: a
    // worker that keeps up gives the offline file sample for sample, and a
    // late one is bridged with the raw input delayed by exactly the latency.
    // A compensation off by a block would show as a lag of 256.
    EXPECT_LE(std::abs(best_lag(a.samples, b.samples, 600)), 16);
    // The share of equal samples depends on how well the worker kept up on this machine, so it is
    // recorded with the test result and not checked.
    size_t equal = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) equal += std::abs(a.samples[i] - b.samples[i]) < 1e-6f;
    // Multiplying by 100 first keeps the integer division useful: 23000 equal of 24000 gives 95,
    // where dividing first would give 0.
    RecordProperty("frames_equal_percent", static_cast<int>(100 * equal / a.samples.size()));
}

TEST(RenderCli, FlagsOverrideThePreset) {
    Folder folder;
    write_sound(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 0.3);
    const std::string in = (folder / "in.wav").string();
    // Runs the same input with the given flags and returns the samples written. It uses EXPECT
    // because a fatal assertion cannot sit in a function that returns a value. The name must
    // differ between calls to keep the results in separate files.
    auto run = [&](std::vector<std::string> flags, const std::string& name) {
        std::vector<std::string> args = {in, (folder / name).string()};
        args.insert(args.end(), flags.begin(), flags.end());
        EXPECT_EQ(render(folder, args).status, 0);
        return read_sound(folder / name).samples;
    };
    const auto preset = run({"--preset", "Classic Rat"}, "preset.wav");
    const auto dry_mix = run({"--preset", "Classic Rat", "--mix", "0"}, "mix0.wav");
    const auto bypassed = run({"--preset", "Classic Rat", "--bypass"}, "bypass.wav");
    // Dry / Wet 0 and Bypass both give the dry path.
    EXPECT_LT(max_difference(dry_mix, bypassed), 1e-6f);
    // Guards the comparison above, which would also hold if both flags were ignored and the three
    // files were all alike.
    EXPECT_GT(max_difference(preset, dry_mix), 0.01f);
}

// One folder serves all the rows, so each must leave it as it found it. The listing at the end of
// the loop checks that.
TEST(RenderCli, BadRequestsFailWithOneLineAndNoOutput) {
    Folder folder;
    write_sound(folder / "good.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 0.1);
    write_sound(folder / "six.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 6, 48000, 0.1);
    // The name says WAV but the content is text, so the request gets past the check for existence
    // and fails on reading. The temporary stream closes at the end of the statement, which puts
    // the text on disk before any render starts.
    std::ofstream(folder / "text.wav") << "this is not a sound file\n";
    const std::string good = (folder / "good.wav").string();
    const std::string out = (folder / "out.wav").string();
    const std::string pic = (folder / "editor.png").string();
    fs::create_directory(folder / "sub");
    // The arguments of one bad request and a piece of text that its error line must contain.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Several rows sit close to a rule's edge. "heavy" fails where "Heavy" works in a test above,
    // so case counts in preset names, and "Lumora" shows the same for views. -12.5 is just outside
    // -12..24, and is written with an equals sign so that the value may begin with a dash. The
    // "Fuzz" row expects the error to quote a preset that does exist.
    const Case cases[] = {
        {{(folder / "missing.wav").string(), out}, "does not exist"},
        {{(folder / "text.wav").string(), out}, "cannot read input"},
        {{(folder / "six.wav").string(), out}, "6 channels"},
        {{good, out, "--preset", "Fuzz"}, "\"Classic Rat\""},
        {{good, out, "--preset", "heavy"}, "unknown preset"},
        {{good, out, "--distortion", "1.5"}, "out of range 0..1"},
        {{good, out, "--input-gain", "30"}, "out of range -12..24"},
        {{good, out, "--input-gain=-12.5"}, "out of range"},
        {{good, out, "--mix", "lots"}, "needs a number"},
        {{good, out, "--block", "0"}, "out of range"},
        {{good, out, "--block", "2.5"}, "whole number"},
        {{good, out, "--volume"}, "needs a value"},
        {{good, out, "--frobnicate"}, "unknown option --frobnicate"},
        {{good, out, "--bypass=yes"}, "takes no value"},
        {{}, "missing OUTPUT"},
        {{good, out, "extra.wav"}, "too many files"},
        {{good, out, "--editor-png"}, "needs a value"},
        {{good, out, "--editor-png="}, "needs a file name"},
        {{good, out, "--editor-png", pic, "--view", "bars"}, "unknown view \"bars\""},
        {{good, out, "--editor-png", pic, "--view=Lumora"}, "unknown view"},
        {{good, out, "--editor-png", pic, "--scale", "0"}, "out of range 0.5..4"},
        {{good, out, "--editor-png", pic, "--scale", "4.5"}, "out of range 0.5..4"},
        {{good, out, "--editor-png", pic, "--scale", "big"}, "needs a number"},
        {{good, out, "--view", "lumora"}, "--view needs --editor-png"},
        {{good, out, "--scale", "2"}, "--scale needs --editor-png"},
        {{good, out, "--editor-png", (folder / "none" / "p.png").string()}, "does not exist"},
        {{good, out, "--editor-png", (folder / "sub").string()}, "is a folder"},
        {{good, out, "--editor-png", out}, "is OUTPUT itself"},
        {{(folder / "text.wav").string(), out, "--editor-png", pic}, "cannot read input"},
    };
    for (const Case& c : cases) {
        // Joins the arguments into a label, so a failure shows which command line it belongs to.
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        // An existing output survives a failed render untouched.
        std::ofstream(out) << "keep";
        const Outcome o = render(folder, c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        // Searching backwards from position 0 can match at the very start alone, so this is a test
        // for the prefix.
        EXPECT_EQ(o.err.rfind("zive-render: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(slurp(out), "keep");
        // The kept file goes before the listing is compared, so the expected names are the three
        // inputs and the folder. A picture written in spite of the error would show up as
        // editor.png.
        fs::remove(out);
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"good.wav", "six.wav", "sub", "text.wav"}));
    }
    // Without an existing file, nothing appears.
    const Outcome o = render(folder, {(folder / "text.wav").string(), out});
    EXPECT_EQ(o.status, 2);
    EXPECT_FALSE(fs::exists(out));
}

// Pixels lie row after row without padding, so the one at x, y is at y * width + x. A file that
// could not be read leaves the size at 0 and the list empty.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // ARGB, one word per pixel
};

Picture read_png(const fs::path& path) {
    Picture p;
    // On failure cairo returns a surface in an error state and not a null pointer, so the status
    // has to be asked for. That surface may be destroyed like any other.
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        // The stride is in bytes and may be larger than four times the width.
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < p.height; ++y) {
            // The offset is added while the pointer still counts bytes. Added after the cast, it
            // would move four times too far.
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
            p.pixels.insert(p.pixels.end(), row, row + p.width);
        }
    }
    cairo_surface_destroy(s);
    return p;
}

// Lit pixels (some channel above 150 of 255) inside the view's plot, which
// at 800 x 560 lies within x 80..760, y 120..220: the trace or the
// spectrogram's dots. The panel's background and grid stay well below.
int lit_in_view(const Picture& p, double scale) {
    int lit = 0;
    // The upper bounds are exclusive. At scale 1.25 the rows run from 150 to 274 and the columns
    // from 100 to 949. The picture must be at least that large, as nothing here checks the index.
    for (int y = static_cast<int>(120 * scale); y < static_cast<int>(220 * scale); ++y)
        for (int x = static_cast<int>(80 * scale); x < static_cast<int>(760 * scale); ++x) {
            const uint32_t v = p.pixels[static_cast<size_t>(y) * p.width + x];
            // A pixel counts once however many channels are bright, and alpha, the top byte, is
            // left out. 0xFF20C040 has green at 192 and is lit.
            if (((v >> 16) & 0xFF) > 150 || ((v >> 8) & 0xFF) > 150 || (v & 0xFF) > 150) ++lit;
        }
    return lit;
}

TEST(RenderCli, DrawsTheEditorWithTheViewFilledFromTheProcessedSound) {
    Folder folder;
    // Silence through the same settings: the view it gives is the empty one.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    {
        SNDFILE* f = sf_open((folder / "silence.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        // Two channels of 48000 samples make one second. The write call below counts frames, so it
        // is given 48000 and not 96000.
        const std::vector<float> zeros(2 * 48000, 0.0f);
        sf_writef_float(f, zeros.data(), 48000);
        sf_close(f);
    }
    // The scale is held twice, as text for the command line and as a number for the sums below.
    // The two must agree in each row.
    struct Case {
        const char* view;
        const char* scale;
        double factor;
    };
    // The scaled rows expect 1000 x 700 and 400 x 280 pixels, so they cover both enlarging and
    // shrinking.
    const Case cases[] = {{"waveform", "1", 1.0}, {"lumora", "1", 1.0}, {"waveform", "1.25", 1.25}, {"lumora", "0.5", 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.view) + " at " + c.scale);
        // The same names are used for all four rows, so later rows write over the files of earlier
        // ones and the final listing stays the same.
        const std::string pic = (folder / "demo.png").string(), quiet = (folder / "quiet.png").string();
        const Outcome o = render(folder, {(folder / "demo.wav").string(), "--editor-png", pic, "--view", c.view,
                                          "--scale", c.scale});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
        EXPECT_NE(o.out.find(std::string(c.view) + " view"), std::string::npos) << o.out;
        // The preset is named here though the demo run names none. The comparison of the lower
        // part of the editor holds only if both runs draw the same controls.
        ASSERT_EQ(render(folder, {(folder / "silence.wav").string(), (folder / "quiet.wav").string(),
                                  "--preset", "Classic Rat", "--editor-png", quiet, "--view", c.view, "--scale",
                                  c.scale}).status, 0);
        const Picture demo = read_png(pic), silent = read_png(quiet);
        EXPECT_EQ(demo.width, static_cast<int>(std::lround(800 * c.factor)));
        EXPECT_EQ(demo.height, static_cast<int>(std::lround(560 * c.factor)));
        ASSERT_EQ(demo.pixels.size(), static_cast<size_t>(demo.width) * demo.height);
        // The loop below reads the silent picture with the demo's width and height, so the two
        // must have equally many pixels.
        ASSERT_EQ(silent.pixels.size(), demo.pixels.size());
        // At scale 1 the plot covers 68000 pixels: the demo must light more than 680 and silence
        // fewer than 68. At 0.5 the area is 17000 and the limits are 170 and 17.
        const int area = static_cast<int>(680 * 100 * c.factor * c.factor);
        const int lit = lit_in_view(demo, c.factor), lit_silent = lit_in_view(silent, c.factor);
        // The key contains view and scale, as in waveform_1.25_lit, because a repeated key would
        // replace the earlier value.
        RecordProperty(std::string(c.view) + "_" + c.scale + "_lit", lit);
        EXPECT_GT(lit, area / 100) << "silent " << lit_silent;
        EXPECT_LT(lit_silent, area / 1000);
        // Only the view differs between the two: the rest of the editor is the same picture.
        size_t outside = 0;
        // Starts at row 300, clear of the plot that ends at 220, and goes down to the bottom edge.
        // The rows above are not compared.
        for (int y = static_cast<int>(300 * c.factor); y < demo.height; ++y)
            for (int x = 0; x < demo.width; ++x)
                outside += demo.pixels[static_cast<size_t>(y) * demo.width + x] !=
                           silent.pixels[static_cast<size_t>(y) * demo.width + x];
        EXPECT_EQ(outside, 0u);
        std::vector<std::string> expected = {"demo.png", "demo.wav", "quiet.png", "quiet.wav", "silence.wav"};
        EXPECT_EQ(folder.names(), expected);
    }
}

}  // namespace
