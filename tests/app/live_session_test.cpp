// What zive-live remembers: the state document and audio settings it saves
// into the settings folder, restored on the next start under the command
// line's choices; a damaged file, and names in the folder that are not
// files of its own. And what both systems' programs do around their link
// and window (the rig): the mute at start, the strip's status, a run-loop
// turn against doubles of a window and a link, the other system's options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "live/rig.h"
#include "live/session.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace zive::live;

// An empty value means the variable is removed, on both systems: _putenv_s does that by itself
// when given "", while setenv would leave a variable that exists but is empty, so the other branch
// calls unsetenv.
void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

// The plug-in reads the user's folder from APPDATA, or HOME without it:
// each test has its own.
class LiveSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old values are noted before either variable is changed. An unset variable is noted
        // as "", which set_env turns back into an unset one in TearDown.
        for (const char* name : {"HOME", "APPDATA"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value != nullptr ? value : "");
        }
        // A value left in APPDATA would be taken before HOME, and the folder set on the next line
        // would then not count.
        set_env("APPDATA", "");
        set_env("HOME", folder_.path().string());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) set_env(name.c_str(), value);
    }
    // Only names the folder and does not create it; tests that put something in it first call
    // create_directories themselves, and the test without a folder checks that it never appears.
    zive::persist::SettingsFolder settings() const { return folder_.path() / "vorlix"; }
    fs::path file() const { return folder_.path() / "vorlix" / live_settings_file; }

    // std::get throws when the parser returned something other than options, so a mistyped option
    // in a test fails that test at once instead of running it on defaults.
    static LiveOptions options(std::vector<std::string_view> args) {
        auto parsed = parse_live_options(args);
        return std::get<LiveOptions>(parsed);
    }

    zive::test::TempFolder folder_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(LiveSessionTest, TheFirstStartIsZeroLatencyOnTheDefaults) {
    LiveSession session(options({}), settings());
    EXPECT_FALSE(session.restored());
    EXPECT_TRUE(session.params().live_mode.load());
    EXPECT_EQ(session.audio(), AudioSettings{});
    EXPECT_EQ(session.params().ui_state().selected_preset, "Default");
}

// Each session lives in a block of its own, so it is gone before the next one reads the file. The
// second gets no options and shows what was saved; the third gets some and shows which side wins.
TEST_F(LiveSessionTest, WhatIsSavedIsRestoredUnderTheCommandLine) {
    {
        LiveSession first(options({"--preset", "Heavy", "--volume", "0.3", "--inputs", "stereo", "--engine", "worker",
                                   "--output-device", "Speakers"}),
                          settings());
        // The other values come from options; this one is set through the interface's state, to
        // show that it travels in the same file.
        first.params().update_ui_state([](zive::persist::UiPersistData& r) { r.lumora_mode = true; });
        ASSERT_TRUE(first.save());
    }
    {
        LiveSession second(options({}), settings());
        EXPECT_TRUE(second.restored());
        EXPECT_FALSE(second.params().live_mode.load());
        EXPECT_EQ(second.audio().inputs, InputMode::stereo);
        EXPECT_EQ(second.audio().output_device, "Speakers");
        EXPECT_FLOAT_EQ(second.params().volume.get(), 0.3f);
        // The row is picked by position: index 3 has to stay the preset named "Heavy", or the
        // distortion compared below belongs to another one.
        const auto& heavy = zive::shell::preset_table[3];
        EXPECT_FLOAT_EQ(second.params().distortion.get(), heavy.distortion);
        EXPECT_EQ(second.params().ui_state().selected_preset, "Heavy");
        EXPECT_TRUE(second.params().ui_state().lumora_mode);
    }
    {
        LiveSession third(options({"--distortion", "0.1", "--engine", "zero-latency", "--inputs", "mono"}), settings());
        EXPECT_TRUE(third.restored());
        // Only what the command line names is replaced: distortion becomes 0.1, while the volume
        // of 0.3 still comes from the first session's file.
        EXPECT_FLOAT_EQ(third.params().distortion.get(), 0.1f);
        EXPECT_FLOAT_EQ(third.params().volume.get(), 0.3f);
        EXPECT_TRUE(third.params().live_mode.load());
        EXPECT_EQ(third.audio().inputs, InputMode::mono);
    }
}

