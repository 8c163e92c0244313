#include "launch/last_room.hpp"

#include <cstdlib>

#include "launch/dpapi.hpp"
#include "base/file_io.hpp"
#include "launch/invite.hpp"
#include "base/environment.hpp"
#include "base/json_strict.hpp"
#include "url/unicode.hpp"
#include "url/url.hpp"
#include "base/utf.hpp"
#include "base/uuid.hpp"

namespace vantro {
namespace {

// Counted in code points, not bytes: a name at the limit can take up to 400 bytes of UTF-8.
constexpr size_t MAX_NAME_CHARS = 100;
constexpr size_t MAX_KEY_BYTES = 64;

// An empty key passes, since a record may have no server or channel.
bool is_room_key(std::string_view key) noexcept {
  if (key.size() > MAX_KEY_BYTES) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_room_name(std::string_view name) {
  // Texts are UTF-8; a name that is not could not be written back as it is.
  if (!is_valid_utf8(name)) return false;
  const std::u32string chars = utf8_to_utf32(name);
  if (chars.size() > MAX_NAME_CHARS) return false;
  for (char32_t c : chars) {
    // Refuses the C0 controls, DEL and the C1 controls.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

// "%LOCALAPPDATA%\VantroChat\remembered".
OsResult<std::filesystem::path> remembered_folder() {
  auto data = data_folder_path();
  if (!data) return std::move(data).error();
  return join_path(*data, L"remembered");
}

}  // namespace

// Returns the origin as the parser serializes it, which can differ in spelling from the text
// given. Callers that need an exact form must compare the two, as validate_last_room does.
std::optional<std::string> normalize_origin(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return std::nullopt;
  const Url& url = *parsed;
  if (!url.host) return std::nullopt;
  if (url.scheme != "https" && !(url.scheme == "http" && is_loopback_host(*url.host))) {
    return std::nullopt;
  }
  if (!url.username.empty() || !url.password.empty()) return std::nullopt;
  if (url.path != "/" || url.query || url.fragment) return std::nullopt;
  return url.origin();
}

bool validate_last_room(const LastRoom& room) {
  // A signed-out record must carry no origin, but its name, server and channel are still checked.
  if (room.signed_out) {
    if (!room.origin.empty()) return false;
  } else {
    auto normalized = normalize_origin(room.origin);
    if (!normalized || *normalized != room.origin) return false;
  }
  return is_room_name(room.name) && is_room_key(room.server) && is_room_key(room.channel);
}

std::optional<LastRoom> make_last_room(std::string_view origin, std::string_view name,
                                       std::string_view server, std::string_view channel) {
  std::string source(origin);
  // The added slash supplies the path that normalize_origin requires. An origin that already ends
  // in "/" gets the path "//" and is refused.
  source.push_back('/');
  auto normalized = normalize_origin(source);
  if (!normalized) return std::nullopt;
  // Decoding would turn broken bytes into U+FFFD and store a name the web
  // app never sent; refuse it as validate_last_room does.
  if (!is_valid_utf8(name)) return std::nullopt;
  // Trimming comes before the cut, so leading white space does not use up the 100 characters.
  // Cutting code points rather than bytes cannot split a UTF-8 sequence.
  std::u32string chars = utf8_to_utf32(trim_white_space(name));
  if (chars.size() > MAX_NAME_CHARS) chars.resize(MAX_NAME_CHARS);
  LastRoom room{std::move(*normalized), utf32_to_utf8(chars), std::string(server),
                std::string(channel), false};
  // Control characters and unsuitable keys are not repaired; they make the whole record fail here.
  if (!validate_last_room(room)) return std::nullopt;
  return room;
}

std::string last_room_to_json(const LastRoom& room) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["origin"] = room.origin;
  object["name"] = room.name;
  object["server"] = room.server;
  object["channel"] = room.channel;
  object["signed_out"] = room.signed_out;
  return to_json_text(object);
}

std::optional<LastRoom> last_room_from_json(std::string_view text) {
  // A member the reader skips is skipped whole, whatever it holds; a name
  // given twice in the record itself is refused.
  auto parsed = parse_json_members(text);
  if (!parsed || !parsed->is_object || has_repeated_name(parsed->members)) return std::nullopt;
  LastRoom room;
  for (const auto& member : parsed->members) {
    const std::string& key = member.name;
    const nlohmann::ordered_json& value = member.value;
    // Picks the text field for a known key. Null means the key is either signed_out, handled
    // below, or one to skip.
    std::string* field = key == "origin"    ? &room.origin
                         : key == "name"    ? &room.name
                         : key == "server"  ? &room.server
                         : key == "channel" ? &room.channel
                                            : nullptr;
    if (field != nullptr) {
      auto string = json_string(value);
      // A known key with a value of the wrong type refuses the whole record; only an absent key
      // leaves the default.
      if (!string) return std::nullopt;
      *field = std::string(*string);
    } else if (key == "signed_out") {
      if (!value.is_boolean()) return std::nullopt;
      room.signed_out = value.get<bool>();
    }
  }
  return room;
}

OsResult<std::filesystem::path> last_room_path() {
  auto folder = remembered_folder();
  if (!folder) return std::move(folder).error();
  return join_path(*folder, L"last-room.dat");
}

OsResult<void> save_last_room(const LastRoom& room) {
  if (!validate_last_room(room)) {
    return OsError::make(ErrorKind::invalid_data, "the room record is not valid");
  }
  auto folder = remembered_folder();
  if (!folder) return std::move(folder).error();
  if (auto created = create_folders(*folder); !created) return std::move(created).error();
  // What a kill during an earlier save left.
  remove_old_leftovers(*folder, [](std::string_view name) { return temp_name_stem(name, ".tmp") == "last-room"; });
  auto blob = dpapi_crypt(last_room_to_json(room), LAST_ROOM_ENTROPY_LABEL, true);
  if (!blob) return std::move(blob).error();
  // Saved on behalf of a request: no random bytes ends only that request.
  auto uuid = try_new_uuid_v4();
  if (!uuid) return std::move(uuid).error();
  const std::filesystem::path temp = join_path(*folder, utf8_to_wide("last-room." + *uuid + ".tmp"));
  return atomic_write_file(join_path(*folder, L"last-room.dat"), temp, *blob);
}

std::optional<LastRoom> load_last_room() {
  auto path = last_room_path();
  if (!path) return std::nullopt;
  // One byte over the limit is enough to tell a file that is too long.
  auto bytes = read_file_prefix(*path, LAST_ROOM_MAX_FILE_BYTES + 1);
  if (!bytes || bytes->size() > LAST_ROOM_MAX_FILE_BYTES) return std::nullopt;
  auto json = dpapi_crypt(*bytes, LAST_ROOM_ENTROPY_LABEL, false);
  if (!json) return std::nullopt;
  auto room = last_room_from_json(*json);
  // The reader accepts "{}" as a record with no origin that is not signed out; this check is what
  // refuses it.
  if (!room || !validate_last_room(*room)) return std::nullopt;
  return room;
}

// A signed-out record has no origin, so only "/" is left to parse, which fails and gives none.
std::optional<LaunchUrl> room_url(const LastRoom& room) {
  auto parsed = parse_url(room.origin + "/");
  if (!parsed || !parsed->host) return std::nullopt;
  LaunchUrl url(parsed->scheme, *parsed->host, parsed->port);
  if (!room.server.empty()) url.set_fragment("server=" + room.server);
  return url;
}

std::string room_display_name(const LastRoom& room) {
  if (!room.name.empty()) return room.name;
  // A signed-out record without a name has no host to show either and ends at the fixed text.
  if (auto parsed = parse_url(room.origin); parsed && parsed->host) return *parsed->host;
  return "your room";
}

}  // namespace vantro
