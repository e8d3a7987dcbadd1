// The product's log: its line, its file in the settings folder, rotation,
// folders it cannot write, what a user looks for in it, and that the audio
// thread never reaches it.
#include "framework/log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/headless_host.h"
#include "framework/state.h"
#include "framework/user_log.h"
#include "log_recorder.h"
#include "persist/settings_files.h"
#include "shell/pedal_plugin.h"
#include "temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zive {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Reads in binary mode so that a stray carriage return stays in the line instead of being
// translated away. A file that cannot be opened gives no lines, so callers check the count first.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The error_code overload turns a missing or unreadable folder into an empty set instead of an
// exception. The set also sorts the names, so a comparison does not depend on directory order.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// The product's sink with its file in a folder of the test's own; the
// previous sink comes back afterwards.
class ProductLog {
public:
    // log_to_folder hands back the sink it displaced, and that value is kept for the destructor.
    explicit ProductLog(const std::optional<fs::path>& folder) : previous_(fw::log_to_folder(folder)) {}
    ~ProductLog() {
        // The file sink is dropped before the earlier sink is put back. In the other order
        // log_to_folder would have the last word, and later tests would not get their sink back.
        fw::log_to_folder(std::nullopt);
        fw::set_log_sink(previous_);
    }
    // A copy would restore the same sink a second time, at some later and unrelated moment.
    ProductLog(const ProductLog&) = delete;
    ProductLog& operator=(const ProductLog&) = delete;

private:
    fw::LogSink previous_;
};

// A line's parts: "<time> <level> [thread <id>] <target>: <message>".
struct LineParts {
    // The parts are held without their punctuation: thread loses its brackets and target loses its
    // closing colon.
    std::string time, level, thread, target, message;
};

// Splits at whitespace. For "T warning [thread 7] vorlix::test: first" the extractions give "T",
// "warning", "[thread", "7]" and "vorlix::test:", and the rest is the message. A line of another
// form gives nullopt.
std::optional<LineParts> parts_of(const std::string& line) {
    std::istringstream in(line);
    LineParts p;
    std::string open, id;
    // The stream test comes first, so target holds at least one character when back() is called on
    // it. The size check demands a character before the closing bracket, which makes an empty
    // thread id a mismatch.
    if (!(in >> p.time >> p.level >> open >> id >> p.target) || open != "[thread" || id.size() < 2 ||
        id.back() != ']' || p.target.back() != ':')
        return std::nullopt;
    p.thread = id.substr(0, id.size() - 1);
    p.target.pop_back();
    // Leading blanks of the message are skipped, while blanks inside it are kept. A line that ends
    // after its target still parses, with an empty message.
    std::getline(in >> std::ws, p.message);
    return p;
}

// `text` has the form `shape`, where each '9' stands for a digit.
bool has_shape(const std::string& text, std::string_view shape) {
    // Equal lengths make the shared index below valid for both strings. With the shape "99:9",
    // "12:3" matches, while "1x:3" and "12:34" do not.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    return true;
}

TEST(ProductLog, ALineSaysWhenHowBadWhichThreadAndWho) {
    TempFolder home;
    const fs::path folder = home.path() / "vorlix";
    ProductLog log(folder);
    fw::log_message(fw::LogLevel::warning, "vorlix::test", "first");
    // Joining at once puts the second line in the file after the first and before the file is
    // read, so the lines can be checked by position.
    std::thread([] { fw::log_message(fw::LogLevel::error, "vorlix::test", "second, on another thread"); }).join();

    const auto lines = lines_of(folder / fw::log_file_name);
    ASSERT_EQ(lines.size(), 2u);
    const auto first = parts_of(lines[0]);
    const auto second = parts_of(lines[1]);
    ASSERT_TRUE(first) << lines[0];
    ASSERT_TRUE(second) << lines[1];
    EXPECT_TRUE(has_shape(first->time, "9999-99-99T99:99:99.999Z")) << first->time;
    EXPECT_TRUE(has_shape(second->time, "9999-99-99T99:99:99.999Z")) << second->time;
    EXPECT_EQ(first->level, "warning");
    EXPECT_EQ(second->level, "error");
    EXPECT_EQ(first->target, "vorlix::test");
    EXPECT_EQ(first->message, "first");
    EXPECT_EQ(second->message, "second, on another thread");
    EXPECT_FALSE(first->thread.empty());
    // The first thread is still running while the second one lives, so the two ids cannot be the
    // same one reused.
    EXPECT_NE(first->thread, second->thread) << "each thread is named by its own id";
}

