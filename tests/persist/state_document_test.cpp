/*
 * Checks the JSON document that carries a version, typed parameters and named text fields. The
 * write tests compare exact bytes, so key order and number text are part of the contract; the read
 * tests expect either a complete result or none. A record with its own format, such as the UI
 * state, travels as a string inside a field and goes through its own reader afterwards. The
 * allocation tests share one counter, started just before a read and stopped right after it.
 */
#include "persist/state_document.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "persist/ui_persist.h"

namespace zive::persist {
namespace {

// The pedal's parameters in host order, at their factory defaults.
std::vector<StateParam> pedal_defaults() {
  // This order is not alphabetical, so the expected text below also shows that the writer sorts by
  // id: bypass goes in last and comes out first.
  return {{"distortion", 0.0f}, {"filter", 0.0f},    {"volume", 1.0f},
          {"mix", 1.0f},        {"input_gain", 0.0f}, {"bypass", false}};
}

TEST(StateDocumentWrite, DefaultInstanceBytes) {
  const auto ui = write_ui_persist_compact(UiPersistData{});
  ASSERT_TRUE(ui);
  const auto doc = write_state_document(
      "0.1.38", pedal_defaults(), {{"ui-state", *ui}, {"live-mode", live_mode_text(false)}});
  // The ui-state value is itself JSON text stored as a string, so its quotes are escaped once.
  // live-mode is likewise the string "false", not a JSON boolean.
  const std::string expected =
      R"({"version":"0.1.38","params":{"bypass":{"bool":false},"distortion":{"f32":0.0},)"
      R"("filter":{"f32":0.0},"input_gain":{"f32":0.0},"mix":{"f32":1.0},"volume":{"f32":1.0}},)"
      R"("fields":{"live-mode":"false","ui-state":"{\"scope_zoom\":1.0,\"time_zoom\":1.0,)"
      R"(\"sync_bar\":false,\"bar_mult\":1.0,\"frozen\":false,\"scope_collapsed\":false,)"
      R"(\"ui_scale\":1.0,\"selected_preset\":\"Default\",\"lumora_mode\":false,)"
      R"(\"lumora_focus_idx\":1,\"lumora_color_idx\":2,\"lumora_fade_idx\":0,)"
      R"(\"lumora_blur\":false,\"waveform_hold\":false,\"lumora_hold\":false,)"
      R"(\"lumora_enabled\":false,\"waveform_when_collapsed\":true}"}})";
  EXPECT_EQ(doc, expected);
}

TEST(StateDocumentWrite, EveryKindAndByteOrder) {
  // Ids sort by byte value, not by alphabet: B (0x42), Z (0x5A), _ (0x5F), a (0x61), b (0x62),
  // then the UTF-8 lead byte 0xC3. The smallest int32 is written as a subtraction because
  // 2147483648 does not fit a 32-bit int before the minus sign applies.
  const std::vector<StateParam> params = {
      {"\xC3\xA9t\xC3\xA9", std::string("caf\xC3\xA9 \"q\"")},
      {"a", std::int32_t{-2147483647 - 1}},
      {"B", std::numeric_limits<float>::quiet_NaN()},
      {"_", true},
      {"Z", -std::numeric_limits<float>::infinity()},
      {"b", 6.5f},
  };
  const auto doc = write_state_document("v\"1", params, {});
  // NaN and infinity have no JSON number, so both become null. The last piece is an ordinary
  // literal because a raw string would keep \xC3 as four characters.
  const std::string expected =
      R"({"version":"v\"1","params":{"B":{"f32":null},"Z":{"f32":null},"_":{"bool":true},)"
      R"("a":{"i32":-2147483648},"b":{"f32":6.5},)"
      "\"\xC3\xA9t\xC3\xA9\":{\"string\":\"caf\xC3\xA9 \\\"q\\\"\"}},\"fields\":{}}";
  EXPECT_EQ(doc, expected);
}

TEST(StateDocumentWrite, RefusesWhatCannotBeWritten) {
  // One bad part refuses the whole document: a repeated id, then invalid UTF-8 in the version, an
  // id, a string value and a field text. In the last one, C0 80 is an overlong form of NUL.
  EXPECT_FALSE(write_state_document("0.1.38", {{"mix", 1.0f}, {"mix", 0.5f}}, {}));
  EXPECT_FALSE(write_state_document("\xFF", {}, {}));
  EXPECT_FALSE(write_state_document("0.1.38", {{"a\xC3", true}}, {}));
  EXPECT_FALSE(write_state_document("0.1.38", {{"a", std::string("\xFE")}}, {}));
  EXPECT_FALSE(write_state_document("0.1.38", {}, {{"ui-state", "\xC0\x80"}}));
}

