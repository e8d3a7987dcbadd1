/*
 * Checks the stored UI record: its compact and indented JSON writers, its reader, the limits
 * applied before use, and the actions that edit it. Storing and limiting are separate steps:
 * writers and reader carry out-of-range values through unchanged, limited_for_use returns a
 * clamped copy, and the setters for reals and indices clamp as they store. The reader returns
 * either a full record, with absent fields at their defaults and the caller's preset name, or
 * nothing. Shorter tests cover the float text, the live-mode text and the preset lookup.
 */
#include "persist/ui_persist.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_text.h"

namespace zive::persist {
namespace {

// Field order and number text are fixed here byte for byte, so renaming or moving a field in the
// writer shows up as a failure.
constexpr const char* default_compact =
    R"({"scope_zoom":1.0,"time_zoom":1.0,"sync_bar":false,"bar_mult":1.0,"frozen":false,)"
    R"("scope_collapsed":false,"ui_scale":1.0,"selected_preset":"Default","lumora_mode":false,)"
    R"("lumora_focus_idx":1,"lumora_color_idx":2,"lumora_fade_idx":0,"lumora_blur":false,)"
    R"("waveform_hold":false,"lumora_hold":false,"lumora_enabled":false,)"
    R"("waveform_when_collapsed":true})";

// Every field away from its default, including a name that needs escaping.
UiPersistData unusual_record() {
  UiPersistData r;
  r.scope_zoom = 0.2f;
  r.time_zoom = 3.75f;
  r.sync_bar = true;
  r.bar_mult = 0.25f;
  r.frozen = true;
  r.scope_collapsed = true;
  r.ui_scale = 1.3f;
  r.selected_preset = "Quote \" back\\slash \t tab \xC3\xA9 \x01";
  r.lumora_mode = true;
  r.lumora_focus_idx = 3;
  r.lumora_color_idx = 0;
  r.lumora_fade_idx = 2;
  r.lumora_blur = true;
  r.waveform_hold = true;
  r.lumora_hold = true;
  r.lumora_enabled = true;
  r.waveform_when_collapsed = false;
  return r;
}

TEST(UiPersistWrite, DefaultRecordCompactBytes) {
  // An empty optional never equals a string, so this also fails when the writer refuses the
  // record.
  EXPECT_EQ(write_ui_persist_compact(UiPersistData{}), std::string(default_compact));
}

TEST(UiPersistWrite, UnusualRecordCompactBytes) {
  const std::string expected =
      R"({"scope_zoom":0.2,"time_zoom":3.75,"sync_bar":true,"bar_mult":0.25,"frozen":true,)"
      R"("scope_collapsed":true,"ui_scale":1.3,)"
      "\"selected_preset\":\"Quote \\\" back\\\\slash \\t tab \xC3\xA9 \\u0001\","
      R"("lumora_mode":true,"lumora_focus_idx":3,"lumora_color_idx":0,"lumora_fade_idx":2,)"
      R"("lumora_blur":true,"waveform_hold":true,"lumora_hold":true,"lumora_enabled":true,)"
      R"("waveform_when_collapsed":false})";
  EXPECT_EQ(write_ui_persist_compact(unusual_record()), expected);
}

TEST(UiPersistWrite, IndentedBytes) {
  UiPersistData r;
  r.scope_zoom = 50.0f;  // stored as given, out of its limits
  r.lumora_color_idx = 9;
  r.selected_preset = "Crunch";
  const std::string expected =
      "{\n"
      "  \"scope_zoom\": 50.0,\n"
      "  \"time_zoom\": 1.0,\n"
      "  \"sync_bar\": false,\n"
      "  \"bar_mult\": 1.0,\n"
      "  \"frozen\": false,\n"
      "  \"scope_collapsed\": false,\n"
      "  \"ui_scale\": 1.0,\n"
      "  \"selected_preset\": \"Crunch\",\n"
      "  \"lumora_mode\": false,\n"
      "  \"lumora_focus_idx\": 1,\n"
      "  \"lumora_color_idx\": 9,\n"
      "  \"lumora_fade_idx\": 0,\n"
      "  \"lumora_blur\": false,\n"
      "  \"waveform_hold\": false,\n"
      "  \"lumora_hold\": false,\n"
      "  \"lumora_enabled\": false,\n"
      "  \"waveform_when_collapsed\": true\n"
      "}";
  EXPECT_EQ(write_ui_persist_indented(r), expected);
}

TEST(UiPersistWrite, NonFiniteRealsAsNull) {
  UiPersistData r;
  r.scope_zoom = std::numeric_limits<float>::quiet_NaN();
  r.time_zoom = std::numeric_limits<float>::infinity();
  r.bar_mult = -std::numeric_limits<float>::infinity();
  const auto text = write_ui_persist_compact(r);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind(R"({"scope_zoom":null,"time_zoom":null,"sync_bar":false,"bar_mult":null,)", 0),
            0u)
      << *text;
}

TEST(UiPersistWrite, InvalidUtf8NameCannotBeWritten) {
  // Four ways to break UTF-8: a byte that never occurs in it, a two-byte sequence cut short, an
  // encoded surrogate (U+D800) and an overlong slash. Both writers return no text for them.
  for (const char* name : {"\xFF", "abc\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
    UiPersistData r;
    r.selected_preset = name;
    EXPECT_FALSE(write_ui_persist_compact(r)) << name;
    EXPECT_FALSE(write_ui_persist_indented(r)) << name;
  }
}

TEST(FloatText, Table) {
  // The rows follow the shorter of plain and exponent form, measured before .0 is added: 100000
  // has six characters against five in 1e+05, while 10000 ties with 1e+04 and stays plain. The
  // sign of -0.0 is kept, and 1.3f prints as 1.3 because that already reads back to the same
  // float.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},          {0.25f, "0.25"},        {1.3f, "1.3"},
      {0.85f, "0.85"},        {0.2f, "0.2"},          {8.0f, "8.0"},
      {-3.0f, "-3.0"},        {-0.0f, "-0.0"},        {0.0f, "0.0"},
      {10000.0f, "10000.0"},  {100000.0f, "1e+05"},   {1234567.0f, "1234567.0"},
      {1e-5f, "1e-05"},      {1e20f, "1e+20"},
      {0.1f, "0.1"},          {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    detail::append_f32(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

// Comparing bits instead of values keeps 0.0 and -0.0 apart, which == would treat as equal. memcpy
// gets at the bits without breaking the aliasing rules.
std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Against the C library: the text reads back bit for bit and carries a
// fraction or an exponent. Its mantissa is as short as any that reads back:
// in exponent form it is exactly the fewest-digit %e text, and a plain form is
// never longer than that (bar the ".0" that marks it as a real).
TEST(FloatText, ShortestRoundTripOverManyValues) {
  // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same sequence on each
  // run, so a failure can be repeated.
  std::uint32_t state = 12345;
  int plain = 0, exponent = 0;
  for (int i = 0; i < 50000; ++i) {
    state = state * 1664525u + 1013904223u;
    float f;
    std::memcpy(&f, &state, sizeof f);
    if (!std::isfinite(f)) continue;
    std::string text;
    detail::append_f32(text, f);
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    ASSERT_EQ(bits_of(std::strtof(text.c_str(), nullptr)), bits_of(f)) << text;
    std::string shortest;
    // The precision digits - 1 prints one digit before the point and the rest after it, so the
    // first text that reads back has the fewest digits. For 0.25f one digit is not enough and
    // 2.5e-01 is the result. Nine significant digits are enough for a float, so the search ends
    // with a match.
    for (int digits = 1; digits <= 9; ++digits) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*e", digits - 1, static_cast<double>(f));
      if (bits_of(std::strtof(buf, nullptr)) == bits_of(f)) {
        shortest = buf;
        break;
      }
    }
    ASSERT_FALSE(shortest.empty());
    if (text.find('e') != std::string::npos) {
      ++exponent;
      ASSERT_EQ(text, shortest);
    } else {
      ++plain;
      // Drop the .0 marker before comparing lengths: 1234567.0 becomes 1234567, seven characters
      // against twelve in 1.234567e+06. The size test keeps the subtraction from going below zero.
      std::string core = text;
      if (core.size() > 2 && core.compare(core.size() - 2, 2, ".0") == 0 &&
          core.find('.') == core.size() - 2)
        core.resize(core.size() - 2);
      ASSERT_LE(core.size(), shortest.size()) << text << " vs " << shortest;
    }
  }
  // These counts guard the test itself: if the values stopped reaching one of the two branches,
  // its checks would pass without running.
  EXPECT_GT(plain, 1000);
  EXPECT_GT(exponent, 1000);
}

TEST(UiPersistRead, RoundTripOfEveryField) {
  const UiPersistData r = unusual_record();
  // The fallback name Heavy differs from the name in the record, so a reader that ignored the
  // stored name would fail. The braced list keeps both texts alive for the whole loop.
  for (const auto& text : {write_ui_persist_compact(r), write_ui_persist_indented(r)}) {
    ASSERT_TRUE(text);
    const auto back = read_ui_persist(*text, "Heavy");
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(*back, r);
  }
}

TEST(UiPersistRead, RealsReadBackBitForBit) {
  std::uint32_t state = 777;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1664525u + 1013904223u;
    float f;
    std::memcpy(&f, &state, sizeof f);
    if (!std::isfinite(f)) continue;
    UiPersistData r;
    r.ui_scale = f;
    const auto back = read_ui_persist(*write_ui_persist_compact(r), "Default");
    ASSERT_TRUE(back);
    ASSERT_EQ(bits_of(back->ui_scale), bits_of(f));
  }
}

TEST(UiPersistRead, InvalidTextsAreRejectedWhole) {
  // A wrong type in one known field rejects the text, and a known field may not repeat even with
  // an equal value. Indices must be written without fraction or exponent, so 1.0 and 1e2 are
  // refused, and 18446744073709551616 is 2^64, one more than 64 bits hold. Later rows break the
  // text itself, for example with a raw newline in a string or a lone surrogate escape.
  const char* cases[] = {
      "",
      "   ",
      "null",
      "1",
      "\"{}\"",
      "[]",
      "[{}]",
      R"({"frozen":1})",
      R"({"frozen":"true"})",
      R"({"frozen":null})",
      R"({"waveform_when_collapsed":0})",
      R"({"scope_zoom":"1.0"})",
      R"({"scope_zoom":true})",
      R"({"scope_zoom":[1]})",
      R"({"scope_zoom":{}})",
      R"({"lumora_focus_idx":-1})",
      R"({"lumora_focus_idx":1.5})",
      R"({"lumora_focus_idx":1.0})",
      R"({"lumora_focus_idx":1e2})",
      R"({"lumora_fade_idx":"2"})",
      R"({"lumora_color_idx":null})",
      R"({"lumora_color_idx":18446744073709551616})",
      R"({"selected_preset":3})",
      R"({"selected_preset":null})",
      R"({"selected_preset":["Heavy"]})",
      R"({"frozen":true,"frozen":true})",
      R"({"frozen":true,"frozen":false})",
      R"({"scope_zoom":1,"time_zoom":1,"scope_zoom":2})",
      R"({"frozen":true)",
      R"({"frozen":true,})",
      R"({"frozen":true} x)",
      R"({} {})",
      R"({'frozen':true})",
      R"({frozen:true})",
      R"({"frozen":tru})",
      R"(/* note */ {})",
      R"({"scope_zoom":NaN})",
      R"({"scope_zoom":1.})",
      R"({"scope_zoom":+1})",
      R"({"scope_zoom":01})",
      "{\"selected_preset\":\"\xFF\"}",
      "{\"selected_preset\":\"a\nb\"}",
      R"({"selected_preset":"\ud800"})",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(read_ui_persist(text, "Default")) << text;
  }
}

TEST(UiPersistRead, AcceptedTexts) {
  // A text without selected_preset must give this record: the defaults, but with the preset name
  // that the caller passes in.
  const UiPersistData defaults_named = [] {
    UiPersistData d;
    d.selected_preset = "Clean Blend";
    return d;
  }();
  const struct {
    const char* text;
    // Edits a copy of that record into the expected result, so a row states only what its text
    // changes. Known names count only at the top level and in exact case: Frozen and a nested
    // frozen are ignored, whatever they hold. 1e39 exceeds the float maximum of about 3.4e38 and
    // becomes infinity, and 18446744073709551615 is the largest 64-bit index.
    void (*expect)(UiPersistData&);
  } cases[] = {
      {"{}", [](UiPersistData&) {}},
      {" \t\r\n{ }\n ", [](UiPersistData&) {}},
      {"\xEF\xBB\xBF{}", [](UiPersistData&) {}},
      {R"({"x":[1,{"frozen":1}],"y":null,"frozen":true})", [](UiPersistData& d) { d.frozen = true; }},
      {R"({"x":{"frozen":1},"frozen":true})", [](UiPersistData& d) { d.frozen = true; }},
      {R"({"x":1,"x":"two"})", [](UiPersistData&) {}},
      {R"({"Frozen":1})", [](UiPersistData&) {}},
      {R"({"scope_zoom":50})", [](UiPersistData& d) { d.scope_zoom = 50.0f; }},
      {R"({"ui_scale":-3})", [](UiPersistData& d) { d.ui_scale = -3.0f; }},
      {R"({"bar_mult":2.5e-1})", [](UiPersistData& d) { d.bar_mult = 0.25f; }},
      {R"({"scope_zoom":1e39})",
       [](UiPersistData& d) { d.scope_zoom = std::numeric_limits<float>::infinity(); }},
      {R"({"lumora_focus_idx":7})", [](UiPersistData& d) { d.lumora_focus_idx = 7; }},
      {R"({"lumora_focus_idx":-0})", [](UiPersistData& d) { d.lumora_focus_idx = 0; }},
      {R"({"lumora_fade_idx":18446744073709551615})",
       [](UiPersistData& d) { d.lumora_fade_idx = 18446744073709551615ull; }},
      {R"({"selected_preset":"Heavy"})", [](UiPersistData& d) { d.selected_preset = "Heavy"; }},
      {R"({"selected_preset":""})", [](UiPersistData& d) { d.selected_preset = ""; }},
      {R"({"waveform_when_collapsed":false,"lumora_enabled":true})",
       [](UiPersistData& d) {
         d.waveform_when_collapsed = false;
         d.lumora_enabled = true;
       }},
  };
  for (const auto& c : cases) {
    UiPersistData expected = defaults_named;
    c.expect(expected);
    const auto got = read_ui_persist(c.text, "Clean Blend");
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, expected) << c.text;
  }
}

TEST(UiPersistRead, DeeplyNestedUnknownValueIsSkipped) {
  // Unlike read_state_document, this reader accepts 200000 levels in a value it skips.
  const std::size_t depth = 200000;
  const std::string text = R"({"future":)" + std::string(depth, '[') + std::string(depth, ']') +
                           R"(,"frozen":true})";
  const auto got = read_ui_persist(text, "Default");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->frozen);
  // The last 15 characters are the frozen member with its comma and the closing brace, so cutting
  // 20 also removes five closing brackets and leaves the nested value open.
  EXPECT_FALSE(read_ui_persist(text.substr(0, text.size() - 20), "Default"));
}

TEST(UiPersistRead, NullRealReadsAsNonFiniteAndIsUsedAsDefault) {
  const auto got = read_ui_persist(R"({"scope_zoom":null,"time_zoom":50})", "Default");
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::isnan(got->scope_zoom));
  // NaN has no nearest limit, so it falls back to the default 1.0, while 50 is clamped to 4.0.
  const UiPersistData used = limited_for_use(*got);
  EXPECT_EQ(used.scope_zoom, 1.0f);
  EXPECT_EQ(used.time_zoom, 4.0f);
  // And its own writer's null reads back.
  EXPECT_EQ(write_ui_persist_compact(*got)->substr(0, 15), R"({"scope_zoom":n)");
}

