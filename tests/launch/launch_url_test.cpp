/*
 * Checks how LaunchUrl prints its parts and how key text is added to its fragment by
 * append_fragment_keys and append_fragment_keys_after_text. Keys become the fragment when there is
 * none, and follow an "&" when it already holds text.
 */
#include <gtest/gtest.h>

#include "launch/launch_url.hpp"

using namespace vantro;

TEST(LaunchUrl, TextAndOriginWithAndWithoutPort) {
  LaunchUrl plain("https", "example.test", std::nullopt);
  EXPECT_EQ(plain.href(), "https://example.test/");
  EXPECT_EQ(plain.origin(), "https://example.test");
  EXPECT_FALSE(plain.fragment().has_value());

  // An IPv6 host is passed in with its brackets, and they are printed as given.
  LaunchUrl local("http", "[::1]", 3000);
  EXPECT_EQ(local.href(), "http://[::1]:3000/");
  EXPECT_EQ(local.origin(), "http://[::1]:3000");
}

TEST(LaunchUrl, AppendedKeysJoinWithAmpersandOnlyAfterAFragment) {
  LaunchUrl url("https", "example.test", std::nullopt);
  append_fragment_keys(url, "clutchPort=1&clutchToken=t");
  EXPECT_EQ(url.href(), "https://example.test/#clutchPort=1&clutchToken=t");
  append_fragment_keys(url, "zeroPort=2");
  EXPECT_EQ(url.fragment(), "clutchPort=1&clutchToken=t&zeroPort=2");

  LaunchUrl invite("https", "example.test", std::nullopt);
  invite.set_fragment("join=abc");
  append_fragment_keys(invite, "zeroPort=2");
  EXPECT_EQ(invite.href(), "https://example.test/#join=abc&zeroPort=2");
}

// Tab and newline are dropped, not encoded. A "%" stays as it is even in "%zz", so text that is
// already encoded is not encoded twice.
TEST(LaunchUrl, FragmentIsEncodedAsTheUrlStandardDoes) {
  LaunchUrl url("https", "h", std::nullopt);
  url.set_fragment("a b\t\"<>`\x7F\x01%41%zz\xC3\xA9\n+");
  EXPECT_EQ(url.fragment(), "a%20b%22%3C%3E%60%7F%01%41%zz%C3%A9+");
  url.set_fragment("");
  // An empty fragment still prints its "#"; an absent one prints nothing.
  EXPECT_EQ(url.href(), "https://h/#");
  EXPECT_EQ(url.fragment(), "");
}

TEST(LaunchUrl, KeysAfterTextJoinOnlyANonEmptyFragment) {
  struct Case {
    std::optional<std::string> fragment;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "https://h/#accountPort=1"},
      {"", "https://h/#accountPort=1"},
      {"server=alpha", "https://h/#server=alpha&accountPort=1"},
  };
  for (const auto& c : cases) {
    LaunchUrl url("https", "h", std::nullopt);
    if (c.fragment) url.set_fragment(*c.fragment);
    append_fragment_keys_after_text(url, "accountPort=1");
    EXPECT_EQ(url.href(), c.expected) << c.fragment.value_or("(none)");
  }
}
