#pragma once

// URLs as the WHATWG URL Standard parses and serializes them: special
// schemes (http, https, ws, wss, ftp, file), opaque paths for other
// schemes, IDNA host processing, canonical IPv4 and IPv6 hosts, default
// ports dropped, and the Standard's percent-encode sets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantro {

struct Url {
  std::string scheme;                 // lower case, without ":"
  std::string username;               // percent-encoded
  std::string password;               // percent-encoded; empty = none
  std::optional<std::string> host;    // serialized: domain, "1.2.3.4", "[::1]", opaque or ""
  std::optional<uint16_t> port;       // none for the scheme's default port
  std::string path;                   // serialized: "/a/b", "" or an opaque path
  bool opaque_path = false;           // the path is one opaque string ("mailto:x")
  std::optional<std::string> query;   // without "?"; empty differs from none
  std::optional<std::string> fragment;  // without "#"; empty differs from none

  // The whole URL.
  std::string href() const;
  // ASCII serialization of the origin: "scheme://host[:port]" for http,
  // https, ws, wss and ftp (and for a blob: URL holding one of http/https),
  // "null" for every other (opaque) origin.
  std::string origin() const;
  // Whether the scheme is one of the special schemes.
  bool is_special() const;
  // Replaces the fragment with `text` encoded as the fragment state does
  // (tab, LF and CR removed; C0 controls, space, '"', '<', '>', '`' and
  // non-ASCII percent-encoded). The fragment is then present, maybe empty.
  void set_fragment(std::string_view text);

  bool operator==(const Url&) const = default;
};

// Parses `input` (UTF-8; invalid sequences count as U+FFFD) with the basic
// URL parser, against `base` when given. None on failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The URL Standard's domain to ASCII: UTS #46 nontransitional ToASCII with
// CheckHyphens false, CheckBidi and CheckJoiners true, UseSTD3ASCIIRules and
// VerifyDnsLength equal to `be_strict`. None on failure or an empty result.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// The default port of a special scheme, or none.
std::optional<uint16_t> default_port(std::string_view scheme);

// The fragment percent-encoding of the URL Standard: tab, LF and CR dropped;
// C0 controls, space, '"', '<', '>', '`', DEL and non-ASCII bytes
// percent-encoded; "%" kept as it is.
std::string encode_fragment(std::string_view text);

}  // namespace vantro
