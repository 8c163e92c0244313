/*
 * Holds a web-app address as one string, with the origin's end and the position of the "#" kept
 * beside it. Every fragment change goes through set_fragment, which encodes the text.
 */
#include "launch_url.hpp"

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
  // Cuts the old fragment off together with its "#", so repeated calls replace rather than stack.
  text_.resize(hash_ ? *hash_ : text_.size());
  hash_ = text_.size();
  text_.push_back('#');
  text_ += encode_fragment(text);
}

// Works byte by byte: "a b" becomes "a%20b", and the UTF-8 bytes C3 A9 become "%C3%A9". "%" is
// kept, so encoding a second time changes nothing.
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

void append_fragment_keys(LaunchUrl& url, std::string_view keys) {
  auto old = url.fragment();
  if (!old) {
    url.set_fragment(keys);
    return;
  }
  // Copied because the view points into the string that set_fragment rewrites.
  std::string joined(*old);
  joined.push_back('&');
  joined.append(keys);
  url.set_fragment(joined);
}

}  // namespace vantro
