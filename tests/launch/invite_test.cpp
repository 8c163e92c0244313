#include <gtest/gtest.h>

#include <string>

#include "launch/invite.hpp"

using namespace vantro;

namespace {

const std::string CODE40 = "abcdefghijABCDEFGHIJ0123456789-_abcdefgh";
// 32 and 96 characters are the shortest and longest codes accepted: the table takes one character
// off the first and adds one to the second, and expects both to be refused.
const std::string CODE32(32, 'a');
const std::string CODE96(96, 'Z');
const std::string PASTE(INVITE_PASTE_FULL_LINK);
const std::string INCOMPLETE(INVITE_CODE_INCOMPLETE);

// The href of an accepted link, or the error text.
std::string outcome(const std::string& text) {
  auto result = parse_invite_link(text);
  // The prefix keeps a message from passing for an href, so one table column can hold both
  // outcomes.
  return result ? result->href() : "error: " + result.error();
}

}  // namespace

TEST(ParseInviteLink, Table) {
  struct Case {
    std::string text;
    // The message depends on how far the link gets. A wrong scheme, user info or an unknown kind
    // gives the paste text, and kinds are case-sensitive, so #Join is unknown. Once the kind is
    // known, a bad code gives the incomplete text; %41 is refused as it stands, not decoded to
    // "A".
    std::string expected;  // href, or "error: " and the message
  } cases[] = {
      {"https://host/path?a=1#invite=" + CODE40, "https://host/#invite=" + CODE40},
      {"https://host", "https://host/"},
      {" \t\xE2\x80\x83https://host/#join=" + CODE40 + "\r\n\xE3\x80\x80", "https://host/#join=" + CODE40},
      {"https://host/#setup=" + CODE32, "https://host/#setup=" + CODE32},
      {"https://host/#recover=" + CODE96, "https://host/#recover=" + CODE96},
      {"https://host:443/#join=" + CODE40, "https://host/#join=" + CODE40},
      {"https://host:8443/x#join=" + CODE40, "https://host:8443/#join=" + CODE40},
      {"https://EXAMPLE.com./#join=" + CODE40, "https://example.com./#join=" + CODE40},
      {"https://b\xC3\xBC" "cher.example/#join=" + CODE40, "https://xn--bcher-kva.example/#join=" + CODE40},
      {"https://B\xC3\x9C" "CHER.example", "https://xn--bcher-kva.example/"},
      {"http://localhost:5173/#join=" + CODE40, "http://localhost:5173/#join=" + CODE40},
      {"http://127.0.0.1/#join=" + CODE40, "http://127.0.0.1/#join=" + CODE40},
      {"http://[::1]:8080/#join=" + CODE40, "http://[::1]:8080/#join=" + CODE40},
      {"HTTP://LOCALHOST/#join=" + CODE40, "http://localhost/#join=" + CODE40},
      {"http://127.1/#join=" + CODE40, "http://127.0.0.1/#join=" + CODE40},
      {"http://[0:0:0:0:0:0:0:1]/#join=" + CODE40, "http://[::1]/#join=" + CODE40},
      {"https://[2001:DB8::1]:8443/#join=" + CODE40, "https://[2001:db8::1]:8443/#join=" + CODE40},
      // Refused as not an invite link at all.
      {"", "error: " + PASTE},
      {"host/#join=" + CODE40, "error: " + PASTE},
      {"https://host/#", "error: " + PASTE},
      {"https://host/#join", "error: " + PASTE},
      {"https://host/#Join=" + CODE40, "error: " + PASTE},
      {"https://host/#party=" + CODE40, "error: " + PASTE},
      {"https://host/#join code", "error: " + PASTE},  // the space becomes %20: no "="
      {"http://host/#join=" + CODE40, "error: " + PASTE},
      {"http://localhost.example/#join=" + CODE40, "error: " + PASTE},
      {"ftp://host/#join=" + CODE40, "error: " + PASTE},
      {"file:///C:/invite#join=" + CODE40, "error: " + PASTE},
      {"mailto:host#join=" + CODE40, "error: " + PASTE},
      {"https://user@host/#join=" + CODE40, "error: " + PASTE},
      {"https://:secret@host/#join=" + CODE40, "error: " + PASTE},
      {"https://ho st/#join=" + CODE40, "error: " + PASTE},
      // The kind is known; the code is not.
      {"https://host/#join=" + CODE32.substr(1), "error: " + INCOMPLETE},
      {"https://host/#join=" + CODE96 + "Z", "error: " + INCOMPLETE},
      {"https://host/#join=", "error: " + INCOMPLETE},
      {"https://host/#invite=" + CODE40 + "=", "error: " + INCOMPLETE},
      {"https://host/#invite=" + CODE40 + "%41", "error: " + INCOMPLETE},
      {"https://host/#invite=" + CODE40 + ".", "error: " + INCOMPLETE},
      {"https://host/#invite=" + CODE40 + " x", "error: " + INCOMPLETE},
      {"https://host/#invite=" + CODE40 + "\xC3\xA9", "error: " + INCOMPLETE},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(ParseInviteLink, FragmentIsKeptAndMissingFragmentStaysMissing) {
  auto with = parse_invite_link("https://host/a/b?q#join=" + CODE40);
  ASSERT_TRUE(with);
  ASSERT_TRUE(with->fragment());
  EXPECT_EQ(*with->fragment(), "join=" + CODE40);
  EXPECT_EQ(with->origin(), "https://host");
  auto without = parse_invite_link("https://host:8443/room?x=1");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->fragment());
  EXPECT_EQ(without->origin(), "https://host:8443");
}

TEST(IsAppLink, PrefixInAnyCaseAfterLeadingWhiteSpace) {
  // The prefix alone is enough here; whether the rest makes sense is left to app_link_to_invite.
  EXPECT_TRUE(is_app_link("vantro://"));
  // \xC2\xA0 is a no-break space, so the trimming goes beyond ASCII.
  EXPECT_TRUE(is_app_link(" \t\xC2\xA0VaNtRo://join/x"));
  EXPECT_FALSE(is_app_link("vantro:/"));
  EXPECT_FALSE(is_app_link("xvantro://join/"));
  EXPECT_FALSE(is_app_link("https://host"));
  EXPECT_FALSE(is_app_link(""));
}

TEST(AppLinkToInvite, Table) {
  // The scheme vantro matches in any case, but join and the kinds must be lower case. Of the four
  // kinds the invite parser knows, setup and recover are refused here. One slash may stand between
  // host and fragment, two may not, and the host may have up to 253 characters.
  struct Case {
    std::string text;
    std::optional<std::string> invite;
  } cases[] = {
      {"vantro://join/host#join=" + CODE40, "https://host/#join=" + CODE40},
      {"vantro://join/host%23join=" + CODE40, "https://host/#join=" + CODE40},
      {"VANTRO://join/host#invite=" + CODE40, "https://host/#invite=" + CODE40},
      {"  vantro://join/host/#invite=" + CODE40 + "\n", "https://host/#invite=" + CODE40},
      {"vantro://join/localhost:5173#join=" + CODE40, "http://localhost:5173/#join=" + CODE40},
      {"vantro://join/127.0.0.1#join=x", "http://127.0.0.1/#join=x"},
      {"vantro://join/[::1]:8080#join=x", "http://[::1]:8080/#join=x"},
      {"vantro://join/[::1]#join=x", "http://[::1]/#join=x"},
      {"vantro://join/LOCALHOST#join=x", "https://LOCALHOST/#join=x"},  // the built text, not reserialized
      {"vantro://join/host:443#join=x", "https://host:443/#join=x"},
      {"vantro://join/host:#join=x", "https://host:/#join=x"},
      {"vantro://join/host#join=short", "https://host/#join=short"},  // the code is judged later
      {"vantro://join/host#join=a#b", "https://host/#join=a#b"},
      {"vantro://join/" + std::string(253, 'a') + "#join=x", "https://" + std::string(253, 'a') + "/#join=x"},
      {"vantro://join/" + std::string(254, 'a') + "#join=x", std::nullopt},
      {"vantro://JOIN/host#join=" + CODE40, std::nullopt},
      {"vantro://join/host#setup=" + CODE40, std::nullopt},
      {"vantro://join/host#recover=" + CODE40, std::nullopt},
      {"vantro://join/host#Join=" + CODE40, std::nullopt},
      {"vantro://join/host_1#join=" + CODE40, std::nullopt},
      {"vantro://join/host:abc#join=" + CODE40, std::nullopt},
      {"vantro://join/host/path#join=x", std::nullopt},
      {"vantro://join/host//#join=x", std::nullopt},
      {"vantro://join/#join=x", std::nullopt},
      {"vantro://join//#join=x", std::nullopt},
      {"vantro://join/host", std::nullopt},
      {"vantro://join/host#join", std::nullopt},
      {"vantro://join/user@host#join=x", std::nullopt},
      {"vantro://join/ho st#join=x", std::nullopt},
      {"vantro://joi", std::nullopt},
      {"vantro://invite/host#join=x", std::nullopt},
      {"https://host/#join=" + CODE40, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_link_to_invite(c.text), c.invite) << c.text;
}

TEST(AppLinkToInvite, ShortCodePassesHereAndFailsInTheInviteParser) {
  // Ten characters, well under the 32 the parser asks for.
  auto invite = app_link_to_invite("vantro://join/host#join=0123456789");
  ASSERT_TRUE(invite);
  auto parsed = parse_invite_link(*invite);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), INCOMPLETE);
}

TEST(InviteHostText, HostWithNonDefaultPort) {
  struct Case {
    // Port 443 is the default for https and port 80 for http, which localhost gets, so both vanish
    // from the shown host; 8443 and 8080 stay.
    std::string link;
    std::string host;
  } cases[] = {
      {"vantro://join/host#join=" + CODE40, "host"},
      {"vantro://join/host:8443#join=" + CODE40, "host:8443"},
      {"vantro://join/host:443#join=" + CODE40, "host"},
      {"vantro://join/HOST.example#join=" + CODE40, "host.example"},
      {"vantro://join/[::1]:8080#join=" + CODE40, "[::1]:8080"},
      {"vantro://join/localhost:80#join=" + CODE40, "localhost"},
  };
  for (const auto& c : cases) {
    auto invite = app_link_to_invite(c.link);
    ASSERT_TRUE(invite) << c.link;
    // This step is needed for the expected text: app_link_to_invite leaves HOST.example and :443
    // as typed, and parsing lower-cases the one and drops the other.
    auto url = parse_invite_link(*invite);
    ASSERT_TRUE(url) << *invite;
    EXPECT_EQ(invite_host_text(*url), c.host) << c.link;
  }
}
