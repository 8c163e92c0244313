#include <gtest/gtest.h>

#include "url/idna.hpp"
#include "url/punycode.hpp"
#include "url/url.hpp"

using namespace vantro;

TEST(Punycode, EncodesAndDecodesTheStandardSamples) {
  const struct {
    std::u32string unicode;
    const char* ascii;
  } cases[] = {
      {U"m\u00FCnchen", "mnchen-3ya"},
      {U"stra\u00DFe", "strae-oqa"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       U"\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\U0001F600", "e28h"},
      {U"abc", "abc-"},
      {U"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(punycode_encode(c.unicode), c.ascii);
    EXPECT_EQ(punycode_decode(c.ascii), c.unicode) << c.ascii;
  }
  EXPECT_FALSE(punycode_decode("a!b"));            // not a digit
  EXPECT_FALSE(punycode_decode("99999999999999"));  // overflows
  EXPECT_FALSE(punycode_decode("\xC3\xA9-a"));     // non-ASCII basic part
  EXPECT_FALSE(punycode_decode("zzzzzzzz"));       // beyond U+10FFFF
}

TEST(DomainToAscii, NontransitionalWithTheUrlStandardsFlags) {
  const struct {
    const char* input;
    std::optional<std::string> expected;
  } cases[] = {
      {"stra\xC3\x9F" "e.de", "xn--strae-oqa.de"},              // ß kept, not "ss"
      {"EXAMPLE.com", "example.com"},
      {"M\xC3\x9CNCHEN.de", "xn--mnchen-3ya.de"},
      {"xn--mnchen-3ya.de", "xn--mnchen-3ya.de"},
      {"a\xE3\x80\x82" "b\xEF\xBC\x8E" "c", "a.b.c"},           // ideographic and full-width stops
      {"-x-.y", "-x-.y"},                                        // CheckHyphens false
      {"a_b.c", "a_b.c"},                                        // UseSTD3ASCIIRules false
      {"a..b.", "a..b."},                                        // no DNS length check
      {"soft\xC2\xAD" "hyphen", "softhyphen"},                   // ignored code point
      {"\xE2\x84\xAA" "elvin", "kelvin"},                        // K (Kelvin sign) mapped
      {"\xD9\x84\xD9\x8A\xD9\x87", "xn--ghbgi"},                 // right-to-left label
      {"a\xE2\x80\x8D" "b", std::nullopt},                       // ZWJ without a virama
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "xn--11b6iy14e"}, // ZWJ after a virama
      {"1\xD7\x90", std::nullopt},                               // bidi: starts with EN
      {"xn--a", std::nullopt},                                   // bad punycode
      {"xn--abc-", std::nullopt},                                // decodes to ASCII only
      {"xn--", std::nullopt},
      {"\xCC\x81" "a", std::nullopt},                            // starts with a mark
      {"a\xEF\xBF\xBD", std::nullopt},                           // U+FFFD is disallowed
      {"a\xFF", std::nullopt},                                   // invalid UTF-8
      {"", std::nullopt},
      {"\xC2\xAD", std::nullopt},                                // empty after mapping
  };
  for (const auto& c : cases) EXPECT_EQ(domain_to_ascii(c.input), c.expected) << c.input;

  // Strict: STD3 rules and DNS lengths apply.
  EXPECT_FALSE(domain_to_ascii("a_b.c", true));
  EXPECT_FALSE(domain_to_ascii("a..b", true));
  EXPECT_FALSE(domain_to_ascii(std::string(64, 'a') + ".com", true));
  EXPECT_TRUE(domain_to_ascii(std::string(63, 'a') + ".com", true));
  EXPECT_TRUE(domain_to_ascii(std::string(64, 'a') + ".com", false));
}

TEST(DomainToAscii, TransitionalAndHyphenOptionsWork) {
  IdnaOptions transitional;
  transitional.transitional = true;
  EXPECT_EQ(idna_to_ascii("stra\xC3\x9F" "e.de", transitional), "strasse.de");
  IdnaOptions hyphens;
  hyphens.check_hyphens = true;
  EXPECT_FALSE(idna_to_ascii("-x.y", hyphens));
  EXPECT_FALSE(idna_to_ascii("ab--c.y", hyphens));
  EXPECT_EQ(idna_to_ascii("a-b.y", hyphens), "a-b.y");
}
