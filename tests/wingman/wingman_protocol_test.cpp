/*
 * Covers the two text-handling parts of the protocol: turning one frame's JSON into a typed
 * command or a refusal, and turning a reported helper name into one fit for display. The parser is
 * driven by a table of input and expected result, with each row run as its own test. The name
 * tests follow the order of the steps: drop unwanted characters, cut to 32, trim spaces, then fall
 * back to the default if nothing is left.
 */
#include <gtest/gtest.h>

#include "wingman/wingman_protocol.hpp"

namespace vantro {
namespace {

using namespace wingman;

struct Case {
  // Points at a string literal, which lives as long as the program, so copying a row is enough.
  const char* text;
  std::optional<Command> expected;  // none: refused
};

class ParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTable, ReadsOrRefuses) {
  const Case& c = GetParam();
  auto parsed = parse_wingman_command(c.text);
  if (!c.expected) {
    EXPECT_FALSE(parsed.ok()) << c.text;
    return;
  }
  // Must stop the test here, because value() is read next and a refused command has none.
  ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().description;
  EXPECT_EQ(parsed.value(), *c.expected) << c.text;
}

// An object may list its keys in any order; an array has the type first and the values by
// position. Keys a command does not use are ignored, even when repeated, but a repeated key that
// it does use is refused. Numbers must be plain integers in range: 65535 is a valid coordinate and
// 65536 is not, while 1.0 and 1e2 are refused. Minus zero is refused for a coordinate but read as
// 0 for the signed wheel delta. White space may surround the value. The split literal in the
// helper row stops the hex escape from swallowing the letter a.
const Case CASES[] = {
    {R"({"type":"move","x":0,"y":65535})", Command{Move{0, 65535}}},
    {R"({"type":"move","x":65536,"y":1})", std::nullopt},
    {R"({"type":"move","x":-1,"y":1})", std::nullopt},
    {R"({"type":"move","x":1.0,"y":1})", std::nullopt},
    {R"({"type":"move","x":"1","y":1})", std::nullopt},
    {R"({"type":"move","x":-0,"y":1})", std::nullopt},
    {R"({"type":"move","x":1e2,"y":1})", std::nullopt},
    {R"({"type":"move","x":1})", std::nullopt},
    {R"({"x":10,"y":20,"type":"move"})", Command{Move{10, 20}}},
    {R"({"x":10,"type":"move","y":20})", Command{Move{10, 20}}},
    {R"({"type":"pulse","x":1})", Command{Pulse{}}},
    {R"({"type":"pulse","x":1,"x":2})", Command{Pulse{}}},
    {R"({"type":"release","a":{"b":1,"b":2}})", Command{Release{}}},
    {R"(["pulse"])", Command{Pulse{}}},
    {R"(["pulse",1])", std::nullopt},
    {R"(["release"])", Command{Release{}}},
    {R"(["move",10,20])", Command{Move{10, 20}}},
    {R"(["move",10])", std::nullopt},
    {R"(["move",10,20,30])", std::nullopt},
    {R"(["wheel",-5])", Command{Wheel{-5}}},
    {R"(["wheel"])", std::nullopt},
    {R"({"type":"request"})", Command{Request{}}},
    {R"(["request"])", Command{Request{}}},
    {R"({"type":"request","minutes":null,"helper":null})", Command{Request{}}},
    {R"(["request",null,null])", Command{Request{}}},
    {R"(["request",7,"Ann"])", Command{Request{7, "Ann"}}},
    {R"(["request",7])", Command{Request{7, std::nullopt}}},
    {R"(["request",7,"Ann",1])", std::nullopt},
    {R"({"type":"request","minutes":300})", std::nullopt},
    {R"({"type":"request","minutes":0})", Command{Request{0, std::nullopt}}},
    {R"({"type":"request","minutes":200,"helper":"B\u00e9a"})", Command{Request{200, "B\xc3\xa9" "a"}}},
    {R"({"type":"request","helper":5})", std::nullopt},
    {R"({"type":"request","minutes":"5"})", std::nullopt},
    {R"({"type":"request","minutes":1,"minutes":2})", std::nullopt},
    {R"({"type":"key","key":65,"down":true})", Command{Key{65, true}}},
    {R"({"type":"key","key":65,"down":1})", std::nullopt},
    {R"({"type":"key","key":65,"key":66,"down":true})", std::nullopt},
    {R"({"type":"key","key":65,"down":true,"type":"key"})", std::nullopt},
    {R"({"type":"button","button":7,"down":true})", Command{Button{7, true}}},
    {R"({"type":"button","button":256,"down":true})", std::nullopt},
    {R"({"type":"button","button":0,"down":null})", std::nullopt},
    {R"({"type":"wheel","delta":-120})", Command{Wheel{-120}}},
    {R"({"type":"wheel","delta":-0})", Command{Wheel{0}}},
    {R"({"type":"wheel","delta":-32768})", Command{Wheel{-32768}}},
    {R"({"type":"wheel","delta":40000})", std::nullopt},
    {R"({"type":"wheel","delta":-32769})", std::nullopt},
    {R"({"type":"Pulse"})", std::nullopt},
    {R"({"type":"stop"})", std::nullopt},
    {R"({"type":5})", std::nullopt},
    {R"({"x":1,"y":2})", std::nullopt},
    {R"([])", std::nullopt},
    {R"([5])", std::nullopt},
    {R"("pulse")", std::nullopt},
    {R"(null)", std::nullopt},
    {R"({"type":"pulse"} {"type":"pulse"})", std::nullopt},
    {R"({"type":"pulse"}x)", std::nullopt},
    {"{\"type\":\"pulse\"} \t\r\n", Command{Pulse{}}},
    {" \n{\"type\":\"pulse\"}", Command{Pulse{}}},
    {"\xEF\xBB\xBF{\"type\":\"pulse\"}", std::nullopt},
    {R"({"\u0074ype":"p\u0075lse"})", Command{Pulse{}}},
    {R"({"type":"pulse")", std::nullopt},
    {"", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Frames, ParseTable, ::testing::ValuesIn(CASES));

TEST(HelperDisplayName, CutsCleansAndFallsBack) {
  std::string forty(40, 'a');
  EXPECT_EQ(helper_display_name(forty), std::string(32, 'a'));
  // The leading spaces are kept characters before the trim.
  EXPECT_EQ(helper_display_name("     " + std::string(30, 'b')), std::string(27, 'b'));
  // Cleaning removes all four characters, and an empty result takes the default name just as an
  // absent one does.
  EXPECT_EQ(helper_display_name(std::string("!!!!")), DEFAULT_HELPER_NAME);
  EXPECT_EQ(helper_display_name(std::nullopt), DEFAULT_HELPER_NAME);
  EXPECT_EQ(helper_display_name(std::string("   ")), DEFAULT_HELPER_NAME);
  // Hyphens are kept, so a name made only of them is not empty.
  EXPECT_EQ(helper_display_name(std::string("---")), "---");
  // The angle brackets, both control characters and the apostrophe go; spaces, the underscore and
  // the dot stay.
  EXPECT_EQ(helper_display_name(std::string("Ann <b>\n\x01 O'Neil_2.0")), "Ann b ONeil_2.0");
}

TEST(HelperDisplayName, CountsCharactersNotBytes) {
  std::string greek;
  // That makes 80 bytes, of which 64 are kept. A limit of 32 bytes would leave only 16 letters.
  for (int i = 0; i < 40; ++i) greek += "\xce\xb1";  // U+03B1, two bytes each
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "\xce\xb1";
  // A three-byte letter, a two-byte digit and a three-byte symbol: only the symbol goes, so five
  // bytes remain.
  EXPECT_EQ(helper_display_name(greek), expected);
  // CJK letters and digits of other scripts are alphanumeric; a symbol is not.
  EXPECT_EQ(helper_display_name(std::string("\xe6\x9d\x8e\xd9\xa3\xe2\x98\x85")), "\xe6\x9d\x8e\xd9\xa3");
}

}  // namespace
}  // namespace vantro
