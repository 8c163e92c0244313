#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantro {

// The web-app address being opened: scheme, host, optional port, path "/",
// no query, and an optional fragment. Kept as its whole text form with the
// position of the "#".
class LaunchUrl {
 public:
  // `host` is the host's ASCII serialization ("[::1]" for IPv6); `port` is
  // given only when it is not the scheme's default.
  LaunchUrl(std::string_view scheme, std::string_view host, std::optional<uint16_t> port);

  // The whole URL as one string.
  const std::string& href() const { return text_; }
  // ASCII serialization of the origin: scheme "://" host [":" port].
  std::string_view origin() const { return std::string_view(text_).substr(0, origin_end_); }
  // None when the URL has no "#"; present-but-empty differs from absent.
  std::optional<std::string_view> fragment() const;
  // Replaces the whole fragment, encoded as the URL Standard's fragment
  // state does: tab, LF and CR dropped; C0 controls, space, '"', '<', '>',
  // '`', DEL and non-ASCII bytes percent-encoded; "%" kept as it is.
  void set_fragment(std::string_view text);

 private:
  std::string text_;
  size_t origin_end_ = 0;
  std::optional<size_t> hash_;
};

// Appends keys to the fragment: "{old}&{keys}", or the keys alone when the
// URL has no fragment.
void append_fragment_keys(LaunchUrl& url, std::string_view keys);

// Appends keys with "&" only after a fragment that holds text: "{old}&{keys}"
// when the fragment is not empty, else the keys alone (also for "#").
void append_fragment_keys_after_text(LaunchUrl& url, std::string_view keys);

}  // namespace vantro