TEST(UiPersistLimits, LimitedForUse) {
  UiPersistData r;
  r.scope_zoom = 50.0f;
  r.time_zoom = 0.01f;
  // Infinities, unlike NaN, clamp to the nearest limit: 4.0 here and 0.85 for the negative one
  // below.
  r.bar_mult = std::numeric_limits<float>::infinity();
  r.ui_scale = -std::numeric_limits<float>::infinity();
  r.lumora_focus_idx = 99;
  r.lumora_color_idx = 3;
  r.lumora_fade_idx = 2;
  const UiPersistData u = limited_for_use(r);
  EXPECT_EQ(u.scope_zoom, 8.0f);
  EXPECT_EQ(u.time_zoom, 0.25f);
  EXPECT_EQ(u.bar_mult, 4.0f);
  EXPECT_EQ(u.ui_scale, 0.85f);
  EXPECT_EQ(u.lumora_focus_idx, 3u);
  EXPECT_EQ(u.lumora_color_idx, 2u);
  EXPECT_EQ(u.lumora_fade_idx, 2u);
  EXPECT_EQ(r.scope_zoom, 50.0f);  // the stored record is untouched
}

TEST(UiPersistActions, RealsClampAndBarMultTurnsSyncOn) {
  const struct {
    UiReal which;
    float value;
    float expected;
  } cases[] = {
      {UiReal::scope_zoom, 50.0f, 8.0f},   {UiReal::scope_zoom, 0.0f, 0.2f},
      {UiReal::scope_zoom, 2.5f, 2.5f},    {UiReal::time_zoom, 5.0f, 4.0f},
      {UiReal::time_zoom, 0.1f, 0.25f},    {UiReal::bar_mult, 0.5f, 0.5f},
      {UiReal::bar_mult, 9.0f, 4.0f},      {UiReal::ui_scale, 2.0f, 1.3f},
      {UiReal::ui_scale, 0.5f, 0.85f},     {UiReal::ui_scale, std::nanf(""), 1.0f},
  };
  for (const auto& c : cases) {
    // A fresh record per row has sync_bar off, so finding it on afterwards can only come from this
    // one call.
    UiPersistData r;
    set_ui_real(r, c.which, c.value);
    const float got = c.which == UiReal::scope_zoom  ? r.scope_zoom
                      : c.which == UiReal::time_zoom ? r.time_zoom
                      : c.which == UiReal::bar_mult  ? r.bar_mult
                                                     : r.ui_scale;
    EXPECT_EQ(got, c.expected) << static_cast<int>(c.which) << " " << c.value;
    EXPECT_EQ(r.sync_bar, c.which == UiReal::bar_mult);
  }
}