// Exclusive mode is kept for the next start; a device that refuses it must
// not lock the user out: --shared takes the saved choice back.
TEST_F(LiveSessionTest, ExclusiveModeIsKeptUntilSharedIsAskedFor) {
    {
        LiveSession first(options({"--exclusive"}), settings());
        EXPECT_TRUE(first.audio().exclusive);
        ASSERT_TRUE(first.save());
    }
    {
        LiveSession second(options({}), settings());
        EXPECT_TRUE(second.audio().exclusive);
    }
    {
        LiveSession third(options({"--shared"}), settings());
        EXPECT_FALSE(third.audio().exclusive);
        ASSERT_TRUE(third.save());
    }
    // Started without options, so a false here can only come from the file: --shared changed the
    // saved choice and not just the third run.
    LiveSession fourth(options({}), settings());
    EXPECT_FALSE(fourth.audio().exclusive);
}

TEST_F(LiveSessionTest, ADamagedFileGivesTheDefaultsAndIsKept) {
    // Each text fails at a different depth: no JSON, JSON that is not an object, no "state", a
    // parameter of the wrong type, an unknown word for the inputs, and a number where a boolean
    // belongs.
    const std::string damaged[] = {
        "not json at all",
        "[1, 2]",
        "{\"audio\": {\"inputs\": \"mono\"}}",
        "{\"state\": {\"params\": {\"distortion\": {\"f32\": \"loud\"}}}}",
        "{\"audio\": {\"inputs\": \"quad\"}, \"state\": {}}",
        "{\"audio\": {\"exclusive\": 1}, \"state\": {}}",
    };
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        // Clears the ".damaged" file of the previous round; with it still there, this round's file
        // would be kept under another name and the comparison below would read the old text.
        fs::remove_all(*settings());
        fs::create_directories(*settings());
        folder_.write("vorlix/zive_live.json", text);
        ::testing::internal::CaptureStderr();
        LiveSession session(options({}), settings());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(session.restored());
        EXPECT_FLOAT_EQ(session.params().distortion.get(), zive::shell::preset_table[0].distortion);
        EXPECT_EQ(session.audio(), AudioSettings{});
        // One newline in the captured text means the user is told in exactly one line.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
        auto kept = file();
        // += appends to the file name itself, where / would start a new path component.
        kept += ".damaged";
        EXPECT_EQ(zive::test::TempFolder::read(kept), text);
        // The damaged file was moved and not copied, so its name is free and the save below can
        // write a new one.
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_TRUE(session.save());
        // A second damaged file does not replace the first one kept.
        folder_.write("vorlix/zive_live.json", "{");
        ::testing::internal::CaptureStderr();
        // The file just saved was overwritten with "{", so this start meets damage while a
        // ".damaged" file is already there; the new one has to get the suffix "-1".
        LiveSession again(options({}), settings());
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(zive::test::TempFolder::read(kept), text);
        auto kept_too = file();
        kept_too += ".damaged-1";
        EXPECT_EQ(zive::test::TempFolder::read(kept_too), "{");
    }
}

TEST_F(LiveSessionTest, NamesThatAreNotItsOwnFilesAreLeftAlone) {
    fs::create_directories(*settings());
    // The link's target lies outside the settings folder, so a save that followed the link would
    // show up as a change to this text.
    const fs::path elsewhere = folder_.path() / "elsewhere.json";
    folder_.write("elsewhere.json", "the user's own");
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a folder", [&] { fs::create_directories(file()); }},
#ifndef _WIN32
        {"a link", [&] { fs::create_symlink(elsewhere, file()); }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For a link, remove_all takes away the link and not what it points to, so elsewhere.json
        // lasts through all rounds.
        fs::remove_all(file());
        c.make();
        ::testing::internal::CaptureStderr();
        {
            LiveSession session(options({"--distortion", "0.9"}), settings());
            // Saving has to report failure here and must not replace the folder or link that holds
            // the file's name.
            EXPECT_FALSE(session.save());
        }
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(zive::test::TempFolder::read(elsewhere), "the user's own");
        // symlink_status looks at the name itself without following a link. The third letter of
        // the case's name picks the expected type: "a folder" has 'f' there and expects a
        // directory, "a link" has 'l' and expects a link. A new case has to fit this test.
        EXPECT_EQ(fs::symlink_status(file()).type(), c.name[2] == 'f' ? fs::file_type::directory : fs::file_type::symlink);
    }
}

TEST_F(LiveSessionTest, WithoutAFolderNothingIsReadOrWritten) {
    LiveSession session(options({"--distortion", "0.9"}), std::nullopt);
    EXPECT_FALSE(session.file().has_value());
    EXPECT_FALSE(session.save());
    EXPECT_FALSE(fs::exists(*settings()));
}

// A window and a link as the run loop sees them, keeping what it asked.
struct WindowDouble {
    bool toggle = false;
    bool quit = false;
    std::vector<WindowStatus> shown;
    // Reading the toggle clears it, so one click flips the mute once and not again on each later
    // turn.
    bool take_mute_toggle() { return std::exchange(toggle, false); }
    bool quit_requested() const { return quit; }
    void show(const WindowStatus& status) { shown.push_back(status); }
};

