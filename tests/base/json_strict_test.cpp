/*
 * Checks two JSON readers, the exact integer getters and the text writer. parse_json_strict gives
 * a value or nothing and refuses repeated keys at each depth tried here. parse_json_members
 * accepts repeats: it lists the top-level members in order and flags repeats further down, leaving
 * the decision to its caller. Both refuse broken UTF-8, trailing text and, unless allow_bom is
 * set, a byte order mark.
 */
#include <gtest/gtest.h>

#include "base/json_strict.hpp"

using namespace vantro;

TEST(StrictJson, RefusesWhatTheLenientParserWouldTake) {
  const char* refused[] = {
      R"({"a":1,"a":2})",
      R"({"x":{"b":true,"b":false}})",
      R"([{"k":1},{"k":2,"k":3}])",
      "\xEF\xBB\xBF{}",
      "{} x",
      "{}{}",
      "{\"a\":\"\xC3\"}",
      "",
      "{\"a\":1,}",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_json_strict(text).has_value()) << text;
}

TEST(StrictJson, AcceptsWellFormedTextAndKeepsMemberOrder) {
  auto value = parse_json_strict(R"( {"z":1,"a":{"k":[1,2]},"m":"t"} )");
  ASSERT_TRUE(value.has_value());
  // Blanks between tokens go, but z stays ahead of a, so the parsed value keeps insertion order
  // and not key order.
  EXPECT_EQ(to_json_text(*value), R"({"z":1,"a":{"k":[1,2]},"m":"t"})");
  // Same key in different objects is fine.
  EXPECT_TRUE(parse_json_strict(R"([{"k":1},{"k":2}])").has_value());
  EXPECT_TRUE(parse_json_strict("\xEF\xBB\xBF[]", {.allow_bom = true}).has_value());
}

TEST(StrictJson, IntegersAreExact) {
  struct Case {
    const char* text;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {"70", 70},   {"0", 0},        {"65535", 65535}, {"65536", std::nullopt},
      {"70.0", std::nullopt},        {"1e2", std::nullopt}, {"-1", std::nullopt},
      {"\"7\"", std::nullopt},       {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = parse_json_strict(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    // The limit is inclusive: 65535 passes and 65536 gives nothing. 70.0 and 1e2 are whole numbers
    // in value but written as floating point, so they are refused instead of converted.
    EXPECT_EQ(json_exact_uint(*value, 65535), c.expected) << c.text;
  }
  auto big = parse_json_strict("18446744073709551615");
  ASSERT_TRUE(big);
  // This is 2^64 - 1, which a double can't hold and would round up, so the number must stay an
  // integer all the way through.
  EXPECT_EQ(json_exact_uint(*big, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(json_exact_int(*parse_json_strict("-5"), -10, 10), -5);
}

TEST(StrictJson, SortedWriterSortsKeys) {
  // Plain nlohmann::json keeps its object in a sorted map, so the order comes from the type passed
  // in; to_json_text takes both kinds.
  nlohmann::json value = {{"whisper", "b"}, {"clutch", "a"}, {"notice", ""}};
  EXPECT_EQ(to_json_text(value), R"({"clutch":"a","notice":"","whisper":"b"})");
}

TEST(JsonMembers, KeepsTopLevelRepeatsInOrderAndFlagsRepeatsBelow) {
  auto doc = parse_json_members(R"({"type":"read","x":1,"x":{"a":1,"a":2},"type":[{"b":1,"b":2}],"z":null})");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->is_object);
  ASSERT_EQ(doc->members.size(), 5u);
  const char* names[] = {"type", "x", "x", "type", "z"};
  // The flag is about the inside of a member's value. The second x has a twice and the second type
  // has b twice within an array, while the first type stays false although its own name comes
  // again.
  const bool repeats[] = {false, false, true, true, false};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(doc->members[i].name, names[i]) << i;
    EXPECT_EQ(doc->members[i].repeats_inside, repeats[i]) << i;
  }
  EXPECT_EQ(doc->members[0].value, "read");
  EXPECT_EQ(doc->members[1].value, 1);
  EXPECT_TRUE(doc->members[4].value.is_null());
  EXPECT_TRUE(doc->repeats_below);

  auto plain = parse_json_members(R"({"a":{"b":1},"c":[1,2]})");
  ASSERT_TRUE(plain);
  // A single flag sums up the per-member ones, so a caller can test it without walking the
  // members.
  EXPECT_FALSE(plain->repeats_below);
  EXPECT_EQ(plain->members[1].value.dump(), "[1,2]");
}

TEST(JsonMembers, SyntaxFaultsGiveNothingAndNonObjectsHaveNoMembers) {
  for (const char* bad : {"", " ", "{\"a\":1} x", "\xEF\xBB\xBF{}", "{\"a\":\"\xC3\"}", "\"\\ud800\"", "{"}) {
    EXPECT_FALSE(parse_json_members(bad)) << bad;
  }
  EXPECT_TRUE(parse_json_members("\xEF\xBB\xBF{}", {.allow_bom = true}));
  auto array = parse_json_members(R"(["room",{"a":1,"a":2}])");
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->is_object);
  EXPECT_TRUE(array->members.empty());
  // Repeats are still noticed within an array, though there is no member to carry the flag, and
  // the parsed array itself is in value.
  EXPECT_TRUE(array->repeats_below);
  EXPECT_EQ(array->value[0], "room");
}
