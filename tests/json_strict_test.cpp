/*
 * Holds the strict JSON reader to refusing malformed or ambiguous text, and checks the exact
 * integer readers and to_json_text on values.
 */
#include <gtest/gtest.h>

#include "json_strict.hpp"

using namespace vantro;

TEST(StrictJson, RefusesWhatTheLenientParserWouldTake) {
  // A repeated key is refused at the top level, in a nested object and in an object inside an
  // array. The \xC3 is a UTF-8 lead byte with no continuation byte.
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
  // These texts all parse, so nullopt comes from json_exact_uint: 65536 is one past the limit,
  // while 70.0 and 1e2 are refused for their form although both are whole.
  const Case cases[] = {
      {"70", 70},   {"0", 0},        {"65535", 65535}, {"65536", std::nullopt},
      {"70.0", std::nullopt},        {"1e2", std::nullopt}, {"-1", std::nullopt},
      {"\"7\"", std::nullopt},       {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = parse_json_strict(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(json_exact_uint(*value, 65535), c.expected) << c.text;
  }
  // This is 2^64 - 1, which a double cannot hold, so a detour through floating point would show.
  auto big = parse_json_strict("18446744073709551615");
  ASSERT_TRUE(big);
  EXPECT_EQ(json_exact_uint(*big, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(json_exact_int(*parse_json_strict("-5"), -10, 10), -5);
}

TEST(StrictJson, SortedWriterSortsKeys) {
  nlohmann::json value = {{"whisper", "b"}, {"clutch", "a"}, {"notice", ""}};
  EXPECT_EQ(to_json_text(value), R"({"clutch":"a","notice":"","whisper":"b"})");
}
