/*
 * Turns URL text into a Url record and a Url back into text. Input is decoded to code points and
 * stripped of edge and line-break characters, then a state machine walks it one code point at a
 * time, filling in scheme, credentials, host, port, path, query and fragment, and borrowing pieces
 * from a base URL when the input is relative. Host text goes through a separate chain that yields
 * a bracketed IPv6 address, a dotted IPv4 address, an ASCII domain or an opaque host. Components
 * are stored already percent-encoded, so serializing mostly joins strings. Failure is reported as
 * an empty optional throughout.
 */
#include "url/url.hpp"

#include <array>
#include <vector>

#include "url/idna.hpp"
#include "base/utf.hpp"

namespace vantro {
namespace {

// Marks the end of input in the IPv6 and URL parsers. It lies above U+10FFFF, so no valid code
// point equals it, and the character tests below return false for it.
constexpr char32_t END = 0xFFFFFFFF;

bool is_alpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Needs a character that passed is_hex; other input gives a meaningless number.
int hex_value(char32_t c) { return is_digit(c) ? int(c - '0') : int((c | 0x20) - 'a' + 10); }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The sets build on each other: SPECIAL_QUERY and PATH extend QUERY, and USERINFO extends PATH.
// The percent sign is in none of them, so escapes already in the input, such as "%20", pass
// through without being encoded twice.
enum class EncodeSet { C0, FRAGMENT, QUERY, SPECIAL_QUERY, PATH, USERINFO };

bool in_set(char32_t c, EncodeSet set) {
  // Controls, DEL and non-ASCII are encoded in every set, so the cases below deal with printable
  // ASCII alone.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::FRAGMENT: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::QUERY: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SPECIAL_QUERY: return in_set(c, EncodeSet::QUERY) || c == '\'';
    case EncodeSet::PATH:
      return in_set(c, EncodeSet::QUERY) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::USERINFO:
      return in_set(c, EncodeSet::PATH) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

// Encodes the UTF-8 bytes of c, not its code point number: U+00E9 becomes "%C3%A9". The cast on
// the unencoded path loses nothing, because in_set returns true for anything above 0x7E.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
}

// Malformed or cut-off escapes are copied as they stand: "%41%4" gives "A%4". The result is raw
// bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default: return false;
  }
}

// Applied after percent-decoding, so a percent sign still present here makes the host fail.
bool is_forbidden_domain(char32_t c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 -----------------------------------------------------------------

// An IPv4 number; none on failure. Values above 2^32 saturate.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is a failure, which is how "1..2" gets refused. A bare "0x" is different: its
  // digits are empty after the prefix is removed, and it counts as 0.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    // A leading zero means octal, so "010" is 8 and "08" fails. A lone "0" is too short for this
    // branch and stays decimal.
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned d;
    if (radix == 16 && is_hex(c)) d = static_cast<unsigned>(hex_value(c));
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    value = value * radix + d;
    // Clamping after each digit keeps the next multiplication from overflowing 64 bits however
    // long the input is. The clamped value is still above every limit that parse_ipv4 checks, so
    // it is refused there.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

// Returns at least one part, even for empty input, so callers may use back() without a check. The
// views point into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, as in "1.2.3.4.".
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // A digits-only part counts even when it is not a valid number: "a.09" is sent to parse_ipv4,
  // which refuses it, instead of passing as a domain name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::array<uint64_t, 4> numbers{};
  for (size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const uint64_t last = numbers[parts.size() - 1];
  // With n parts, the last one has 5 - n bytes to fill: it must be below 256 for four parts and
  // below 2^32 for one. This check also makes the narrowing cast at the end lossless.
  if (last >= (uint64_t{1} << (8 * (5 - parts.size())))) return std::nullopt;
  uint64_t ipv4 = last;
  for (size_t i = 0; i + 1 < parts.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t a) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 0xFF);
    if (i > 0) out.push_back('.');
  }
  return out;
}

