/*
 * Feeds literal URLs to parse_url and compares the normalized href, the host, the origin and
 * single components with fixed texts. Inputs that must be refused sit in the same table as those
 * that must parse. Later tests resolve references against a parsed base and change a fragment in
 * place, then parse the resulting href again to show that setter and parser agree. The last one
 * calls the host conversion and the default port lookup directly.
 */
#include <gtest/gtest.h>

#include "url/url.hpp"

using namespace vantro;

namespace {

struct Expect {
  const char* input;
  const char* href;  // nullptr: the input must not parse
  // In a row that parses, nullptr means that the URL has no host at all, as with mailto, while ""
  // means a host that is present but empty, as with file.
  const char* host;
  // The text "null" is the serialized form of an opaque origin, not a missing expectation.
  const char* origin;
};

}  // namespace

// Hosts are compared after normalization, so different spellings of one address must end in the
// same origin. A default port disappears even when written "080", but port 0 stays. Credentials
// and fragments never reach the origin, and a blob URL takes the origin of the https URL inside
// it.
TEST(Url, HostsPortsAndOriginsAsTheInviteAndOriginChecksSeeThem) {
  const Expect cases[] = {
      {"https://HOST:443", "https://host/", "host", "https://host"},
      {"https://host:8443", "https://host:8443/", "host", "https://host:8443"},
      {"http://[::1]:3000", "http://[::1]:3000/", "[::1]", "http://[::1]:3000"},
      {"http://LOCALHOST:5173/", "http://localhost:5173/", "localhost", "http://localhost:5173"},
      {"http://127.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
      {"http://0x7F.0.0.1", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
      {"http://2130706433", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
      {"http://0177.0.0.1.", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]", "http://[::1]"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/", "[1:0:0:2::3]", "http://[1:0:0:2::3]"},
      {"http://[::FFFF:192.168.0.1]", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]",
       "http://[::ffff:c0a8:1]"},
      {"https://stra\xC3\x9F" "e.de/", "https://xn--strae-oqa.de/", "xn--strae-oqa.de",
       "https://xn--strae-oqa.de"},
      {"https://ex%41mple.COM./", "https://example.com./", "example.com.", "https://example.com."},
      {" \t https://h\n/a b\r ", "https://h/a%20b", "h", "https://h"},
      {"HTTPS:\\\\h\\p\\..\\q", "https://h/q", "h", "https://h"},
      {"wss://h:443/", "wss://h/", "h", "wss://h"},
      {"ws://h:080/", "ws://h/", "h", "ws://h"},
      {"ftp://h:21/", "ftp://h/", "h", "ftp://h"},
      {"http://h:0/", "http://h:0/", "h", "http://h:0"},
      {"http://u:p@h/", "http://u:p@h/", "h", "http://h"},
      {"https://host/path?a=1#invite=x", "https://host/path?a=1#invite=x", "host", "https://host"},
      {"https://host:443/#join=x", "https://host/#join=x", "host", "https://host"},
      {"HTTP://LOCALHOST/#join=x", "http://localhost/#join=x", "localhost", "http://localhost"},
      {"https://:pw@host/", "https://:pw@host/", "host", "https://host"},
      {"https://@host/", "https://host/", "host", "https://host"},
      {"vantro://join/host:443#invite=x", "vantro://join/host:443#invite=x", "join", "null"},
      {"file:///C|/x/../y", "file:///C:/y", "", "null"},
      {"file://LOCALHOST/etc", "file:///etc", "", "null"},
      {"mailto:a@b.c", "mailto:a@b.c", nullptr, "null"},
      {"blob:https://h:8443/x", "blob:https://h:8443/x", nullptr, "https://h:8443"},
      {"blob:ftp://h/x", "blob:ftp://h/x", nullptr, "null"},
      {"http://h:65536/", nullptr, nullptr, nullptr},
      {"https://host:abc/#join=x", nullptr, nullptr, nullptr},
      {"http://h:1a/", nullptr, nullptr, nullptr},
      {"https://", nullptr, nullptr, nullptr},
      {"https://u@/", nullptr, nullptr, nullptr},
      {"http://a b/", nullptr, nullptr, nullptr},
      {"http://a%2Fb/", nullptr, nullptr, nullptr},
      {"http://a<b/", nullptr, nullptr, nullptr},
      {"http://256.0.0.1/", nullptr, nullptr, nullptr},
      {"http://1.2.3.4.5/", nullptr, nullptr, nullptr},
      {"http://1.2.3.09/", nullptr, nullptr, nullptr},
      {"http://[1::2::3]/", nullptr, nullptr, nullptr},
      {"http://[::1/", nullptr, nullptr, nullptr},
      {"http://xn--a.com/", nullptr, nullptr, nullptr},
      {"host/path", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (c.href == nullptr) {
      // The message is built only when the check fails, which is exactly when url holds a value to
      // read.
      EXPECT_FALSE(url) << c.input << " parsed as " << url->href();
      continue;
    }
    // The checks below dereference url, so a row that fails to parse has to end the test here.
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
    if (c.host) EXPECT_EQ(url->host, c.host) << c.input;
    else EXPECT_FALSE(url->host) << c.input;
  }
}

TEST(Url, ComponentsKeepTheirOwnEncodings) {
  // The last "@" ends the credentials and the first ":" divides them, so the password is "p@ss:w"
  // and its own marks are escaped. The existing %7e and the malformed %zz are left as they are.
  auto url = parse_url("https://us er:p@ss:w@h/a\"b/%7e?q 'x'#f \"<>`\xC3\xA9%zz");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username, "us%20er");
  EXPECT_EQ(url->password, "p%40ss%3Aw");
  EXPECT_EQ(url->path, "/a%22b/%7e");
  EXPECT_EQ(url->query, "q%20%27x%27");
  EXPECT_EQ(url->fragment, "f%20%22%3C%3E%60%C3%A9%zz");
  EXPECT_FALSE(url->port);

  // The scheme is lower-cased, but the opaque path keeps its capitals, since no host is parsed
  // from it.
  auto opaque = parse_url("Mailto:Someone@Example.com?subject=a b");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->scheme, "mailto");
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_EQ(opaque->path, "Someone@Example.com");
  EXPECT_EQ(opaque->query, "subject=a%20b");

  // Empty query and fragment are present, not absent.
  auto empty = parse_url("https://h/?#");
  ASSERT_TRUE(empty);
  // An absent optional does not equal "", so this also proves that the query is present.
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
  EXPECT_EQ(empty->href(), "https://h/?#");
  auto none = parse_url("https://h");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->query);
  EXPECT_FALSE(none->fragment);
  EXPECT_EQ(none->path, "/");
}

