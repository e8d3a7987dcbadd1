#include "persist/settings_files.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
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
    root_ = fs::temp_directory_path() /
            ("zive-persist-" + std::to_string(stamp) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
    folder_ = root_ / "vorlix";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void put(const char* name, std::string_view content) {
    fs::create_directories(folder_);
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  std::string get(const char* name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    if (fs::exists(folder_))
      for (const auto& e : fs::directory_iterator(folder_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path root_;
  fs::path folder_;
};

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
  put(default_preset_file, std::string_view("Heavy\0", 6));
  EXPECT_EQ(read_default_preset_in(folder_), 0u) << "an embedded NUL is not white space";
}

TEST_F(SettingsFolderTest, DefaultPresetMissingOrNoFolder) {
  EXPECT_EQ(read_default_preset_in(folder_), 0u);
  EXPECT_EQ(read_default_preset_in(std::nullopt), 0u);
  fs::create_directories(folder_ / default_preset_file);  // a folder, not a file
  EXPECT_EQ(read_default_preset_in(folder_), 0u);
}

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
  fs::remove(folder_ / zero_latency_file);
  EXPECT_FALSE(read_zero_latency_in(folder_));
  EXPECT_FALSE(read_zero_latency_in(std::nullopt));
}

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
         d.scope_zoom = 50.0f;
         d.frozen = true;
       }},
      {R"({"frozen":1,"scope_zoom":2})", "Heavy", [](UiPersistData& d) { d.selected_preset = "Heavy"; }},
      {R"({"unknown":{"deep":[1,2,3]},"lumora_fade_idx":2})", nullptr,
       [](UiPersistData& d) { d.lumora_fade_idx = 2; }},
      {"not json", nullptr, [](UiPersistData&) {}},
      {"", nullptr, [](UiPersistData&) {}},
  };
  for (const auto& c : cases) {
    std::error_code ec;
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
  EXPECT_EQ(first, *write_ui_persist_indented(r));
  EXPECT_EQ(first.back(), '}');
  ASSERT_TRUE(write_ui_defaults_in(folder_, r));
  EXPECT_EQ(get(ui_defaults_file), first);

  put(default_preset_file, "Clean Blend");
  UiPersistData expected = r;
  expected.selected_preset = "Clean Blend";
  EXPECT_EQ(load_ui_defaults_in(folder_), expected);
  EXPECT_FALSE(write_ui_defaults_in(std::nullopt, r));
}

TEST_F(SettingsFolderTest, DefaultPresetWrite) {
  const fs::path nested = root_ / "a" / "b" / "vorlix";  // parents made as needed
  for (std::size_t i = 0; i < product::preset_table.size(); ++i) {
    ASSERT_TRUE(write_default_preset_in(nested, i));
    std::ifstream in(nested / default_preset_file, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(content, product::preset_table[i].name);
    EXPECT_EQ(read_default_preset_in(nested), i);
  }
  EXPECT_FALSE(write_default_preset_in(folder_, 5));
  EXPECT_FALSE(fs::exists(folder_ / default_preset_file));
  EXPECT_FALSE(write_default_preset_in(std::nullopt, 1));
}

TEST_F(SettingsFolderTest, ZeroLatencyWriteReplacesAtomically) {
  ASSERT_TRUE(write_zero_latency_in(folder_, true));
  EXPECT_EQ(get(zero_latency_file), "1\n");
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
  EXPECT_EQ(listing(), std::set<std::string>{zero_latency_file});
  EXPECT_TRUE(fs::is_directory(folder_ / zero_latency_file));
}

TEST_F(SettingsFolderTest, ZeroLatencyUnmakeableFolderWritesNothing) {
  // The settings folder's parent is a plain file, so the folder cannot exist.
  const fs::path blocker = root_ / "blocker";
  std::ofstream(blocker) << "x";
  EXPECT_FALSE(write_zero_latency_in(blocker / "vorlix", true));
  EXPECT_FALSE(write_default_preset_in(blocker / "vorlix", 1));
  EXPECT_FALSE(write_ui_defaults_in(blocker / "vorlix", UiPersistData{}));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"blocker"});
  EXPECT_FALSE(write_zero_latency_in(std::nullopt, true));
}

unsigned long this_process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

TEST(TemporaryPath, NameFormAndCounter) {
  const fs::path target = fs::path("dir") / "zero_latency.txt";
  const std::string a = temporary_path_for(target).filename().string();
  const std::string b = temporary_path_for(target).filename().string();
  const std::string prefix = "zero_latency." + std::to_string(this_process_id()) + ".0x";
  ASSERT_EQ(a.rfind(prefix, 0), 0u) << a;
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  EXPECT_EQ(temporary_path_for(target).parent_path(), fs::path("dir"));
  // "<pid>.0x<hex token>.<counter>.tmp": same token, counter one higher.
  const auto token_end = a.find('.', prefix.size());
  ASSERT_NE(token_end, std::string::npos);
  const std::string token = a.substr(prefix.size(), token_end - prefix.size());
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(b.substr(0, token_end + 1), a.substr(0, token_end + 1));
  const auto counter = [&](const std::string& s) {
    return std::stoull(s.substr(token_end + 1, s.size() - 4 - token_end - 1));
  };
  EXPECT_EQ(counter(b), counter(a) + 1);
}

// Sets or removes an environment variable for the test's duration.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

 private:
  void set(const char* value) {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value ? value : "");
#else
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

TEST_F(SettingsFolderTest, FolderFromEnvironment) {
  const std::string appdata = (root_ / "appdata").string();
  const std::string home = (root_ / "home").string();
  {
    ScopedEnv a("APPDATA", appdata.c_str());
    ScopedEnv h("HOME", home.c_str());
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
  const std::string appdata = (root_ / "appdata").string();
  ScopedEnv a("APPDATA", appdata.c_str());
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
  r.selected_preset = "Heavy";
  EXPECT_EQ(load_ui_defaults(), r);
  // A record without a name takes the default preset's, from the same folder.
  EXPECT_EQ(read_ui_persist("{}")->selected_preset, "Heavy");
  EXPECT_EQ(read_ui_persist(R"({"selected_preset":"Crunch"})")->selected_preset, "Crunch");
}

}  // namespace
}  // namespace zive::persist