// --- IPv6 -----------------------------------------------------------------

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) { return i < in.size() ? in[i] : END; };
  // A leading colon is accepted only as the first half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != END) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would make the length of the zero runs ambiguous.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a decimal part, so step back and read them again.
      // The dotted tail takes two slots, hence the limit of 6 on piece.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != END) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int number = static_cast<int>(at(p) - '0');
          // Starting from -1 tells "no digit yet" from a value of 0, so "0" is accepted while "01"
          // is refused for its leading zero.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one 16-bit piece: for "1.2" the slot holds 1 and then 1 * 0x100
        // + 2 = 0x0102. The slot is complete after the second and fourth parts.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", has no piece after it.
      if (at(p) == END) return std::nullopt;
    } else if (at(p) != END) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces written after "::" to the end, leaving the zeros in the gap. For "::1",
    // compress is 1 and piece is 2, so one swap exchanges slots 1 and 7 and the address ends in 1.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // Compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // best_len starts at 1 and the comparison is strict, so a single zero piece is not compressed
    // and the earlier of two equal runs wins.
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // After the first slot, the previous piece has already written one colon, so a single one
      // completes the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (a[i] >> shift) & 15;
      // Skips leading zero digits but keeps the last digit: 0x00a0 prints as "a0" and 0 prints as
      // "0".
      if (d != 0 || started || shift == 0) {
        out.push_back(HEX[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- Hosts ----------------------------------------------------------------

std::optional<std::string> parse_opaque_host(std::u32string_view in) {
  std::string out;
  for (char32_t c : in) {
    if (is_forbidden_host(c)) return std::nullopt;
    percent_encode(out, c, EncodeSet::C0);
  }
  return out;
}

// Order matters for domains: percent-decode, convert to ASCII, then check for forbidden
// characters, so that one hidden by an escape, as in "a%2Fb", is still refused. The number test
// comes last and works on the converted text.
std::optional<std::string> parse_host(std::u32string_view in, bool not_special) {
  if (!in.empty() && in[0] == '[') {
    // This also refuses a lone "[", so the length passed to substr below cannot underflow.
    if (in.back() != ']') return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (not_special) return parse_opaque_host(in);
  const std::string domain = percent_decode(utf32_to_utf8(in));
  auto ascii = domain_to_ascii(domain, false);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

// --- Paths ----------------------------------------------------------------

bool is_drive_letter(std::u32string_view s, bool normalized) {
  // With normalized set, "C:" is accepted but "C|" is not.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool is_drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The letter pair must end the text or be followed by a delimiter: "C|/x" matches, "C|x" does not.
bool starts_with_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2), false)) return false;
  if (s.size() == 2) return true;
  char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Lowers a but not b, so b must be passed in lower case.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
      return false;
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") ||
         equals_ascii_ci(s, "%2e%2e");
}

// Undoes the joining done at the end of Parser::run: "/a/b" gives "a" and "b", and "/" gives one
// empty segment. Opaque and empty paths give no segments.
std::vector<std::string> split_path(const Url& url) {
  std::vector<std::string> segments;
  if (url.opaque_path || url.path.empty()) return segments;
  std::string_view p = std::string_view(url.path).substr(1);
  for (size_t start = 0;;) {
    size_t slash = p.find('/', start);
    segments.emplace_back(p.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// States of Parser::step. They fall into finding the scheme, resolving against a base, reading the
// authority, and reading path, query and fragment.
enum class State {
  SCHEME_START, SCHEME, NO_SCHEME, SPECIAL_RELATIVE_OR_AUTHORITY, PATH_OR_AUTHORITY, RELATIVE,
  RELATIVE_SLASH, SPECIAL_AUTHORITY_SLASHES, SPECIAL_AUTHORITY_IGNORE_SLASHES, AUTHORITY, HOST,
  PORT, FILE, FILE_SLASH, FILE_HOST, PATH_START, PATH, OPAQUE_PATH, QUERY, FRAGMENT
};

// A single-use state machine: run moves the result out, so each parse needs a new object. The base
// is held by pointer and must outlive run.
class Parser {
 public:
  Parser(std::u32string in, const Url* base) : in_(std::move(in)), base_(base) {}

  std::optional<Url> run() {
    // The loop also makes a step for END, which lets states finish what they have buffered. A
    // state that calls back() at the end gets another END step in its new state, because p_ then
    // no longer equals the size at the break test.
    for (;; ++p_) {
      const char32_t c = p_ < in_.size() ? in_[p_] : END;
      if (!step(c)) return std::nullopt;
      if (p_ == in_.size()) break;
    }
    // Hierarchical paths are collected as segments and joined here; an opaque path was written
    // straight into url_.path.
    if (!url_.opaque_path) {
      url_.path.clear();
      for (const auto& s : segments_) {
        url_.path.push_back('/');
        url_.path += s;
      }
    }
    return std::move(url_);
  }

 private:
  bool special() const { return is_special_scheme(url_.scheme); }
  std::u32string_view remaining() const {
    return p_ + 1 < in_.size() ? std::u32string_view(in_).substr(p_ + 1) : std::u32string_view();
  }
  void back() { --p_; }  // wraps at 0 and the loop's ++ brings it back

  void shorten_path() {
    if (url_.scheme == "file" && segments_.size() == 1 && is_drive_letter(segments_[0], true))
      return;
    if (!segments_.empty()) segments_.pop_back();
  }

  // Copies the path in the form the base uses: whole when opaque, as segments otherwise, so that
  // shorten_path can work on it.
  void take_base_path() {
    url_.opaque_path = base_->opaque_path;
    if (base_->opaque_path) url_.path = base_->path;
    else segments_ = split_path(*base_);
  }

  // "?" starts the query and "#" the fragment; false for anything else.
  bool begin_query_or_fragment(char32_t c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::QUERY;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::FRAGMENT;
    } else {
      return false;
    }
    return true;
  }

  void take_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Handles one code point and returns false when the URL is invalid. A state that leaves c for
  // its successor calls back(), so the loop delivers the same c again.
  bool step(char32_t c) {
    switch (state_) {
      case State::SCHEME_START:
        if (is_alpha(c)) {
          buffer_.push_back(static_cast<char>(ascii_lower(c)));
          state_ = State::SCHEME;
        } else {
          state_ = State::NO_SCHEME;
          back();
        }
        return true;

      case State::SCHEME:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(static_cast<char>(ascii_lower(c)));
        } else if (c == ':') {
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::FILE;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::SPECIAL_RELATIVE_OR_AUTHORITY;
          } else if (special()) {
            state_ = State::SPECIAL_AUTHORITY_SLASHES;
          } else if (!remaining().empty() && remaining()[0] == '/') {
            state_ = State::PATH_OR_AUTHORITY;
            ++p_;
          } else {
            url_.opaque_path = true;
            url_.path.clear();
            state_ = State::OPAQUE_PATH;
          }
        } else {
          buffer_.clear();
          state_ = State::NO_SCHEME;
          // There is no scheme after all, as in "foo/bar". The loop's increment wraps this to 0,
          // and the whole input is read again as a relative reference.
          p_ = static_cast<size_t>(-1);
        }
        return true;

      case State::NO_SCHEME:
        // Without a base, relative input fails. A base with an opaque path accepts nothing but a
        // fragment: "#f" against "mailto:x" gives "mailto:x#f".
        if (!base_ || (base_->opaque_path && c != '#')) return false;
        if (base_->opaque_path && c == '#') {
          url_.scheme = base_->scheme;
          take_base_path();
          url_.query = base_->query;
          url_.fragment = "";
          state_ = State::FRAGMENT;
        } else if (base_->scheme != "file") {
          state_ = State::RELATIVE;
          back();
        } else {
          state_ = State::FILE;
          back();
        }
        return true;

      case State::SPECIAL_RELATIVE_OR_AUTHORITY:
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          state_ = State::SPECIAL_AUTHORITY_IGNORE_SLASHES;
          ++p_;
        } else {
          state_ = State::RELATIVE;
          back();
        }
        return true;

      case State::PATH_OR_AUTHORITY:
        if (c == '/') {
          state_ = State::AUTHORITY;
        } else {
          state_ = State::PATH;
          back();
        }
        return true;

      case State::RELATIVE:
        // base_ is non-null here: both ways into this state have checked it. The scheme must be
        // set before special() and shorten_path() are used below.
        url_.scheme = base_->scheme;
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::RELATIVE_SLASH;
        } else {
          take_base_authority();
          take_base_path();
          url_.query = base_->query;
          if (!begin_query_or_fragment(c) && c != END) {
            // A new path replaces the base's query and its last segment: "c" against "/a/b?q"
            // gives "/a/c". Empty input, "?" and "#" skip this and keep the whole base path.
            url_.query.reset();
            shorten_path();
            state_ = State::PATH;
            back();
          }
        }
        return true;

      case State::RELATIVE_SLASH:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SPECIAL_AUTHORITY_IGNORE_SLASHES;
        } else if (c == '/') {
          state_ = State::AUTHORITY;
        } else {
          // A single slash keeps the base's authority but starts the path afresh.
          take_base_authority();
          state_ = State::PATH;
          back();
        }
        return true;

      case State::SPECIAL_AUTHORITY_SLASHES:
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          ++p_;
        } else {
          back();
        }
        state_ = State::SPECIAL_AUTHORITY_IGNORE_SLASHES;
        return true;

      case State::SPECIAL_AUTHORITY_IGNORE_SLASHES:
        if (c != '/' && c != '\\') {
          state_ = State::AUTHORITY;
          back();
        }
        return true;

      case State::AUTHORITY:
        if (c == '@') {
          // An earlier "@" turns out to be part of the credentials and is put back in escaped
          // form: "a@b@c" gives the user name "a%40b" and the host "c".
          if (at_sign_seen_) buffer32_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t b : buffer32_) {
            // The first colon separates user name and password; later ones are data and get
            // encoded.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode(password_token_seen_ ? url_.password : url_.username, b,
                           EncodeSet::USERINFO);
          }
          buffer32_.clear();
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer32_.empty()) return false;
          p_ -= buffer32_.size() + 1;
          buffer32_.clear();
          state_ = State::HOST;
        } else {
          buffer32_.push_back(c);
        }
        return true;

      case State::HOST:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer32_.empty()) return false;
          auto host = parse_host(buffer32_, !special());
          if (!host) return false;
          url_.host = std::move(*host);
          buffer32_.clear();
          state_ = State::PORT;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          back();
          if (special() && buffer32_.empty()) return false;
          auto host = parse_host(buffer32_, !special());
          if (!host) return false;
          url_.host = std::move(*host);
          buffer32_.clear();
          state_ = State::PATH_START;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer32_.push_back(c);
        }
        return true;

      case State::PORT:
        if (is_digit(c)) {
          buffer32_.push_back(c);
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer32_.empty()) {
            uint32_t port = 0;
            for (char32_t d : buffer32_) {
              port = port * 10 + (d - '0');
              // Testing after each digit keeps port small, so a long run of digits cannot overflow
              // it.
              if (port > 65535) return false;
            }
            if (default_port(url_.scheme) == port) url_.port.reset();
            else url_.port = static_cast<uint16_t>(port);
            buffer32_.clear();
          }
          state_ = State::PATH_START;
          back();
        } else {
          return false;
        }
        return true;

      case State::FILE:
        url_.scheme = "file";
        url_.host = "";
        if (c == '/' || c == '\\') {
          state_ = State::FILE_SLASH;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          take_base_path();
          url_.query = base_->query;
          if (!begin_query_or_fragment(c) && c != END) {
            url_.query.reset();
            if (!starts_with_drive_letter(std::u32string_view(in_).substr(p_))) shorten_path();
            else segments_.clear();
            state_ = State::PATH;
            back();
          }
        } else {
          state_ = State::PATH;
          back();
        }
        return true;

      case State::FILE_SLASH:
        if (c == '/' || c == '\\') {
          state_ = State::FILE_HOST;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            auto base_segments = split_path(*base_);
            if (!starts_with_drive_letter(std::u32string_view(in_).substr(p_)) &&
                !base_segments.empty() && is_drive_letter(base_segments[0], true))
              segments_.push_back(base_segments[0]);
          }
          state_ = State::PATH;
          back();
        }
        return true;

      case State::FILE_HOST:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          back();
          if (is_drive_letter(buffer32_, false)) {
            // The buffer is kept and becomes the first path segment.
            buffer_ = utf32_to_utf8(buffer32_);
            buffer32_.clear();
            state_ = State::PATH;
          } else if (buffer32_.empty()) {
            url_.host = "";
            state_ = State::PATH_START;
          } else {
            auto host = parse_host(buffer32_, !special());
            if (!host) return false;
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            buffer32_.clear();
            state_ = State::PATH_START;
          }
        } else {
          buffer32_.push_back(c);
        }
        return true;

      case State::PATH_START:
        if (special()) {
          state_ = State::PATH;
          if (c != '/' && c != '\\') back();
        } else if (!begin_query_or_fragment(c) && c != END) {
          state_ = State::PATH;
          if (c != '/') back();
        }
        return true;

      case State::PATH:
        if (c == END || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // buffer_ holds encoded text and existing escapes are left alone, so "%2e" forms are
          // recognized as dots too.
          if (is_double_dot(buffer_)) {
            shorten_path();
            // A dot segment at the end leaves a trailing slash: "/a/b/.." becomes "/a/". When a
            // slash follows, the next segment supplies it.
            if (!slash) segments_.emplace_back();
          } else if (is_single_dot(buffer_)) {
            if (!slash) segments_.emplace_back();
          } else {
            // Stores a leading drive as "C:" even if written "C|"; shorten_path recognizes no
            // other form.
            if (url_.scheme == "file" && segments_.empty() && is_drive_letter(buffer_, false))
              buffer_[1] = ':';
            segments_.push_back(std::move(buffer_));
          }
          buffer_.clear();
          // For a slash or END this changes nothing, and the state stays PATH.
          begin_query_or_fragment(c);
        } else {
          percent_encode(buffer_, c, EncodeSet::PATH);
        }
        return true;

      case State::OPAQUE_PATH:
        if (begin_query_or_fragment(c)) {
          // The state changed.
        } else if (c == ' ') {
          // A space right before "?" or "#" is escaped, other spaces are kept: "a  ?" gives one
          // plain space and then "%20".
          auto rest = remaining();
          if (!rest.empty() && (rest[0] == '?' || rest[0] == '#')) url_.path += "%20";
          else url_.path.push_back(' ');
        } else if (c != END) {
          percent_encode(url_.path, c, EncodeSet::C0);
        }
        return true;

      case State::QUERY:
        if (c == '#') {
          url_.fragment = "";
          state_ = State::FRAGMENT;
        } else if (c != END) {
          // Dereferencing is valid because begin_query_or_fragment sets the query before it
          // selects this state. The fragment is likewise set wherever FRAGMENT is selected.
          percent_encode(*url_.query, c, special() ? EncodeSet::SPECIAL_QUERY : EncodeSet::QUERY);
        }
        return true;

      case State::FRAGMENT:
        if (c != END) percent_encode(*url_.fragment, c, EncodeSet::FRAGMENT);
        return true;
    }
    return false;
  }

  std::u32string in_;
  const Url* base_;
  size_t p_ = 0;
  State state_ = State::SCHEME_START;
  Url url_;
  std::vector<std::string> segments_;
  // Holds the scheme first, and later the current path segment in encoded form. It must be empty
  // when PATH begins, except when FILE_HOST hands over a drive letter.
  std::string buffer_;
  // Raw code points of the authority, host or port being read. AUTHORITY relies on its size to
  // rewind, so nothing may be added there that was not read from the input, apart from the "%40"
  // that is cleared at once.
  std::u32string buffer32_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

