#include "launch/instance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/utf.hpp"

namespace vantro {
namespace {

std::string hex16(std::uint64_t value) {
  // Sixteen digits and the terminator; %016 keeps leading zeros, so the text has a fixed width.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

void set_local_app_data(const wchar_t* value) {
#ifdef _WIN32
  _wputenv_s(L"LOCALAPPDATA", value == nullptr ? L"" : value);
#else
  if (value == nullptr) {
    unsetenv("LOCALAPPDATA");
  } else {
    setenv("LOCALAPPDATA", wide_to_utf8(value).c_str(), 1);
  }
#endif
}

TEST(InstanceId, PublishedFnvVectors) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

TEST(InstanceId, UnsetVariableGivesTheOffsetBasis) {
  set_local_app_data(nullptr);
  EXPECT_EQ(instance_id(), "cbf29ce484222325");
}

TEST(InstanceId, ReadsTheEnvironmentCaseInsensitively) {
  set_local_app_data(L"C:\\Users\\Ana\\AppData\\Local");
  const std::string upper = instance_id();
  set_local_app_data(L"c:\\users\\ana\\appdata\\local");
  EXPECT_EQ(instance_id(), upper);
  EXPECT_EQ(upper, hex16(fnv1a_64("c:\\users\\ana\\appdata\\local")));
  set_local_app_data(L"C:\\Users\\Bo\\AppData\\Local");
  EXPECT_NE(instance_id(), upper);
  // A profile name outside ASCII: the id is that of its exact lower case.
  set_local_app_data(L"C:\\Users\\G\u00c4STE \u0141\u00f3d\u017a \u6771\u4eac\\AppData\\Local");
  EXPECT_EQ(instance_id(), hex16(fnv1a_64("c:\\users\\g\xC3\xA4ste \xC5\x82\xC3\xB3" "d\xC5\xBA \xE6\x9D\xB1\xE4\xBA\xAC"
                                          "\\appdata\\local")));
  set_local_app_data(nullptr);
}

TEST(InstanceId, LowerCasesBeyondAscii) {
  // Lower-casing may change the byte length: İ grows from two bytes to three and ẞ shrinks from
  // three to two, so it cannot be done byte for byte in place.
  struct Case {
    const char* mixed;
    const char* lower;
  };
  const Case cases[] = {
      {"C:\\Users\\\xC3\x89MILE", "c:\\users\\\xC3\xA9mile"},                       // É
      {"\xC3\x9E\xC3\x98\xC3\x85", "\xC3\xBE\xC3\xB8\xC3\xA5"},                     // Þ Ø Å
      {"\xC5\xBB\xC3\xB3\xC5\x81w", "\xC5\xBC\xC3\xB3\xC5\x82w"},                   // Ż ó Ł
      {"\xCE\x91\xCE\x98\xCE\x86\xCE\x8F", "\xCE\xB1\xCE\xB8\xCE\xAC\xCF\x8E"},     // Α Θ Ά Ώ
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x81\xD0\xAF", "\xD0\xBF\xD1\x80\xD0\xB8\xD1\x91\xD1\x8F"},  // П Р И Ё Я
      {"\xC4\xB0", "i\xCC\x87"},                                                     // İ: i + combining dot
      {"\xC3\x97", "\xC3\x97"},                                                      // × has no lower case
      {"\xE1\xBA\x9E\xE2\x85\xA0\xF0\x90\x90\x80", "\xC3\x9F\xE2\x85\xB0\xF0\x90\x90\xA8"},  // ẞ Ⅰ 𐐀
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mixed);
    EXPECT_EQ(instance_id_of_utf8(c.mixed), hex16(fnv1a_64(c.lower)));
    const std::u16string wide = utf8_to_utf16(c.mixed);
    EXPECT_EQ(instance_id_of_utf16(wide), instance_id_of_utf8(c.mixed));
  }
}

TEST(InstanceId, InvalidUnicodeCountsAsUnset) {
  // 0xD800 is a high surrogate that needs a low one after it, but 'x' follows.
  const char16_t lone[] = {u'C', u':', 0xD800, u'x'};
  EXPECT_EQ(instance_id_of_utf16(std::u16string_view(lone, 4)), "cbf29ce484222325");
  EXPECT_EQ(instance_id_of_utf8("C:\\\xFF"), "cbf29ce484222325");
  // A proper pair outside the BMP is kept.
  const char16_t pair[] = {0xD83D, 0xDE00};
  // 0xD83D and 0xDE00 combine to U+1F600, whose UTF-8 form is the four bytes hashed here.
  EXPECT_EQ(instance_id_of_utf16(std::u16string_view(pair, 2)), hex16(fnv1a_64("\xF0\x9F\x98\x80")));
}

}  // namespace
}  // namespace vantro