TEST(ProductLog, AMessageStaysOneLineOfBoundedLength) {
    TempFolder home;
    const fs::path folder = home.path() / "vorlix";
    ProductLog log(folder);
    // The first case shows that each control character becomes one space, so "\r\t" leaves two.
    // The next two sit on either side of the limit: a message of exactly that length is untouched,
    // and one character more is lost and replaced by the mark.
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"line one\nline two\r\tend", "line one line two  end"},
        {std::string(fw::log_message_limit, 'x'), std::string(fw::log_message_limit, 'x')},
        {std::string(fw::log_message_limit + 1, 'y'), std::string(fw::log_message_limit, 'y') + " [cut]"},
        {std::string(1 << 20, 'z'), std::string(fw::log_message_limit, 'z') + " [cut]"},
    };
    for (const auto& c : cases) fw::log_message(fw::LogLevel::info, "vorlix::test", c.message);
    const auto lines = lines_of(folder / fw::log_file_name);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Just the end of the line is compared, since the time and thread id before it differ from
        // run to run.
        const std::string tail = "vorlix::test: " + cases[i].shown;
        // Without this check a line shorter than the tail would wrap the unsigned subtraction, and
        // substr would throw instead of the test failing cleanly.
        ASSERT_GE(lines[i].size(), tail.size());
        EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail) << i;
    }
}

TEST(ProductLog, TheFileTurnsOverAtItsLimitKeepingOneOldFile) {
    TempFolder home;
    const fs::path folder = home.path() / "vorlix";
    ProductLog log(folder);
    // About three and a half limits' worth of numbered lines.
    const std::string padding = " " + std::string(900, '.');
    // Counts each line as 1000 bytes: about 900 of padding plus number, time, level, thread and
    // target. A limit of 1,000,000 would give 3500 lines. That is enough for several turnovers, so
    // a second old file would show up if one were kept.
    const int count = static_cast<int>(3.5 * static_cast<double>(fw::log_file_limit) / 1000.0);
    for (int i = 0; i < count; ++i) {
        std::string message = "#";
        message += std::to_string(i);
        message += padding;
        fw::log_message(fw::LogLevel::info, "vorlix::test", message);
    }

    EXPECT_EQ(names_in(folder), (std::set<std::string>{fw::log_file_name, fw::old_log_file_name}));
    const auto current_size = fs::file_size(folder / fw::log_file_name);
    const auto old_size = fs::file_size(folder / fw::old_log_file_name);
    EXPECT_LE(current_size, fw::log_file_limit);
    EXPECT_LE(old_size, fw::log_file_limit);
    // A turnover comes when the next line no longer fits, so the old file falls short of the limit
    // by less than one line. The margin of 1100 is a little more than the roughly 1000 bytes of a
    // line.
    EXPECT_GT(old_size, fw::log_file_limit - 1100) << "the old file was full when it turned over";

    // The old file runs straight on into the current one, ending at the last line.
    std::vector<std::string> lines = lines_of(folder / fw::old_log_file_name);
    // The old file was read first, so appending the current one gives the order of writing.
    for (const std::string& line : lines_of(folder / fw::log_file_name)) lines.push_back(line);
    std::vector<int> numbers;
    for (const std::string& line : lines) {
        // Finds the colon that ends the target together with the number mark. Skipping those three
        // characters leaves "12 ...." for message 12, and stoi stops at the space.
        const auto hash = line.find(": #");
        ASSERT_NE(hash, std::string::npos) << line;
        numbers.push_back(std::stoi(line.substr(hash + 3)));
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), count - 1);
    // The first number is not checked against zero, because earlier turnovers have discarded the
    // oldest lines. What must hold is that no number is missing or repeated from there on,
    // including across the two files.
    for (std::size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << i;
}