// "file" is special but has no default port, so it gives no value, like unknown schemes.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Joins the stored components without encoding them again. A query or fragment that is present but
// empty still writes its "?" or "#".
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with "//" would be read back as an authority. The path "//x"
    // is therefore written as "foo:/.//x", and parsing drops the dot segment again.
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme;
    out += "://";
    out += host.value_or("");
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
    return out;
  }
  return "null";
}

// Empty text leaves a present but empty fragment, so href still ends in "#".
void Url::set_fragment(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD first, as the parser reads it.
  fragment = encode_fragment(utf32_to_utf8(utf8_to_utf32(text)));
}

// Cleaning happens before parsing, so the parser's positions refer to the cleaned text, and a line
// break inside a scheme or host does not split it. Without a base, only absolute URLs succeed.
std::optional<Url> parse_url(std::string_view input, const Url* base) {
  std::u32string in = utf8_to_utf32(input);
  // Leading and trailing C0 controls and spaces go; tab, LF and CR anywhere.
  size_t begin = 0, end = in.size();
  while (begin < end && in[begin] <= 0x20) ++begin;
  while (end > begin && in[end - 1] <= 0x20) --end;
  std::u32string cleaned;
  cleaned.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') cleaned.push_back(in[i]);
  return Parser(std::move(cleaned), base).run();
}

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  IdnaOptions options;
  options.use_std3_ascii_rules = be_strict;
  options.verify_dns_length = be_strict;
  auto result = idna_to_ascii(domain, options);
  // An empty result counts as failure even when be_strict is off, so parse_host never returns an
  // empty domain.
  if (!result || result->empty()) return std::nullopt;
  return result;
}

// Encodes the same characters as the FRAGMENT set, but works on bytes; for valid UTF-8 the output
// matches percent_encode. Tab, LF and CR are dropped as parse_url does, while other controls and
// spaces are escaped, even at the ends.
std::string encode_fragment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t' || byte == '\n' || byte == '\r') continue;
    if (byte < 0x20 || byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`' ||
        byte >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vantro
