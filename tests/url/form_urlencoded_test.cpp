/*
 * Encodes single strings, parses whole bodies and sends one list of pairs through both directions,
 * with inputs built from the delimiters and escapes on which the two could disagree.
 */
#include <gtest/gtest.h>

#include "url/form_urlencoded.hpp"

using namespace vantro;

TEST(FormUrlencoded, ByteSerializerKeepsOnlyTheUnreservedSet) {
  EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
  EXPECT_EQ(form_urlencode("a b"), "a+b");
  EXPECT_EQ(form_urlencode("~!'()+&=%/:?#"), "%7E%21%27%28%29%2B%26%3D%25%2F%3A%3F%23");
  EXPECT_EQ(form_urlencode("\xC3\xA9\xFF"), "%C3%A9%FF");
  EXPECT_EQ(form_urlencode("\xC3\x9C" "ber Song"), "%C3%9Cber+Song");
  // The explicit length keeps the NUL in the view; without it the literal would end there and test
  // an empty string.
  EXPECT_EQ(form_urlencode(std::string_view("\0\x7F", 2)), "%00%7F");
  EXPECT_EQ(form_urlencode(""), "");
}

TEST(FormUrlencoded, ParserSplitsDecodesAndRoundTrips) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The empty piece in "&&" yields no pair, whereas "=v" yields one with an empty name. Only the
  // first "=" splits, so "d=e=f" has the value "e=f".
  EXPECT_EQ(parse_form_urlencoded("a=1&b=x+y%21&&c&=v&d=e=f"),
            (Pairs{{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"", "v"}, {"d", "e=f"}}));
  // Bad escapes stay; invalid UTF-8 becomes U+FFFD.
  EXPECT_EQ(parse_form_urlencoded("%zz=%4&%FF=%C3%A9"),
            (Pairs{{"%zz", "%4"}, {"\xEF\xBF\xBD", "\xC3\xA9"}}));
  EXPECT_TRUE(parse_form_urlencoded("").empty());
  EXPECT_TRUE(parse_form_urlencoded("&&").empty());

  const Pairs pairs{{"key one", "a&b=c"}, {"\xE2\x82\xAC", "100%"}, {"", ""}};
  const std::string text = serialize_form_urlencoded(pairs);
  EXPECT_EQ(text, "key+one=a%26b%3Dc&%E2%82%AC=100%25&=");
  EXPECT_EQ(parse_form_urlencoded(text), pairs);
  EXPECT_EQ(form_urldecode("a+b%2Bc%2b"), "a b+c+");
}
