// A bounded, deterministic random test of the URL parser: no crash or
// sanitizer report, and every accepted URL parses back from its href.
#include <gtest/gtest.h>

#include <random>

#include "url/url.hpp"

using namespace vantro;

namespace {

// Pieces that reach the parser's states: schemes, slashes, authority
// marks, IPv4/IPv6 forms, dot segments, escapes, drive letters, IDNA
// cases (ß, ZWJ, RTL, marks, punycode), controls and white space.
const char* const PIECES[] = {
    "http:", "https:", "file:", "ws:", "ftp:", "foo:", "blob:", "mailto:", "a", "B", "0",
    "9", "//", "/", "\\", "?", "#", "@", ":", "[", "]", ".", "..", "%2e", "%2E", "%",
    "%41", "%zz", "%00", "xn--", "xn--strae-oqa", "\xC3\x9F", "\xC3\xA9", "\xE2\x80\x8D",
    "\xD7\x90", "\xD9\xA3", "\xCC\x81", "\xE3\x80\x82", "\xEF\xBC\x8E", "\xF0\x9F\x98\x80",
    "\xFF", " ", "\t", "\n", "\x01", "\x7F", "0x", "0x7f", "127", "1.2.3.4", "256", "::",
    "::1", "ffff", "C:", "C|", "localhost", "LOCALHOST", "-", "_", "+", "'", "\"", "<",
    "`", "{", "^", "|", "&", "=", ";", "~", "example.com", "\xEF\xBF\xBD",
};

std::string random_input(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> count(0, 12);
  std::uniform_int_distribution<size_t> piece(0, std::size(PIECES) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> choice(0, 19);
  std::string s;
  for (size_t n = count(rng); n > 0; --n) {
    if (choice(rng) == 0) s.push_back(static_cast<char>(byte(rng)));
    else s += PIECES[piece(rng)];
  }
  return s;
}

}  // namespace

TEST(UrlFuzz, AcceptedUrlsRoundTripThroughTheirSerialization) {
  std::mt19937 rng(20240611);
  const char* const base_texts[] = {"https://h/a/b?q#f", "file:///C:/dir/x", "foo://h/p",
                                    "mailto:x", "foo:/a/b"};
  std::vector<Url> bases;
  for (const char* b : base_texts) bases.push_back(*parse_url(b));
  int accepted = 0;
  constexpr int ROUNDS = 20000;
  for (int i = 0; i < ROUNDS; ++i) {
    const std::string input = random_input(rng);
    const Url* base = (i % 3 == 0) ? &bases[i % bases.size()] : nullptr;
    auto url = parse_url(input, base);
    if (!url) continue;
    ++accepted;
    const std::string href = url->href();
    auto again = parse_url(href);
    ASSERT_TRUE(again) << "input " << testing::PrintToString(input) << " href " << href;
    EXPECT_EQ(*again, *url) << "input " << testing::PrintToString(input) << " href " << href;
    EXPECT_EQ(again->href(), href);
    (void)url->origin();
  }
  // The pieces make a good share of valid URLs, or the test proves little.
  EXPECT_GT(accepted, ROUNDS / 10);
}

TEST(UrlFuzz, DomainToAsciiNeverCrashesAndIsIdempotent) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::string input = random_input(rng);
    auto ascii = domain_to_ascii(input);
    if (ascii) {
      EXPECT_EQ(domain_to_ascii(*ascii), ascii) << testing::PrintToString(input);
    }
  }
}
