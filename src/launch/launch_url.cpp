/*
 * Builds a web-app address as one string and edits its fragment in place. The constructor fixes
 * where the origin ends, and later changes touch only the text from the "#" on.
 */
#include "launch/launch_url.hpp"

#include "url/url.hpp"

namespace vantro {

LaunchUrl::LaunchUrl(std::string_view scheme, std::string_view host, std::optional<uint16_t> port) {
  text_.append(scheme).append("://").append(host);
  if (port) text_.append(":").append(std::to_string(*port));
  origin_end_ = text_.size();
  text_.push_back('/');
}

std::optional<std::string_view> LaunchUrl::fragment() const {
  if (!hash_) return std::nullopt;
  return std::string_view(text_).substr(*hash_ + 1);
}

void LaunchUrl::set_fragment(std::string_view text) {
  text_.resize(hash_ ? *hash_ : text_.size());
  hash_ = text_.size();
  text_.push_back('#');
  text_ += encode_fragment(text);
}

void append_fragment_keys(LaunchUrl& url, std::string_view keys) {
  auto old = url.fragment();
  if (!old) {
    url.set_fragment(keys);
    return;
  }
  std::string joined(*old);
  joined.push_back('&');
  joined.append(keys);
  url.set_fragment(joined);
}

void append_fragment_keys_after_text(LaunchUrl& url, std::string_view keys) {
  auto old = url.fragment();
  // An address ending in a bare "#" gets "#a=1" here, where append_fragment_keys would give
  // "#&a=1".
  if (!old || old->empty()) {
    url.set_fragment(keys);
    return;
  }
  append_fragment_keys(url, keys);
}

}  // namespace vantro