TEST(UiPersistActions, IndicesAreLimited) {
  UiPersistData r;
  set_ui_index(r, UiIndex::lumora_focus, 10);
  set_ui_index(r, UiIndex::lumora_color, 5);
  set_ui_index(r, UiIndex::lumora_fade, 1);
  EXPECT_EQ(r.lumora_focus_idx, 3u);
  EXPECT_EQ(r.lumora_color_idx, 2u);
  EXPECT_EQ(r.lumora_fade_idx, 1u);
}

TEST(UiPersistActions, LumoraModeNeedsLumoraEnabled) {
  UiPersistData r;
  // The mode can be switched on only while lumora_enabled is on, so this request is dropped.
  set_ui_flag(r, UiFlag::lumora_mode, 1.0f);
  EXPECT_FALSE(r.lumora_mode);
  set_ui_flag(r, UiFlag::lumora_enabled, 1.0f);
  set_ui_flag(r, UiFlag::lumora_mode, std::nanf(""));  // NaN counts as on
  EXPECT_TRUE(r.lumora_mode);
  // Turning lumora_enabled off also clears the mode, which keeps the pair consistent.
  set_ui_flag(r, UiFlag::lumora_enabled, 0.0f);
  EXPECT_FALSE(r.lumora_enabled);
  EXPECT_FALSE(r.lumora_mode);
  // A flag is on when its value is not zero: -0.0 equals zero and means off, while 0.5 further
  // down means on.
  set_ui_flag(r, UiFlag::frozen, -0.0f);
  EXPECT_FALSE(r.frozen);
  set_ui_flag(r, UiFlag::waveform_when_collapsed, 0.0f);
  EXPECT_FALSE(r.waveform_when_collapsed);
  set_ui_flag(r, UiFlag::scope_collapsed, 0.5f);
  EXPECT_TRUE(r.scope_collapsed);
}

TEST(LiveModeField, ParsesOnlyJsonBooleans) {
  // Blanks around the word are accepted, but quotes, capitals and a second value are not. The
  // empty optional keeps unreadable text distinct from a stored false.
  const struct {
    const char* text;
    std::optional<bool> expected;
  } cases[] = {
      {"true", true},     {"false", false},     {" true\n", true},
      {"yes", std::nullopt}, {"1", std::nullopt}, {"\"true\"", std::nullopt},
      {"", std::nullopt}, {"TRUE", std::nullopt}, {"true false", std::nullopt},
      {"[true]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_live_mode(c.text), c.expected) << c.text;
  EXPECT_EQ(live_mode_text(true), "true");
  EXPECT_EQ(live_mode_text(false), "false");
}

TEST(Presets, ExactNameMatch) {
  EXPECT_EQ(preset_index_of("Classic Rat"), 1u);
  EXPECT_EQ(preset_index_of("Clean Blend"), 4u);
  // These two differ from Heavy only in case and in a trailing space, so the lookup must not fold
  // or trim the name.
  EXPECT_EQ(preset_index_of("heavy"), std::nullopt);
  EXPECT_EQ(preset_index_of("Heavy "), std::nullopt);
}

}  // namespace
}  // namespace zive::persist