TEST(ProductLog, AFolderItCannotWriteCostsOnlyTheFile) {
    const struct {
        const char* label;
        // Makes the trouble under `home` and returns the log folder to use.
        fs::path (*prepare)(const fs::path& home);
    } cases[] = {
        {"the folder's parent is missing", [](const fs::path& home) { return home / "gone" / "vorlix"; }},
        {"the folder is a file",
         [](const fs::path& home) {
             // The temporary stream closes at the end of the statement, so the file is complete
             // before the log is pointed at it.
             std::ofstream(home / "vorlix") << "not a folder";
             return home / "vorlix";
         }},
        {"the log file is a folder",
         [](const fs::path& home) {
             fs::create_directories(home / "vorlix" / fw::log_file_name);
             return home / "vorlix";
         }},
#ifndef _WIN32
        {"the log file is a link",
         [](const fs::path& home) {
             std::ofstream(home / "precious") << "kept";
             fs::create_directories(home / "vorlix");
             // A sink that followed the link would write into "precious", which the content check
             // at the end of the loop would reveal.
             fs::create_symlink(home / "precious", home / "vorlix" / fw::log_file_name);
             return home / "vorlix";
         }},
        {"the log file is a FIFO",
         [](const fs::path& home) {
             // Opening a FIFO for writing normally blocks until a reader appears, and there is
             // none here. The test can finish only if the sink does not wait for one.
             fs::create_directories(home / "vorlix");
             ::mkfifo((home / "vorlix" / fw::log_file_name).c_str(), 0644);
             return home / "vorlix";
         }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder home;
        const fs::path folder = c.prepare(home.path());
        std::ostringstream before;
        // The listing records paths alone. It catches files that were added, removed or renamed,
        // but not changed contents.
        for (const auto& e : fs::recursive_directory_iterator(home.path())) before << e.path() << '\n';
        {
            // The inner scope takes the log down before the second listing, so anything done at
            // shutdown is covered too.
            ProductLog log(folder);
            for (int i = 0; i < 3; ++i) fw::log_message(fw::LogLevel::error, "vorlix::test", "nowhere to go");
        }
        std::ostringstream after;
        for (const auto& e : fs::recursive_directory_iterator(home.path())) after << e.path() << '\n';
        EXPECT_EQ(after.str(), before.str());
        // Only the link case creates this file; the others pass over the check.
        if (fs::exists(home.path() / "precious")) {
            EXPECT_EQ(TempFolder::read(home.path() / "precious"), "kept");
        }
    }
}

// --- what a user looks for ------------------------------------------------

// Sets or removes an environment variable for the test's duration.
class ScopedEnv {
public:
    // The old value is copied into a string because the pointer from getenv may no longer be valid
    // once the environment is changed.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    // A variable that did not exist before is removed again rather than left empty.
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) {
#ifdef _WIN32
        // On Windows an empty value deletes the variable, so null and "" have the same effect
        // here.
        _putenv_s(name_.c_str(), value ? value : "");
#else
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

fw::BufferConfig buffered(uint32_t max_block) {
    fw::BufferConfig config;
    config.max_block = max_block;
    config.mode = fw::ProcessMode::buffered;
    return config;
}

// Returned as a shared pointer so that a test can keep its own handle and change values while the
// plugin is in use, as ProcessNeverLogs does.
std::shared_ptr<shell::PedalParams> params_without_settings() {
    return std::make_shared<shell::PedalParams>(persist::SettingsFolder{});
}

// Passed to PedalPlugin as its source of cores. Returning null is what makes initialize fail in
// the activation case.
RatCore* no_core() { return nullptr; }

TEST(ProductLog, WhatAUserLooksForIsInTheSettingsFolder) {
    const struct {
        const char* label;
        const char* level;
        const char* says;
        void (*fail)();
    } cases[] = {
        {"a settings write that failed", "warning", "zero_latency.txt",
         [] {
             // A folder in the file's place cannot be replaced.
             fs::create_directories(*persist::settings_folder() / persist::zero_latency_file / "inside");
             EXPECT_FALSE(persist::write_zero_latency(true));
         }},
        {"a state chunk that was refused", "warning", "nests deeper than",
         [] {
             shell::PedalPlugin plugin(fw::LatencyChange::needs_restart, params_without_settings());
             plugin.shared_params()->distortion.set(0.25f);
             const std::string before = fw::save_state(plugin);
             // 8,388,608. Less 40, it gives 8,388,568 nested arrays and a chunk of 16,777,161
             // bytes, just under 16 MiB. The brackets balance, so the expected complaint is about
             // depth and not about syntax.
             const std::size_t depth = std::size_t{8} << 20;
             const std::string chunk =
                 R"({"version":"0.1.38","x":)" + std::string(depth - 40, '[') + std::string(depth - 40, ']') + "}";
             EXPECT_FALSE(fw::load_state(plugin, chunk));
             EXPECT_EQ(fw::save_state(plugin), before) << "the old state, byte for byte";
         }},
        {"an activation that failed", "error", "Activation failed",
         [] {
             shell::PedalPlugin plugin(fw::LatencyChange::while_active, params_without_settings(), no_core);
             fw::HeadlessInitContext init;
             EXPECT_FALSE(plugin.initialize(fw::AudioLayout{2}, buffered(128), init));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder home;
        ScopedEnv appdata("APPDATA", nullptr);
        // Both variables must be in place before the log is opened and before fail() runs, since
        // each has to arrive at the "vorlix" folder under this temporary home.
        ScopedEnv home_var("HOME", home.path().string().c_str());
        fs::create_directories(home.path() / "vorlix");
        // Clears the current sink and keeps it, so it can be put back after the case.
        const fw::LogSink previous = fw::set_log_sink(nullptr);
        fw::log_to_user_settings();
        c.fail();
        fw::log_to_folder(std::nullopt);
        fw::set_log_sink(previous);

        const auto lines = lines_of(home.path() / "vorlix" / fw::log_file_name);
        // Exactly one line: the failure is reported, and reported once.
        ASSERT_EQ(lines.size(), 1u);
        // The surrounding space and " [thread " tie the match to the level field, so the same word
        // inside a message does not count.
        EXPECT_NE(lines[0].find(std::string(" ") + c.level + " [thread "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    }
}

// --- never from the audio thread -------------------------------------------

TEST(ProductLog, ProcessNeverLogs) {
    const struct {
        const char* label;
        fw::LatencyChange format;
        fw::ProcessMode mode;
        bool live;
    } cases[] = {
        {"zero latency", fw::LatencyChange::while_active, fw::ProcessMode::realtime, true},
        {"worker engine", fw::LatencyChange::while_active, fw::ProcessMode::realtime, false},
        {"asking for restarts", fw::LatencyChange::needs_restart, fw::ProcessMode::realtime, false},
        {"inline delay", fw::LatencyChange::while_active, fw::ProcessMode::buffered, false},
        {"offline", fw::LatencyChange::while_active, fw::ProcessMode::offline, false},
    };
    // Signals that a careless host hands over, and blocks of every size.
    const float inf = std::numeric_limits<float>::infinity();
    // Includes a value too small for a normal float (1e-42) and one close to the largest float
    // (3.4e38), besides infinity and NaN.
    const float odd[] = {0.0f, 1e30f, -inf, std::numeric_limits<float>::quiet_NaN(), 1e-42f, 3.4e38f};
    constexpr uint32_t max_block = 128;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto params = params_without_settings();
        params->live_mode.store(c.live);
        shell::PedalPlugin plugin(c.format, params);
        fw::HeadlessInitContext init;
        fw::BufferConfig config = buffered(max_block);
        config.mode = c.mode;
        ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, config, init));
        fw::HeadlessProcessContext context;
        std::vector<float> left(max_block), right(max_block);
        float* channels[2] = {left.data(), right.data()};

        // Created after initialize, so whatever activation may log is not counted; the recorder
        // covers the processing loop and its resets.
        test::LogRecorder log;
        for (int b = 0; b < 240; ++b) {
            // Gives 1, 38, 75, 112, 21 and so on. As 37 and 128 share no factor, any 128 blocks in
            // a row take every length from 1 to 128, and 240 blocks cover them all.
            const uint32_t frames = 1 + static_cast<uint32_t>(b * 37) % max_block;
            for (uint32_t i = 0; i < frames; ++i) {
                // Adding b shifts the starting point, so each odd value also comes first in some
                // block. The right channel stays an ordinary sine.
                left[i] = odd[(b + i) % std::size(odd)];
                right[i] = std::sin(0.01f * static_cast<float>(i));
            }
            // Bypass is on for the first 4 of every 40 blocks, so the switch is crossed in both
            // directions several times.
            params->bypass.set(b % 40 < 4 ? 1.0f : 0.0f);
            params->input_gain.set(b % 25 == 0 ? 1e9f : 0.0f);
            // Flips at blocks 0, 60, 120 and 180. The first flip comes before any processing, so
            // the case's own setting applies to initialize and the loop starts with its opposite.
            if (b % 60 == 0) params->live_mode.store(!params->live_mode.load());
            // Every seventh block offers one channel although two were agreed at initialize.
            fw::AudioBuffer buffer{channels, b % 7 == 0 ? 1u : 2u, frames};
            plugin.process(buffer, context);
            // Resets after blocks 0, 80 and 160, so processing also has to resume from a cleared
            // state without logging.
            if (b % 80 == 0) plugin.reset();
        }
        EXPECT_TRUE(log.take().empty());
    }
}

}  // namespace
}  // namespace zive
