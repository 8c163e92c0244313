#include "launch/invite.hpp"

#include "url/unicode.hpp"
#include "url/url.hpp"

namespace vantro {
namespace {

bool is_code_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Leaves out "@", "/", "?", "%" and "#", so an authority that passes cannot bring a user name,
// path, query or escape into the rebuilt URL.
bool is_authority_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '[' || c == ']';
}

constexpr std::string_view APP_LINK_PREFIX = "vantro://";
constexpr std::string_view APP_LINK_JOIN = "join/";

}  // namespace

// Only A to Z are folded; bytes outside ASCII must match exactly, whatever the locale.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_loopback_host(std::string_view host) noexcept {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool is_invite_code(std::string_view code) noexcept {
  if (code.size() < 32 || code.size() > 96) return false;
  for (char c : code) {
    if (!is_code_byte(c)) return false;
  }
  return true;
}

bool is_app_link(std::string_view text) noexcept {
  // Trimming the end too changes nothing here: white space cannot stand in
  // the first nine bytes of a match.
  const std::string_view rest = trim_white_space(text);
  return rest.size() >= APP_LINK_PREFIX.size() &&
         equals_ignoring_ascii_case(rest.substr(0, APP_LINK_PREFIX.size()), APP_LINK_PREFIX);
}

std::optional<std::string> app_link_to_invite(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  std::string link;
  link.reserve(trimmed.size());
  // Runs before any splitting, so an escaped hash can serve as the separator. Other escapes are
  // copied unchanged.
  for (size_t i = 0; i < trimmed.size();) {
    if (trimmed.substr(i, 3) == "%23") {
      link.push_back('#');
      i += 3;
    } else {
      link.push_back(trimmed[i++]);
    }
  }
  const size_t head = APP_LINK_PREFIX.size() + APP_LINK_JOIN.size();
  // The length test must come first: substr throws when its start lies past the end. The scheme
  // matches in any case, "join/" in lower case only.
  if (link.size() < head ||
      !equals_ignoring_ascii_case(std::string_view(link).substr(0, APP_LINK_PREFIX.size()),
                                  APP_LINK_PREFIX) ||
      std::string_view(link).substr(APP_LINK_PREFIX.size(), APP_LINK_JOIN.size()) != APP_LINK_JOIN) {
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(link).substr(head);
  const size_t hash = rest.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view authority = rest.substr(0, hash);
  const std::string_view fragment = rest.substr(hash + 1);
  // One slash before the hash is dropped because the rebuilt link adds its own; a second one fails
  // the byte test below.
  if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  if (authority.empty() || authority.size() > 253) return std::nullopt;
  for (char c : authority) {
    if (!is_authority_byte(c)) return std::nullopt;
  }
  const size_t equals = fragment.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view kind = fragment.substr(0, equals);
  // The kinds setup and recover, which parse_invite_link accepts, are refused here.
  if (kind != "join" && kind != "invite") return std::nullopt;

  // A trailing ":digits" (or a bare ":") is the port; any other colon, as
  // in "[::1]", belongs to the host.
  std::string_view host = authority;
  if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    bool digits = true;
    // In "[::1]:8080" digits follow the last colon, so the host is "[::1]". In "[::1]" alone "1]"
    // follows it, so the whole authority stays the host.
    for (char c : authority.substr(colon + 1)) digits = digits && c >= '0' && c <= '9';
    if (digits) host = authority.substr(0, colon);
  }
  // Written exactly so: "LOCALHOST" still gets https.
  const std::string_view scheme = is_loopback_host(host) ? "http" : "https";

  std::string invite;
  invite.append(scheme).append("://").append(authority).append("/#").append(fragment);
  // The parse is only a check; the caller gets the text assembled above, not the parser's
  // serialization.
  auto parsed = parse_url(invite);
  if (!parsed || !parsed->host || parsed->path != "/") return std::nullopt;
  return invite;
}

// Every refusal gives the paste-the-full-link text, except a known kind with a malformed code,
// which gives the incomplete-code text.
Result<LaunchUrl, std::string> parse_invite_link(std::string_view text) {
  const std::string paste_full(INVITE_PASTE_FULL_LINK);
  auto parsed = parse_url(trim_white_space(text));
  if (!parsed) return paste_full;
  const Url& url = *parsed;
  const bool loopback = url.host && is_loopback_host(*url.host);
  if (url.scheme != "https" && !(url.scheme == "http" && loopback)) return paste_full;
  if (!url.host) return paste_full;
  if (!url.username.empty() || !url.password.empty()) return paste_full;
  if (url.fragment) {
    const std::string_view fragment = *url.fragment;
    // The first "=" splits kind from code; a later one lands in the code and makes is_invite_code
    // fail.
    const size_t equals = fragment.find('=');
    if (equals == std::string_view::npos) return paste_full;
    const std::string_view kind = fragment.substr(0, equals);
    if (kind != "join" && kind != "invite" && kind != "setup" && kind != "recover") {
      return paste_full;
    }
    if (!is_invite_code(fragment.substr(equals + 1))) return std::string(INVITE_CODE_INCOMPLETE);
  }
  // Path "/" and no query; the fragment stays exactly as parsed.
  LaunchUrl launch(url.scheme, *url.host, url.port);
  // The kind and code that passed hold no byte that fragment encoding changes.
  if (url.fragment) launch.set_fragment(*url.fragment);
  return launch;
}

std::string invite_host_text(const LaunchUrl& url) {
  std::string_view origin = url.origin();
  const size_t separator = origin.find("://");
  return std::string(separator == std::string_view::npos ? origin : origin.substr(separator + 3));
}

}  // namespace vantro