TEST(StateDocumentRead, RoundTrip) {
  const std::vector<StateParam> params = {
      {"distortion", 0.78f},     {"filter", 0.7f},         {"volume", 0.87f},
      {"mix", 0.35f},            {"input_gain", -11.9f},   {"bypass", true},
      {"count", std::int32_t{42}}, {"label", std::string("x\ny")},
  };
  const std::map<std::string, std::string> fields = {{"live-mode", "true"},
                                                     {"ui-state", R"({"frozen":true})"}};
  const auto text = write_state_document("0.1.38", params, fields);
  ASSERT_TRUE(text);
  const auto doc = read_state_document(*text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->version, "0.1.38");
  ASSERT_EQ(doc->params.size(), params.size());
  // Comparing the whole value also checks its kind, so a float that came back as an int32 would
  // fail.
  for (const auto& p : params) EXPECT_EQ(doc->params.at(p.id), p.value) << p.id;
  EXPECT_EQ(doc->fields, fields);
}

TEST(StateDocumentRead, NullF32IsNonFinite) {
  const auto doc = read_state_document(R"({"params":{"mix":{"f32":null}}})");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(std::isnan(std::get<float>(doc->params.at("mix"))));
}

TEST(StateDocumentRead, AcceptedDocuments) {
  // Top-level members with unknown names are skipped, including repeats of them and repeats inside
  // them. An f32 may be spelled as the integer 1. Field text is opaque at this level, so "not json
  // at all" is accepted.
  const struct {
    const char* text;
    std::size_t params;
    std::size_t fields;
    bool has_version;
  } cases[] = {
      {"{}", 0, 0, false},
      {R"( {"version":"0.0.1"} )", 0, 0, true},
      {R"({"params":{}, "fields":{}})", 0, 0, false},
      {R"({"future":[1,{"a":2}],"params":{"mix":{"f32":1}},"x":null})", 1, 0, false},
      {R"({"params":{"mix":{"f32":-0.5e1},"n":{"i32":-7},"b":{"bool":false}}})", 3, 0, false},
      {R"({"fields":{"ui-state":"not json at all","other":""}})", 0, 2, false},
      {R"({"future":{"k":1},"version":"1","future2":{"k":1}})", 0, 0, true},
      {R"({"future":{"k":1,"k":[{"j":1,"j":2}]},"fields":{"k":"v"}})", 0, 1, false},
      {R"({"future":1,"future":{"a":1,"a":2}})", 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto doc = read_state_document(c.text);
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(doc->params.size(), c.params) << c.text;
    EXPECT_EQ(doc->fields.size(), c.fields) << c.text;
    EXPECT_EQ(doc->version.has_value(), c.has_version) << c.text;
  }
  const auto doc = read_state_document(R"({"params":{"mix":{"f32":-0.5e1},"n":{"i32":-7}}})");
  EXPECT_EQ(std::get<float>(doc->params.at("mix")), -5.0f);
  EXPECT_EQ(std::get<std::int32_t>(doc->params.at("n")), -7);
}

TEST(StateDocumentRead, InvalidDocumentsFailWhole) {
  // A parameter must hold exactly one kind, so {} and f32 beside i32 both fail, and a repeated
  // known name fails even when its value is the same. For i32 the limits are exact: 2147483648 and
  // -2147483649 lie one past each end, and 1.0 is refused for its fraction.
  const char* cases[] = {
      "",
      "null",
      "[]",
      R"("{}")",
      R"({"version":1})",
      R"({"version":null})",
      R"({"params":[]})",
      R"({"params":{"mix":1.0}})",
      R"({"params":{"mix":{}}})",
      R"({"params":{"mix":{"f32":1.0,"i32":1}}})",
      R"({"params":{"mix":{"f64":1.0}}})",
      R"({"params":{"mix":{"f32":"1.0"}}})",
      R"({"params":{"mix":{"f32":true}}})",
      R"({"params":{"n":{"i32":1.0}}})",
      R"({"params":{"n":{"i32":2147483648}}})",
      R"({"params":{"n":{"i32":-2147483649}}})",
      R"({"params":{"b":{"bool":0}}})",
      R"({"params":{"s":{"string":5}}})",
      R"({"params":{"mix":{"f32":1.0}},"params":{}})",
      R"({"params":{"mix":{"f32":1.0},"mix":{"f32":0.5}}})",
      R"({"params":{"mix":{"f32":1.0,"f32":0.5}}})",
      R"({"version":"1","future":1,"version":"1"})",
      R"({"fields":[]})",
      R"({"fields":{"live-mode":true}})",
      R"({"fields":{"a":"1","a":"2"}})",
      R"({"params":{"mix":{"f32":1.0}})",
      R"({"params":{"mix":{"f32":1.0}}},)",
      R"({"version":"0.1.38"}{})",
      "{\"version\":\"\xFF\"}",
  };
  for (const char* text : cases) EXPECT_FALSE(read_state_document(text)) << text;
}

// A document whose ignored member holds `depth` arrays inside each other.
std::string nested(std::size_t depth) {
  return R"({"future":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"version":"0.1.38"})";
}

TEST(StateDocumentRead, NestingPastTheLimitIsRefused) {
  // The document's own object is the first level.
  const std::size_t limit = state_document_depth_limit;
  // The table tests both sides of the limit: limit - 1 arrays plus the outer object make exactly
  // limit levels and pass, and one more array fails. The largest case is 8388608 arrays, where a
  // reader that recursed once per level would risk exhausting the stack.
  const struct {
    std::size_t depth;
    bool accepted;
  } cases[] = {{1, true}, {limit - 1, true}, {limit, false}, {200000, false}, {std::size_t{8} << 20, false}};
  for (const auto& c : cases) {
    std::string why;
    const auto doc = read_state_document(nested(c.depth), &why);
    ASSERT_EQ(doc.has_value(), c.accepted) << c.depth;
    if (doc)
      EXPECT_EQ(doc->version, "0.1.38");
    else
      EXPECT_NE(why.find("nests deeper than"), std::string::npos) << why;
  }
  // Unclosed, as a cut-off chunk would be.
  EXPECT_FALSE(read_state_document(R"({"future":)" + std::string(std::size_t{8} << 20, '{')));
}

TEST(StateDocumentRead, ADeepDocumentCostsNoMoreThanAShallowOne) {
  // Both texts go past the limit, and equal counts show that the extra depth of the 1048576 arrays
  // adds no allocations. Building the strings first keeps their own allocations out of the count.
  const std::string shallow = nested(2 * state_document_depth_limit);
  const std::string deep = nested(std::size_t{1} << 20);
  test::start_counting_allocations(test::CountOn::this_thread);
  EXPECT_FALSE(read_state_document(shallow));
  const std::uint64_t shallow_allocations = test::stop_counting_allocations();
  test::start_counting_allocations(test::CountOn::this_thread);
  EXPECT_FALSE(read_state_document(deep));
  const std::uint64_t deep_allocations = test::stop_counting_allocations();
  EXPECT_EQ(deep_allocations, shallow_allocations);
}

TEST(StateDocumentRead, IgnoredMembersCostNoAllocations) {
  // Only what is kept is stored: a wide ignored member is skipped, not built.
  std::string wide = R"({"future":[)";
  // A reader that allocated a node for each of these 100000 objects would go far past the bound of
  // 100 checked below.
  for (int i = 0; i < 100000; ++i) wide += R"({"k":[1,2,3]},)";
  wide += R"(0],"version":"0.1.38"})";
  test::start_counting_allocations(test::CountOn::this_thread);
  const auto doc = read_state_document(wide);
  const std::uint64_t allocations = test::stop_counting_allocations();
  ASSERT_TRUE(doc);
  EXPECT_LT(allocations, 100u);
}

TEST(StateDocumentRead, ARefusalSaysWhy) {
  // Only a fragment of each message is matched, so the wording around it may change.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"[]", "not an object"},
      {R"({"version":1})", "\"version\" is not a string"},
      {R"({"params":{"mix":{"f32":true}}})", "\"mix\" holds a value of another kind"},
      {R"({"params":{"mix":{"f64":1}}})", "unknown kind \"f64\""},
      {R"({"params":{"mix":{}}})", "\"mix\" holds no value"},
      {R"({"fields":{"a":"1","a":"2"}})", "repeats the field \"a\""},
      {R"({"version":"1"} x)", "not valid JSON"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(read_state_document(c.text, &why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << " -> " << why;
  }
}

TEST(StateDocumentRead, PedalDocumentWithItsFields) {
  // What the framework does with a saved project: the fields go back
  // through the record's own reader.
  UiPersistData ui;
  ui.frozen = true;
  // Heavy differs from the fallback name Default passed to read_ui_persist below, so losing the
  // stored name would make the comparison fail.
  ui.selected_preset = "Heavy";
  const auto text = write_state_document(
      "0.1.38", pedal_defaults(),
      {{"live-mode", live_mode_text(true)}, {"ui-state", *write_ui_persist_compact(ui)}});
  const auto doc = read_state_document(*text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(parse_live_mode(doc->fields.at("live-mode")), true);
  EXPECT_EQ(read_ui_persist(doc->fields.at("ui-state"), "Default"), ui);
  EXPECT_EQ(std::get<bool>(doc->params.at("bypass")), false);
  EXPECT_EQ(std::get<float>(doc->params.at("volume")), 1.0f);
}

}  // namespace
}  // namespace zive::persist
