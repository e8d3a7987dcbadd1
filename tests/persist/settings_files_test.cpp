/*
 * Checks the readers and writers of the three settings files against real files in a scratch
 * folder. The fixture's put, get and listing prepare and observe that folder directly, so a reader
 * and a writer cannot hide each other's mistakes. Tables fix what a given content reads as; round
 * trips, the temporary name and the choice of folder from the environment follow. The later tests
 * cover the size limit, the limits on editor values, and replacement or failure of a write, with
 * written_files driving the three writers through the same loops. LogRecorder counts log lines, so
 * a refused file or write must also be reported.
 */
#include "persist/settings_files.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "log_recorder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zive::persist {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards; the real settings folder is
// never touched.
class SettingsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock tick keeps repeated runs apart, and the test's name tells whose folder it is if
    // one is left behind.
    root_ = fs::temp_directory_path() /
            ("zive-persist-" + std::to_string(stamp) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
    // Only the path is set: put makes the folder when a test needs it, and other tests rely on it
    // being absent at first.
    folder_ = root_ / "vorlix";
  }
  void TearDown() override {
    // With an error code a failed cleanup does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Writes by length, so content with a NUL in it reaches the file whole when the caller passes a
  // view with an explicit size.
  void put(const char* name, std::string_view content) {
    fs::create_directories(folder_);
    // Binary mode keeps line ends as given on Windows, and truncation lets a table reuse one name
    // without remains of the case before.
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  std::string get(const char* name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A set makes the comparison independent of directory order, and a folder that does not exist
  // gives an empty set instead of an exception.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    if (fs::exists(folder_))
      for (const auto& e : fs::directory_iterator(folder_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path root_;
  fs::path folder_;
};

// The expected number is an index into the preset table, and 0 is also the answer for a name that
// is not recognised. White space is cut at the ends only and case counts: " Classic Rat\r\n"
// becomes "Classic Rat" and gives 1, while "Classic  Rat" keeps its two inner spaces, matches
// nothing and gives 0.
TEST_F(SettingsFolderTest, DefaultPresetFileTable) {
  const struct {
    const char* content;
    std::size_t expected;
  } cases[] = {
      {"Heavy\n", 3},
      {"heavy", 0},
      {" Classic Rat\r\n", 1},
      {"classic rat", 0},
      {"Crunch", 2},
      {"\t\v\fClean Blend \n\n", 4},
      {"\xC2\xA0" "Clean Blend\xE3\x80\x80", 4},   // no-break space, ideographic space
      {"\xE2\x80\xA8Heavy\xC2\x85", 3},            // line separator, next line
      {"\xE2\x80\x8BHeavy", 0},                    // zero-width space is not white space
      {"Classic  Rat", 0},
      {"Default", 0},
      {"", 0},
      {"\n", 0},
      {"Heavy\xFF", 0},                            // not UTF-8
      {"\xFF Heavy", 0},
  };
  for (const auto& c : cases) {
    put(default_preset_file, c.content);
    EXPECT_EQ(read_default_preset_in(folder_), c.expected) << '"' << c.content << '"';
  }
  // The length of 6 carries the NUL into the file. As a plain C string the literal would end after
  // "Heavy" and read as preset 3.
  put(default_preset_file, std::string_view("Heavy\0", 6));
  EXPECT_EQ(read_default_preset_in(folder_), 0u) << "an embedded NUL is not white space";
}

TEST_F(SettingsFolderTest, DefaultPresetMissingOrNoFolder) {
  EXPECT_EQ(read_default_preset_in(folder_), 0u);
  EXPECT_EQ(read_default_preset_in(std::nullopt), 0u);
  fs::create_directories(folder_ / default_preset_file);  // a folder, not a file
  EXPECT_EQ(read_default_preset_in(folder_), 0u);
}

// The switch is on only when exactly "1" is left after trimming, so "01", "10" and "true" read as
// off, like a missing file.
TEST_F(SettingsFolderTest, ZeroLatencyFileTable) {
  const struct {
    const char* content;
    bool on;
  } cases[] = {
      {"1\n", true},  {" 1 ", true},   {"1", true},     {"\t1\r\n", true},
      {"\xE3\x80\x80" "1", true},       {"10", false},   {"true", false},
      {"01", false},  {"", false},     {"0\n", false},  {"1 1", false},
      {"\xA0" "1", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    put(zero_latency_file, c.content);
    EXPECT_EQ(read_zero_latency_in(folder_), c.on) << '"' << c.content << '"';
  }
  // Here the folder is still there without the file; the nullopt below stands for having no folder
  // at all.
  fs::remove(folder_ / zero_latency_file);
  EXPECT_FALSE(read_zero_latency_in(folder_));
  EXPECT_FALSE(read_zero_latency_in(std::nullopt));
}

// Each case changes a default record into the expected one, so fields it does not mention are
// checked to be defaults too. The preset name comes from the preset file and not from the record:
// "Heavy" in the record with "Crunch" in the file gives "Crunch", and without a preset file the
// default name.
TEST_F(SettingsFolderTest, UiDefaultsTable) {
  const struct {
    const char* ui_defaults;     // nullptr: no file
    const char* default_preset;  // nullptr: no file
    void (*expect)(UiPersistData&);
  } cases[] = {
      {nullptr, nullptr, [](UiPersistData&) {}},
      {"{}", "Crunch", [](UiPersistData& d) { d.selected_preset = "Crunch"; }},
      {R"({"selected_preset":"Heavy"})", "Crunch", [](UiPersistData& d) { d.selected_preset = "Crunch"; }},
      {R"({"selected_preset":"Heavy"})", nullptr, [](UiPersistData&) {}},
      {R"({"scope_zoom":50,"frozen":true})", nullptr,
       [](UiPersistData& d) {
         d.scope_zoom = 8.0f;  // brought within its limits where it is read
         d.frozen = true;
       }},
      {R"({"frozen":1,"scope_zoom":2})", "Heavy", [](UiPersistData& d) { d.selected_preset = "Heavy"; }},
      {R"({"unknown":{"deep":[1,2,3]},"lumora_fade_idx":2})", nullptr,
       [](UiPersistData& d) { d.lumora_fade_idx = 2; }},
      {"not json", nullptr, [](UiPersistData&) {}},
      {"", nullptr, [](UiPersistData&) {}},
  };
  // A value of the wrong type costs the whole record: in {"frozen":1,"scope_zoom":2} the valid
  // zoom is dropped as well, while the name from the preset file still applies.
  for (const auto& c : cases) {
    std::error_code ec;
    // Without this a case that wants no file would read the one left by the case before.
    fs::remove_all(folder_, ec);
    if (c.ui_defaults) put(ui_defaults_file, c.ui_defaults);
    if (c.default_preset) put(default_preset_file, c.default_preset);
    UiPersistData expected;
    c.expect(expected);
    EXPECT_EQ(load_ui_defaults_in(folder_), expected)
        << (c.ui_defaults ? c.ui_defaults : "(none)") << " / "
        << (c.default_preset ? c.default_preset : "(none)");
  }
  EXPECT_EQ(load_ui_defaults_in(std::nullopt), UiPersistData{});
}

TEST_F(SettingsFolderTest, UiDefaultsWriteIsIndentedStableAndReadsBack) {
  UiPersistData r;
  r.scope_zoom = 2.5f;
  r.time_zoom = 0.25f;
  r.bar_mult = 3.0f;
  r.sync_bar = true;
  r.ui_scale = 1.15f;
  r.lumora_enabled = true;
  r.lumora_mode = true;
  r.lumora_focus_idx = 0;
  r.selected_preset = "Heavy";
  ASSERT_TRUE(write_ui_defaults_in(folder_, r));
  const std::string first = get(ui_defaults_file);
  // The bytes must be those of the indented writer, so the file has no header or line end of its
  // own.
  EXPECT_EQ(first, *write_ui_persist_indented(r));
  EXPECT_EQ(first.back(), '}');
  // Writing the same record over an existing file must give the same bytes again.
  ASSERT_TRUE(write_ui_defaults_in(folder_, r));
  EXPECT_EQ(get(ui_defaults_file), first);

  // The record on disk still says "Heavy", so the load below shows the preset file's name taking
  // its place.
  put(default_preset_file, "Clean Blend");
  UiPersistData expected = r;
  expected.selected_preset = "Clean Blend";
  EXPECT_EQ(load_ui_defaults_in(folder_), expected);
  EXPECT_FALSE(write_ui_defaults_in(std::nullopt, r));
}

TEST_F(SettingsFolderTest, DefaultPresetWrite) {
  for (std::size_t i = 0; i < product::preset_table.size(); ++i) {
    ASSERT_TRUE(write_default_preset_in(folder_, i));
    // The file holds the bare name with no line end, though the reader would accept one.
    EXPECT_EQ(get(default_preset_file), product::preset_table[i].name);
    EXPECT_EQ(read_default_preset_in(folder_), i);
  }
  // The loop's last write left a file; with it gone, the checks below show that the refused index
  // 5 creates nothing.
  fs::remove(folder_ / default_preset_file);
  EXPECT_FALSE(write_default_preset_in(folder_, 5));
  EXPECT_FALSE(fs::exists(folder_ / default_preset_file));
  EXPECT_FALSE(write_default_preset_in(std::nullopt, 1));
}

TEST_F(SettingsFolderTest, ZeroLatencyWriteReplacesAtomically) {
  ASSERT_TRUE(write_zero_latency_in(folder_, true));
  EXPECT_EQ(get(zero_latency_file), "1\n");
  // The file's own name alone in the folder shows that no temporary file was left beside it.
  EXPECT_EQ(listing(), std::set<std::string>{zero_latency_file});
  EXPECT_TRUE(read_zero_latency_in(folder_));
  ASSERT_TRUE(write_zero_latency_in(folder_, false));
  EXPECT_EQ(get(zero_latency_file), "0\n");
  EXPECT_EQ(listing(), std::set<std::string>{zero_latency_file});
  EXPECT_FALSE(read_zero_latency_in(folder_));
}

TEST_F(SettingsFolderTest, ZeroLatencyFailedRenameLeavesNoTemporary) {
  // A non-empty folder in the target's place cannot be replaced by a file.
  fs::create_directories(folder_ / zero_latency_file / "inside");
  EXPECT_FALSE(write_zero_latency_in(folder_, true));
  // The folder in the way is all that is listed, so nothing the failed write made has stayed
  // behind.
  EXPECT_EQ(listing(), std::set<std::string>{zero_latency_file});
  EXPECT_TRUE(fs::is_directory(folder_ / zero_latency_file));
}

TEST_F(SettingsFolderTest, ZeroLatencyUnmakeableFolderWritesNothing) {
  // The settings folder's parent is a plain file, so the folder cannot exist.
  const fs::path blocker = root_ / "blocker";
  // The stream is a temporary object, closed at the end of this statement, so the blocker is
  // complete on disk before the writers run.
  std::ofstream(blocker) << "x";
  EXPECT_FALSE(write_zero_latency_in(blocker / "vorlix", true));
  EXPECT_FALSE(write_default_preset_in(blocker / "vorlix", 1));
  EXPECT_FALSE(write_ui_defaults_in(blocker / "vorlix", UiPersistData{}));
  std::set<std::string> names;
  // The parent is listed because a stray file could only turn up there, the blocker being no
  // folder.
  for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"blocker"});
  EXPECT_FALSE(write_zero_latency_in(std::nullopt, true));
}

// The process id is part of a temporary file's name, so the test needs the same number to build
// the prefix it expects.
unsigned long this_process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// For process 42 the two names could be "zero_latency.42.0x1f.7.tmp" and
// "zero_latency.42.0x1f.8.tmp": the target's extension is dropped, the token stays and the counter
// goes up. The temporary lies in the target's own folder, which lets a plain rename put it in
// place.
TEST(TemporaryPath, NameFormAndCounter) {
  const fs::path target = fs::path("dir") / "zero_latency.txt";
  const std::string a = temporary_path_for(target).filename().string();
  // Nothing may ask for another temporary path between these two calls, or the counters would
  // differ by more than one.
  const std::string b = temporary_path_for(target).filename().string();
  const std::string prefix = "zero_latency." + std::to_string(this_process_id()) + ".0x";
  ASSERT_EQ(a.rfind(prefix, 0), 0u) << a;
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  EXPECT_EQ(temporary_path_for(target).parent_path(), fs::path("dir"));
  // "<pid>.0x<hex token>.<counter>.tmp": same token, counter one higher.
  const auto token_end = a.find('.', prefix.size());
  // The search starts after the prefix because the dots before it belong to the file name and the
  // process id.
  ASSERT_NE(token_end, std::string::npos);
  const std::string token = a.substr(prefix.size(), token_end - prefix.size());
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(b.substr(0, token_end + 1), a.substr(0, token_end + 1));
  const auto counter = [&](const std::string& s) {
    // Cuts off everything up to the dot after the token, and the four characters of ".tmp". With
    // "zero_latency.42.0x1f.7.tmp" the dot is at 20 and the size is 26, so one character, "7", is
    // left. The size is taken from the string itself, so a step from 9 to 10 still parses.
    return std::stoull(s.substr(token_end + 1, s.size() - 4 - token_end - 1));
  };
  EXPECT_EQ(counter(b), counter(a) + 1);
}

// Sets or removes an environment variable for the test's duration.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because getenv's pointer may not outlive the change that follows. A
    // variable that was not set leaves old_ empty, and the destructor then removes it again
    // instead of setting it to "".
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

 private:
  void set(const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so this one call covers both setting and
    // unsetting.
    _putenv_s(name_.c_str(), value ? value : "");
#else
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

// APPDATA comes before HOME, an empty APPDATA counts as unset, and with neither there is no
// folder. Each block's ScopedEnv objects restore the environment before the next block starts.
TEST_F(SettingsFolderTest, FolderFromEnvironment) {
  const std::string appdata = (root_ / "appdata").string();
  const std::string home = (root_ / "home").string();
  {
    ScopedEnv a("APPDATA", appdata.c_str());
    ScopedEnv h("HOME", home.c_str());
    // The appdata folder was never created here: the path is worked out from the variable without
    // asking whether it exists.
    EXPECT_EQ(settings_folder(), root_ / "appdata" / "vorlix");
  }
  {
    ScopedEnv a("APPDATA", nullptr);
    ScopedEnv h("HOME", home.c_str());
    EXPECT_EQ(settings_folder(), root_ / "home" / "vorlix");
  }
#ifndef _WIN32  // Windows cannot hold an empty variable: setting "" removes it
  {
    ScopedEnv a("APPDATA", "");
    ScopedEnv h("HOME", home.c_str());
    EXPECT_EQ(settings_folder(), root_ / "home" / "vorlix");
  }
#endif
  {
    ScopedEnv a("APPDATA", nullptr);
    ScopedEnv h("HOME", nullptr);
    EXPECT_EQ(settings_folder(), std::nullopt);
    // Without a folder, reads give defaults and writes are skipped.
    EXPECT_EQ(read_default_preset(), 0u);
    EXPECT_FALSE(read_zero_latency());
    EXPECT_FALSE(write_zero_latency(true));
    EXPECT_FALSE(write_default_preset(2));
    EXPECT_EQ(load_ui_defaults(), UiPersistData{});
  }
}

TEST_F(SettingsFolderTest, EntryPointsUseTheEnvironmentFolder) {
  // The writers make the settings folder but not its parent, so without this line the writes below
  // would fail.
  fs::create_directories(root_ / "appdata");
  const std::string appdata = (root_ / "appdata").string();
  ScopedEnv a("APPDATA", appdata.c_str());
  // With HOME unset a folder can come from APPDATA alone, and the user's real home stays out of
  // the test.
  ScopedEnv h("HOME", nullptr);
  const fs::path folder = root_ / "appdata" / "vorlix";
  ASSERT_TRUE(write_zero_latency(true));
  ASSERT_TRUE(write_default_preset(3));
  UiPersistData r;
  r.frozen = true;
  ASSERT_TRUE(write_ui_defaults(r));
  EXPECT_TRUE(fs::exists(folder / zero_latency_file));
  EXPECT_TRUE(read_zero_latency());
  EXPECT_EQ(read_default_preset(), 3u);
  // The record was written with its default name; loading it takes the name of preset 3, written
  // just above.
  r.selected_preset = "Heavy";
  EXPECT_EQ(load_ui_defaults(), r);
  // A record without a name takes the default preset's, from the same folder.
  EXPECT_EQ(read_ui_persist("{}")->selected_preset, "Heavy");
  EXPECT_EQ(read_ui_persist(R"({"selected_preset":"Crunch"})")->selected_preset, "Crunch");
}

// --- bounded reads ---------------------------------------------------------

std::string padded(std::string_view content, std::uintmax_t size) {
  std::string text(content);
  // The three readers all accept trailing spaces, so padding changes a file's size but not its
  // meaning: "1" followed by spaces would still read as on if the size were not checked. Content
  // longer than the size would be cut.
  text.resize(static_cast<std::size_t>(size), ' ');
  return text;
}

// What a read makes of a file, as a number: the frozen flag, the preset
// index, the zero-latency switch.
int frozen_of(const SettingsFolder& f) { return load_ui_defaults_in(f).frozen ? 1 : 0; }
int preset_of(const SettingsFolder& f) { return static_cast<int>(read_default_preset_in(f)); }
int zero_latency_of(const SettingsFolder& f) { return read_zero_latency_in(f) ? 1 : 0; }

// The cases sit on both sides of the limit: a file of exactly the limit is read, and one byte more
// gives the default and one log line. The values expected at the limit differ from the defaults,
// so a file refused too early shows up.
TEST_F(SettingsFolderTest, FilesPastTheLimitAreDamaged) {
  const std::uintmax_t limit = settings_file_limit;
  const struct {
    const char* label;
    const char* name;
    std::string content;
    int (*observe)(const SettingsFolder&);
    int expected;
    std::size_t log_lines;
  } cases[] = {
      {"editor record at the limit", ui_defaults_file, padded(R"({"frozen":true})", limit), frozen_of, 1, 0},
      {"editor record past it", ui_defaults_file, padded(R"({"frozen":true})", limit + 1), frozen_of, 0, 1},
      {"preset at the limit", default_preset_file, padded("Heavy", limit), preset_of, 3, 0},
      {"preset past it", default_preset_file, padded("Heavy", limit + 1), preset_of, 0, 1},
      {"zero latency at the limit", zero_latency_file, padded("1", limit), zero_latency_of, 1, 0},
      {"zero latency past it", zero_latency_file, padded("1", limit + 1), zero_latency_of, 0, 1},
      {"zero latency far past it", zero_latency_file, padded("1", 64 * limit), zero_latency_of, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    fs::remove_all(folder_, ec);
    put(c.name, c.content);
    // Made after the file is written, so that it records only what the read says.
    test::LogRecorder log;
    EXPECT_EQ(c.observe(folder_), c.expected);
    EXPECT_EQ(log.count(c.name), c.log_lines);
    // The total equals the count for this file's name, so no further line was logged under another
    // name.
    EXPECT_EQ(log.take().size(), c.log_lines);
    EXPECT_EQ(get(c.name), c.content) << "a read never changes the file";
  }
}

// Since each read of a damaged file logs once, the log lines count the reads: a second read of the
// preset file, for the editor record's name, would show as a second line.
TEST_F(SettingsFolderTest, AnInstanceReadsEachFileOnce) {
  // A damaged file costs one log line each time it is read.
  put(ui_defaults_file, padded("{}", settings_file_limit + 1));
  put(default_preset_file, padded("Crunch", settings_file_limit + 1));
  put(zero_latency_file, padded("1", settings_file_limit + 1));
  test::LogRecorder log;
  const InstanceSettings settings = read_instance_settings_in(folder_);
  EXPECT_EQ(settings.default_preset, 0u);
  EXPECT_EQ(settings.ui_defaults, UiPersistData{});
  EXPECT_FALSE(settings.zero_latency);
  EXPECT_EQ(log.count(ui_defaults_file), 1u);
  EXPECT_EQ(log.count(default_preset_file), 1u);
  EXPECT_EQ(log.count(zero_latency_file), 1u);
  // Taking the lines also empties the recorder, so the count at the end covers only the load that
  // follows.
  EXPECT_EQ(log.take().size(), 3u);

  // Given the preset, the editor record's load leaves its file alone.
  (void)load_ui_defaults_in(folder_, 2);
  EXPECT_EQ(log.count(default_preset_file), 0u);
}

// Values past a limit come back as that limit, even 1e39, which is more than a float can hold, and
// the largest 64-bit unsigned index. A null zoom gives the default 1.0 and not a limit.
TEST_F(SettingsFolderTest, EditorValuesAreLimitedWhereTheyAreRead) {
  using Field = double (*)(const UiPersistData&);
  const Field scope = [](const UiPersistData& r) { return double(r.scope_zoom); };
  const Field time = [](const UiPersistData& r) { return double(r.time_zoom); };
  const Field bars = [](const UiPersistData& r) { return double(r.bar_mult); };
  const Field scale = [](const UiPersistData& r) { return double(r.ui_scale); };
  const Field focus = [](const UiPersistData& r) { return double(r.lumora_focus_idx); };
  const Field colour = [](const UiPersistData& r) { return double(r.lumora_color_idx); };
  const Field fade = [](const UiPersistData& r) { return double(r.lumora_fade_idx); };
  const struct {
    const char* text;
    Field field;
    // Limits such as 0.2f are written as floats because the field is a float widened to double;
    // the double 0.2 is a slightly different number and would fail the exact comparison.
    double expected;
  } cases[] = {
      {R"({"scope_zoom":50})", scope, 8.0},
      {R"({"scope_zoom":0.01})", scope, 0.2f},
      {R"({"scope_zoom":null})", scope, 1.0},
      {R"({"scope_zoom":2.5})", scope, 2.5},
      {R"({"time_zoom":100})", time, 4.0},
      {R"({"time_zoom":-3})", time, 0.25},
      {R"({"bar_mult":1e30})", bars, 4.0},
      {R"({"bar_mult":1e39})", bars, 4.0},
      {R"({"ui_scale":3})", scale, 1.3f},
      {R"({"ui_scale":0.5})", scale, 0.85f},
      {R"({"ui_scale":1.15})", scale, 1.15f},
      {R"({"lumora_focus_idx":9})", focus, 3.0},
      {R"({"lumora_color_idx":7})", colour, 2.0},
      {R"({"lumora_fade_idx":18446744073709551615})", fade, 2.0},
      {R"({"lumora_fade_idx":1})", fade, 1.0},
  };
  for (const auto& c : cases) {
    put(ui_defaults_file, c.text);
    const UiPersistData record = load_ui_defaults_in(folder_);
    EXPECT_EQ(c.field(record), c.expected) << c.text;
    // What the instance saves into the host's project is what it uses.
    const auto saved = read_ui_persist(*write_ui_persist_compact(record), "Default");
    ASSERT_TRUE(saved) << c.text;
    EXPECT_EQ(c.field(*saved), c.expected) << c.text;
  }
}

// --- writes ----------------------------------------------------------------

// Each of the three files with a writer and what it writes.
struct WrittenFile {
  const char* name;
  // A plain function pointer, so the lambdas in the table capture nothing and have their values
  // built in; content has to be kept in step with them.
  bool (*write)(const SettingsFolder&);
  std::string content;
};

// A function and not a local variable, because the writer's lambda cannot capture; the writer and
// its expected content both start from this record.
UiPersistData frozen_record() {
  UiPersistData r;
  r.frozen = true;
  return r;
}

std::vector<WrittenFile> written_files() {
  return {
      {ui_defaults_file, [](const SettingsFolder& f) { return write_ui_defaults_in(f, frozen_record()); },
       *write_ui_persist_indented(frozen_record())},
      {default_preset_file, [](const SettingsFolder& f) { return write_default_preset_in(f, 3); }, "Heavy"},
      {zero_latency_file, [](const SettingsFolder& f) { return write_zero_latency_in(f, true); }, "1\n"},
  };
}

// Which file a path names, whoever renames what over it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_of(const fs::path& path) {
#ifdef _WIN32
  // Asking for no access rights is enough to read a file's identity, full sharing avoids
  // disturbing other users of it, and the backup flag lets a folder be opened as well.
  const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  // The file index comes in two 32-bit halves and is unique only within its volume, hence the
  // serial number beside it. A high half of 1 and a low half of 2 give 4294967298.
  return std::pair<std::uint64_t, std::uint64_t>(
      info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // An inode number is unique only within its device, so the two are compared together.
  return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
#endif
}

TEST_F(SettingsFolderTest, EveryFileIsReplacedWholeNeverRewrittenInPlace) {
  for (const WrittenFile& file : written_files()) {
    SCOPED_TRACE(file.name);
    // Longer than "Heavy" or "1\n", so writing those over it without truncation would leave a
    // visible tail.
    put(file.name, "the old content, longer than any new one");
    // Content alone cannot tell a file written in place from one that was replaced, so the
    // identity is noted before the write.
    const auto before = identity_of(folder_ / file.name);
    ASSERT_TRUE(before);
    ASSERT_TRUE(file.write(folder_));
    EXPECT_EQ(get(file.name), file.content);
    // A new file renamed into place: a reader or a crash meets the old file
    // or the new one, never a torn mixture.
    EXPECT_NE(identity_of(folder_ / file.name), before);
    EXPECT_EQ(listing(), std::set<std::string>{file.name}) << "no temporary file is left";
    // The listing above expects a single name, so each pass has to clear its file for the next
    // one.
    fs::remove(folder_ / file.name);
  }
}

// Root is not held back by permission bits, so a case that depends on an unwritable folder means
// nothing when run as root.
bool running_as_root() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

// A folder's tree as text: names, kinds, contents and link targets.
std::string tree_of(const fs::path& folder) {
  std::string out;
  std::error_code ec;
  // Sorted, because directory order is unspecified and two snapshots of an unchanged folder must
  // give the same text.
  std::set<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    paths.insert(it->path());
  for (const fs::path& p : paths) {
    out += fs::relative(p, folder).generic_string();
    // The link itself is examined and not its target, so a link to nothing is recorded as a link
    // instead of seeming to be absent.
    const fs::file_status st = fs::symlink_status(p);
    if (fs::is_symlink(st)) out += " -> " + fs::read_symlink(p).generic_string();
    else if (fs::is_directory(st)) out += "/";
    else if (fs::is_regular_file(st)) {
      // Only regular files are opened; opening a FIFO to read would wait for a writer that never
      // comes.
      std::ifstream in(p, std::ios::binary);
      out += " = " + std::string(std::istreambuf_iterator<char>(in), {});
      // The mark makes a lost write protection show as a change: a protected file reads
      // "zero_latency.txt = old (read-only)".
      out += (st.permissions() & fs::perms::owner_write) == fs::perms::none ? " (read-only)" : "";
    } else out += " (special)";
    out += '\n';
  }
  return out;
}

// Each obstacle is tried against each writer. The write must return false, leave the folder's tree
// as it was and log one line that names the file.
TEST_F(SettingsFolderTest, AFailedWriteLeavesWhatWasThereAndSaysWhy) {
  const struct {
    const char* label;
    bool posix_only;
    bool fails_for_root_only_if_unwritable;  // the system lets root write anyway
    void (*prepare)(const fs::path& folder, const char* name);
    // Undoes changed permissions so that the folder can be emptied again; null where prepare
    // changed none.
    void (*restore)(const fs::path& folder, const char* name);
  } cases[] = {
      {"a folder in the file's place", false, false,
       [](const fs::path& f, const char* n) { fs::create_directories(f / n / "inside"); }, nullptr},
      {"a read-only file", false, false,
       [](const fs::path& f, const char* n) {
         std::ofstream(f / n) << "old";
         fs::permissions(f / n, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       [](const fs::path& f, const char* n) { fs::permissions(f / n, fs::perms::owner_all); }},
      {"a read-only folder", true, true,
       [](const fs::path& f, const char* n) {
         std::ofstream(f / n) << "old";
         // The execute bit stays so that names inside can still be reached and tree_of can read
         // them; only the right to make or rename files is taken away.
         fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
       },
       [](const fs::path& f, const char*) { fs::permissions(f, fs::perms::owner_all); }},
#ifndef _WIN32
      {"a FIFO in the file's place", true, false,
       [](const fs::path& f, const char* n) { ASSERT_EQ(::mkfifo((f / n).c_str(), 0644), 0); }, nullptr},
      {"a link to nothing", true, false,
       [](const fs::path& f, const char* n) { fs::create_symlink(f / "gone", f / n); }, nullptr},
#endif
  };
  for (const auto& c : cases) {
    for (const WrittenFile& file : written_files()) {
      SCOPED_TRACE(std::string(c.label) + ", " + file.name);
      // Skipped before prepare runs, so no permissions are left to restore.
      if (c.fails_for_root_only_if_unwritable && running_as_root()) continue;
#ifdef _WIN32
      if (c.posix_only) continue;  // a folder's read-only mark does not stop files being made in it
#endif
      std::error_code ec;
      fs::remove_all(folder_, ec);
      fs::create_directories(folder_);
      c.prepare(folder_, file.name);
      // Taken after prepare, so the comparison covers the obstacle itself as well as stray
      // temporary files.
      const std::string before = tree_of(folder_);
      test::LogRecorder log;
      EXPECT_FALSE(file.write(folder_));
      EXPECT_EQ(tree_of(folder_), before);
      EXPECT_EQ(log.count(file.name), 1u);
      // The checks above are EXPECT and not ASSERT, so a failed one still gets here and the
      // permissions are put back.
      if (c.restore) c.restore(folder_, file.name);
    }
  }
}

TEST_F(SettingsFolderTest, TheSettingsFolderIsMadeButNeverItsParent) {
  for (const WrittenFile& file : written_files()) {
    SCOPED_TRACE(file.name);
    std::error_code ec;
    // Removes the folder made in the pass before, so that each writer has to make it for itself.
    fs::remove_all(folder_, ec);
    ASSERT_TRUE(file.write(folder_));
    EXPECT_EQ(get(file.name), file.content);

    // A HOME (or APPDATA) that does not exist stays that way.
    const fs::path missing_home = root_ / "no-such-home";
    test::LogRecorder log;
    // Two levels are missing here, the home and the settings folder in it, and the writer may make
    // only the second.
    EXPECT_FALSE(file.write(missing_home / settings_folder_name));
    EXPECT_FALSE(fs::exists(missing_home));
    EXPECT_EQ(log.count(file.name), 1u);

    // The recorder still holds the line from the failed write above, so this one brings the count
    // to two.
    EXPECT_FALSE(file.write(std::nullopt));
    EXPECT_EQ(log.count(file.name), 2u) << "no folder to write in is said too";
  }
}

#ifndef _WIN32
// Reads by full path, since get looks only in the settings folder and the link's target lies
// outside it.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A user may keep a settings file elsewhere and link to it. The write has to change the linked
// file and leave the link pointing where it did.
TEST_F(SettingsFolderTest, ThroughALinkTheLinkedFileIsReplaced) {
  for (const WrittenFile& file : written_files()) {
    SCOPED_TRACE(file.name);
    std::error_code ec;
    fs::remove_all(root_ / "elsewhere", ec);
    fs::remove_all(folder_, ec);
    fs::create_directories(root_ / "elsewhere");
    fs::create_directories(folder_);
    // The target differs from the link in both folder and name, so a write that replaced the link
    // would leave "old" here.
    const fs::path real = root_ / "elsewhere" / "kept.txt";
    std::ofstream(real) << "old";
    fs::create_symlink(real, folder_ / file.name);
    ASSERT_TRUE(file.write(folder_));
    // A rename over the link's own name would have turned it into a regular file.
    EXPECT_TRUE(fs::is_symlink(folder_ / file.name));
    EXPECT_EQ(fs::read_symlink(folder_ / file.name), real);
    EXPECT_EQ(read_all(real), file.content);
  }
}
#endif

}  // namespace
}  // namespace zive::persist
