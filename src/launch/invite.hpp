#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "launch/launch_url.hpp"
#include "base/result.hpp"

namespace vantro {

// Texts shown to the user for links that cannot be opened.
inline constexpr std::string_view INVITE_PASTE_FULL_LINK =
    "Paste the full HTTPS invite link from your VantroChat host.";
inline constexpr std::string_view INVITE_CODE_INCOMPLETE =
    "This invite code looks incomplete. Copy the full link and try again.";
inline constexpr std::string_view INVITE_APP_LINK_INVALID =
    "This VantroChat link is not valid. Ask for a new invite.";

// Byte-wise equality with ASCII letters compared case-insensitively.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// Whether the host (in the URL parser's serialized form) may be reached
// over plain http: "localhost", "127.0.0.1" or "[::1]" exactly.
bool is_loopback_host(std::string_view host) noexcept;

// An invite code: 32 to 96 bytes, each an ASCII letter, digit, "-" or "_".
bool is_invite_code(std::string_view code) noexcept;

// Reads an HTTPS invite link (or http for a loopback host): no user name or
// password, any port, path and query dropped, and either no fragment or a
// fragment "{kind}={code}" with kind join, invite, setup or recover. The
// result is the web-app address with the fragment as the parser left it;
// the error is one of the two texts above.
[[nodiscard]] Result<LaunchUrl, std::string> parse_invite_link(std::string_view text);

// Whether the text, after leading white space, begins with "vantro://" in
// any ASCII case.
bool is_app_link(std::string_view text) noexcept;

// Rewrites "vantro://join/{authority}#{kind}={code}" (kind join or invite;
// "%23" counts as "#") into "{scheme}://{authority}/#{kind}={code}", with
// http only for an authority written as a loopback host. None when the
// link does not have that form or the result does not parse. The code is
// judged later, by parse_invite_link.
std::optional<std::string> app_link_to_invite(std::string_view text);

// What the confirm page names for an invite: the host, with ":{port}" when
// the URL has a non-default port.
std::string invite_host_text(const LaunchUrl& url);

}  // namespace vantro
