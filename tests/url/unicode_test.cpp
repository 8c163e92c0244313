#include <gtest/gtest.h>

#include "url/unicode.hpp"

using namespace vantro;

TEST(Unicode, FullLowerCaseMapping) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"C:\\Users\\ADMIN\\AppData\\Local", "c:\\users\\admin\\appdata\\local"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},               // İ: two code points
      {"STRASSE \xE1\xBA\x9E", "strasse \xC3\x9F"},           // ẞ becomes ß
      {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x83"},               // ΑΣ: no final-sigma rule
      {"\xD0\x96\xC3\x89\xE2\x85\xA0", "\xD0\xB6\xC3\xA9\xE2\x85\xB0"},  // ЖÉⅠ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},               // Deseret, outside the BMP
      {"\xE1\xBE\x88", "\xE1\xBE\x80"},                       // ᾈ keeps one code point
      {"a\xFF" "B", "a\xEF\xBF\xBD" "b"},                     // invalid byte: U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(std::string_view(c.input)), c.expected) << c.input;
}

TEST(Unicode, WhiteSpaceAndAlphanumeric) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t(0x85), char32_t(0xA0),
                     char32_t(0x1680), char32_t(0x2000), char32_t(0x200A), char32_t(0x2028),
                     char32_t(0x2029), char32_t(0x202F), char32_t(0x205F), char32_t(0x3000)})
    EXPECT_TRUE(is_white_space(c)) << std::hex << uint32_t(c);
  for (char32_t c : {char32_t(0x200B), char32_t(0xFEFF), char32_t(0x180E), U'a', char32_t(0x1F)})
    EXPECT_FALSE(is_white_space(c)) << std::hex << uint32_t(c);

  // Letters, digits of every script, letter numbers, other numbers, and
  // marks that are Alphabetic count; punctuation, symbols and "_" do not.
  for (char32_t c : {U'a', U'Z', U'0', char32_t(0xE9), char32_t(0x4E2D), char32_t(0x0663),
                     char32_t(0x216B), char32_t(0xB2), char32_t(0x05B0), char32_t(0x1D7D8),
                     char32_t(0x20000)})
    EXPECT_TRUE(is_alphanumeric(c)) << std::hex << uint32_t(c);
  for (char32_t c : {U'_', U'-', U' ', char32_t(0x1F600), char32_t(0x2603), char32_t(0x0301),
                     char32_t(0x10FFFF), char32_t(0x110000)})
    EXPECT_FALSE(is_alphanumeric(c)) << std::hex << uint32_t(c);
}

TEST(Unicode, TrimWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 \thttps://h/ \xC2\x85\n"), "https://h/");
  EXPECT_EQ(trim_white_space(" a b "), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // ZWSP is not white space
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");                          // invalid bytes stay
  EXPECT_EQ(trim_white_space("\xC2\xA0\xC2\xA0"), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(Unicode, GeneralCategoryAndBidiClass) {
  using G = GeneralCategory;
  EXPECT_EQ(general_category(U'A'), G::Lu);
  EXPECT_EQ(general_category(U'a'), G::Ll);
  EXPECT_EQ(general_category(0x01C5), G::Lt);
  EXPECT_EQ(general_category(0x0301), G::Mn);
  EXPECT_EQ(general_category(0x0663), G::Nd);
  EXPECT_EQ(general_category(0x3000), G::Zs);
  EXPECT_EQ(general_category(0x200D), G::Cf);
  EXPECT_EQ(general_category(0xD800), G::Cs);
  EXPECT_EQ(general_category(0xE000), G::Co);
  EXPECT_EQ(general_category(0x4DBF), G::Lo);    // last of CJK extension A, a range in the data
  EXPECT_EQ(general_category(0x0378), G::Cn);    // unassigned
  EXPECT_EQ(general_category(0x31350), G::Lo);   // CJK extension H, new in 15.0
  EXPECT_EQ(general_category(0x110000), G::Cn);
  EXPECT_FALSE(is_assigned(0xFFFF));

  using B = BidiClass;
  EXPECT_EQ(bidi_class(U'a'), B::L);
  EXPECT_EQ(bidi_class(0x05D0), B::R);
  EXPECT_EQ(bidi_class(0x0627), B::AL);
  EXPECT_EQ(bidi_class(U'1'), B::EN);
  EXPECT_EQ(bidi_class(0x0663), B::AN);
  EXPECT_EQ(bidi_class(0x0300), B::NSM);
  EXPECT_EQ(bidi_class(U' '), B::WS);
  EXPECT_EQ(bidi_class(0x200D), B::BN);
  EXPECT_EQ(bidi_class(0x2067), B::RLI);
  // Unassigned code points take the default of their block.
  EXPECT_EQ(bidi_class(0x05FF), B::R);
  EXPECT_EQ(bidi_class(0x07BF), B::AL);
  EXPECT_EQ(bidi_class(0x20CF), B::ET);
  EXPECT_EQ(bidi_class(0x0378), B::L);
}

TEST(Unicode, NormalizationFormC) {
  const struct {
    std::u32string input, expected;
  } cases[] = {
      {U"e\u0301", U"\u00E9"},
      {U"\u212B", U"\u00C5"},                                 // singleton decomposition
      {U"a\u0328\u0301", U"\u0105\u0301"},                    // ordered marks
      {U"a\u0301\u0328", U"\u0105\u0301"},                    // reordered first
      {U"\u1100\u1161\u11A8", U"\uAC01"},                     // Hangul L V T
      {U"\uAC00\u11A8", U"\uAC01"},                           // LV + T
      {U"\u0958", U"\u0915\u093C"},                           // composition exclusion
      {U"\U0001D15E", U"\U0001D157\U0001D165"},               // excluded, outside the BMP
      {U"\u00E9\u0300", U"\u00E9\u0300"},                     // nothing to do
      {U"\u0041\u030A\u0323", U"\u1EA0\u030A"},               // dot below composes first
  };
  for (const auto& c : cases) EXPECT_EQ(nfc(std::u32string_view(c.input)), c.expected);
  EXPECT_EQ(nfc(std::string_view("Cafe\xCC\x81")), "Caf\xC3\xA9");
}
