#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launch/launch_url.hpp"
#include "base/os_error.hpp"

namespace vantro {

// The room the web app last had open, or that the user signed out.
struct LastRoom {
  std::string origin;  // normalized web-app origin; empty when signed out
  std::string name;    // at most 100 characters, no control characters
  std::string server;  // 0 to 64 bytes of [A-Za-z0-9_-]
  std::string channel;  // same rule as server; kept but not used to open
  bool signed_out = false;

  bool operator==(const LastRoom&) const = default;
};

// The DPAPI label of last-room.dat. Never change it: a file protected
// under another label reads as no room.
inline constexpr std::string_view LAST_ROOM_ENTROPY_LABEL = "VantroChat.Room1";

// Largest last-room.dat that is read at all.
inline constexpr size_t LAST_ROOM_MAX_FILE_BYTES = 16384;

// The origin text of an acceptable origin source: an absolute https URL
// (http for a loopback host) with a host, no user name or password, the
// path "/", no query and no fragment. None otherwise.
std::optional<std::string> normalize_origin(std::string_view text);

bool validate_last_room(const LastRoom& room);

// A valid record from the web app's origin (without a trailing "/"), the
// room name (trimmed, cut to 100 characters), server and channel; none when
// the origin does not normalize or the record is not valid. Any thread.
std::optional<LastRoom> make_last_room(std::string_view origin, std::string_view name,
                                       std::string_view server, std::string_view channel);

// The stored form: compact JSON, keys origin, name, server, channel,
// signed_out in that order.
std::string last_room_to_json(const LastRoom& room);
// Reads the stored form: one object; missing keys are empty or false,
// other keys skipped; a repeated key, a wrong type or trailing text give
// none. The record is not validated here.
std::optional<LastRoom> last_room_from_json(std::string_view text);

// "%LOCALAPPDATA%\VantroChat\remembered\last-room.dat"; a not-found error
// when LOCALAPPDATA is unset, invalid-input when it is not absolute.
[[nodiscard]] OsResult<std::filesystem::path> last_room_path();

// Validates, protects and stores the record through a temporary file and a
// rename. An invalid record gives an invalid-data error and touches
// nothing. Any thread; concurrent saves need no lock (the last rename wins).
[[nodiscard]] OsResult<void> save_last_room(const LastRoom& room);

// The stored valid record, or none for any failure. Never reports why.
std::optional<LastRoom> load_last_room();

// The room's web-app address: "{origin}/" with the fragment
// "server={server}" when the server is not empty. UI thread.
std::optional<LaunchUrl> room_url(const LastRoom& room);

// The name, else the origin's host, else "your room". UI thread.
std::string room_display_name(const LastRoom& room);

}  // namespace vantro
