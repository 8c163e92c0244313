/*
 * Checks conversion between UTF-8, UTF-16 and wide strings, and the UTF-8 validity test. Malformed
 * input does not make a conversion fail; the bad part turns into U+FFFD.
 */
#include <gtest/gtest.h>

#include "base/utf.hpp"

using namespace vantro;

TEST(Utf, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  std::u16string units = utf8_to_utf16(text);
  // The last character, U+1F600, needs a surrogate pair: 0xF600 remains after subtracting 0x10000,
  // giving 0xD800 + 0x3D and 0xDC00 + 0x200.
  EXPECT_EQ(units, (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(utf16_to_utf8(units), text);
  EXPECT_EQ(wide_to_utf8(utf8_to_wide(text)), text);
}

TEST(Utf, InvalidUtf8BecomesReplacementPerMaximalSubpart) {
  struct Case {
    std::string input;
    std::u16string expected;
  };
  const Case cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\x80z", u"a\uFFFDz"},
      {"\xE2\x82", u"\uFFFD"},             // truncated sequence: one replacement
      {"\xE2\x82z", u"\uFFFDz"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.input), c.expected) << c.input;
}

TEST(Utf, LoneSurrogatesBecomeReplacement) {
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800}), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00, u'b'}), "\xEF\xBF\xBD" "b");
  // The first high surrogate has no partner and is replaced; the second pairs with 0xDC00 to form
  // U+10000.
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD800, 0xD800, 0xDC00}), "\xEF\xBF\xBD\xF0\x90\x80\x80");
}

TEST(Utf, Validity) {
  // A genuine U+FFFD in the input is valid, so its presence is no sign of an error.
  EXPECT_TRUE(is_valid_utf8("plain \xEF\xBF\xBD ok"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}