TEST(Url, RelativeReferencesResolveAgainstTheBase) {
  auto base = parse_url("https://h:8443/a/b/c?q#f");
  ASSERT_TRUE(base);
  // "https:x" shares the base's scheme and resolves as a relative path, whereas "http:x" does not
  // and makes x the host. Excess ".." segments stop at the root, and the empty reference drops
  // only the base's fragment.
  const std::pair<const char*, const char*> cases[] = {
      {"d", "https://h:8443/a/b/d"},
      {"../d?x", "https://h:8443/a/d?x"},
      {"/../../d", "https://h:8443/d"},
      {"?y", "https://h:8443/a/b/c?y"},
      {"#g", "https://h:8443/a/b/c?q#g"},
      {"", "https://h:8443/a/b/c?q"},
      {"//other/x", "https://other/x"},
      {"http:x", "http://x/"},
      {"https:x", "https://h:8443/a/b/x"},
  };
  for (const auto& [input, href] : cases) {
    auto url = parse_url(input, &*base);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
  // A base with an opaque path has no segments to resolve against, so only a reference that is
  // just a fragment works.
  auto opaque = parse_url("mailto:x");
  EXPECT_FALSE(parse_url("y", &*opaque));
  EXPECT_EQ(parse_url("#z", &*opaque)->href(), "mailto:x#z");
}

TEST(Url, SetFragmentReplacesAndEncodes) {
  auto url = parse_url("https://host/");
  ASSERT_TRUE(url);
  url->set_fragment("server=abc");
  EXPECT_EQ(url->href(), "https://host/#server=abc");
  // Tab and newline are dropped, not escaped. The %41 stays undecoded, and the invalid byte
  // becomes U+FFFD, which is written as %EF%BF%BD.
  url->set_fragment("a b\t\n\"<>`%41\xC3\xA9\xFF");
  EXPECT_EQ(url->fragment, "a%20b%22%3C%3E%60%41%C3%A9%EF%BF%BD");
  // An empty fragment is still present, so the "#" remains in the href.
  url->set_fragment("");
  EXPECT_EQ(url->href(), "https://host/#");
  // The parser reads the set fragment back unchanged.
  url->set_fragment("join=\xE2\x82\xAC x");
  EXPECT_EQ(parse_url(url->href()), url);
}

TEST(Url, DomainToAsciiIsThePublicHostStep) {
  EXPECT_EQ(domain_to_ascii("Stra\xC3\x9F" "e.DE"), "xn--strae-oqa.de");
  EXPECT_FALSE(domain_to_ascii(""));
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("ws"), 80);
  // A scheme without a default port gives no value, whether it is known, like file, or not.
  EXPECT_FALSE(default_port("file"));
  EXPECT_FALSE(default_port("vantro"));
}