struct LinkDouble {
    int polls = 0;
    bool up = true;
    // Counts the call and returns true each time; whether the link is up is told by connected()
    // alone, which the test sets through up.
    bool poll() { return ++polls > 0; }
    bool connected() const { return up; }
    std::string status_text() const { return up ? "up" : "gone"; }
};

TEST_F(LiveSessionTest, TheRigMutesTheInputUnlessUnmuted) {
    EXPECT_TRUE(LiveRig(options({}), settings()).processor().muted());
    EXPECT_FALSE(LiveRig(options({"--unmute"}), settings()).processor().muted());
}

TEST_F(LiveSessionTest, TheRigsStripShowsTheEngineOnlyWhileConnected) {
    LiveRig rig(options({"--engine", "worker", "--unmute"}), settings());
    ASSERT_TRUE(rig.processor().prepare(48000.0, 256));
    // The worker engine's latency equals the block size given to prepare, 256 frames here.
    EXPECT_EQ(rig.engine_text(), "worker engine, 256 frames latency");
    const WindowStatus up = rig.status("JACK 48000 Hz, 256 frames", true);
    // The fields are, in order, the mute, the audio text, whether the audio is good, and the
    // engine's text. Without a connection the last is empty, though the rig's engine is still
    // prepared.
    EXPECT_EQ(up, (WindowStatus{false, "JACK 48000 Hz, 256 frames", true, "worker engine, 256 frames latency"}));
    const WindowStatus gone = rig.status("server gone", false);
    EXPECT_EQ(gone, (WindowStatus{false, "server gone", false, ""}));
    rig.session().params().live_mode.store(true);
    // The rig is prepared again after the switch, and only then is the engine's text read.
    ASSERT_TRUE(rig.processor().prepare(48000.0, 256));
    EXPECT_EQ(rig.engine_text(), "zero latency");
}

TEST_F(LiveSessionTest, TheRigsTurnTogglesTheMutePollsTheLinkAndShowsTheStrip) {
    LiveRig rig(options({}), settings());
    WindowDouble window;
    LinkDouble link;
    EXPECT_FALSE(rig.after_events(&window, link));
    window.toggle = true;
    link.up = false;
    // The toggle and the lost link fall in the same turn, and shown[1] below already has both: the
    // mute is flipped and the link asked before the strip is shown.
    EXPECT_FALSE(rig.after_events(&window, link));
    EXPECT_FALSE(rig.processor().muted());
    window.quit = true;
    // The turn that reports quitting still does its full work, hence three polls and three shown
    // states.
    EXPECT_TRUE(rig.after_events(&window, link));
    EXPECT_EQ(link.polls, 3);
    ASSERT_EQ(window.shown.size(), 3u);
    EXPECT_TRUE(window.shown[0].muted);
    EXPECT_EQ(window.shown[0].audio, "up");
    EXPECT_FALSE(window.shown[1].muted);
    EXPECT_FALSE(window.shown[1].audio_ok);
    EXPECT_EQ(window.shown[1].audio, "gone");
    // Headless: the link is polled all the same.
    EXPECT_FALSE(rig.after_events<WindowDouble>(nullptr, link));
    EXPECT_EQ(link.polls, 4);
}

TEST_F(LiveSessionTest, TheRigRefusesTheOtherSystemsOptions) {
#ifdef _WIN32
    const std::vector<std::vector<std::string_view>> others{
        {"--no-connect"}, {"--connect-in", "x"}, {"--connect-out", "x"}, {"--server", "x"}};
    const std::vector<std::string_view> own{"--list-devices", "--exclusive", "--output-device", "x"};
    const char* says = "is for JACK";
#else
    const std::vector<std::vector<std::string_view>> others{
        {"--list-devices"}, {"--exclusive"}, {"--shared"}, {"--input-device", "x"}, {"--output-device", "x"}};
    const std::vector<std::string_view> own{"--no-connect", "--server", "x"};
    const char* says = "is for the Windows audio system";
#endif
    for (const auto& args : others) {
        SCOPED_TRACE(std::string(args[0]));
        // Parsing accepts the options of both systems; refusing the other one's is the separate
        // step tested here.
        const auto problem = other_systems_option(options(args));
        ASSERT_TRUE(problem.has_value());
        // rfind with position 0 matches only at the start, so the message has to begin with the
        // option's name, as in "--exclusive is for the Windows audio system".
        EXPECT_EQ(problem->rfind(std::string(args[0]) + " " + says, 0), 0u) << *problem;
    }
    EXPECT_FALSE(other_systems_option(options(own)).has_value());
}

}  // namespace
