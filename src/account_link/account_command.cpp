/*
 * Turns a parsed JSON document into one of four commands and carries it out on a token file and
 * the saved last room. One table of variants drives both the object and the array form, so names,
 * field order and field counts are stated once. The command's held type then picks the helper that
 * runs it. A refused document leaves its reason as text in `why`, a failed run gives an OsError,
 * and a successful run gives a JSON object that is empty except for a read.
 */
#include "account_link/account_command.hpp"

#include <array>

#include "launch/dpapi.hpp"
#include "launch/last_room.hpp"
#include "base/file_io.hpp"
#include "base/utf.hpp"
#include "base/uuid.hpp"

namespace vantro::account_link {
namespace {

// Lists the names by hand, so it has to change together with VARIANT_TABLE.
constexpr std::string_view VARIANTS = "expected one of `read`, `remember`, `forget`, `room`";

// Only the first `field_count` entries of `fields` are names; the rest stay empty. `expected` is
// the refusal for an array of the wrong length or with a field that is not a string.
struct Variant {
  std::string_view name;
  std::array<std::string_view, 3> fields;
  size_t field_count;
  std::string_view expected;
};

// The field order is also the element order of the array form and the index order make_command
// relies on: for "room", 0 is the name, 1 the server, 2 the channel.
constexpr Variant VARIANT_TABLE[] = {
    {"read", {}, 0, "unit variant Command::Read"},
    {"remember", {"token"}, 1, "struct variant Command::Remember with 1 element"},
    {"forget", {}, 0, "unit variant Command::Forget"},
    {"room", {"name", "server", "channel"}, 3, "struct variant Command::Room with 3 elements"},
};

// The match is exact, case included. The pointer leads into the constant table, so it stays valid;
// null means an unknown name.
const Variant* find_variant(std::string_view name) {
  for (const auto& variant : VARIANT_TABLE)
    if (variant.name == name) return &variant;
  return nullptr;
}

// Whatever is not one of the first three names becomes a Room, so a new table row needs its own
// branch here.
Command make_command(const Variant& variant, std::array<std::string, 3> fields) {
  if (variant.name == "read") return Read{};
  if (variant.name == "remember") return Remember{std::move(fields[0])};
  if (variant.name == "forget") return Forget{};
  return Room{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

std::optional<Command> refuse(std::string& why, std::string text) {
  why = std::move(text);
  return std::nullopt;
}

bool is_hex_token(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

OsResult<nlohmann::json> read_token(std::string_view parent_origin, const std::filesystem::path& path) {
  // One byte more than the limit is asked for: a file of 16384 bytes passes, while a longer one
  // yields 16385 and is refused below instead of being cut unnoticed.
  auto bytes = read_file_prefix(path, TOKEN_FILE_LIMIT + 1);
  if (!bytes) {
    // No file is the normal state before a token is remembered, so it answers a null token, not an
    // error.
    if (bytes.error().kind == ErrorKind::not_found) return nlohmann::json{{"token", nullptr}};
    return std::move(bytes).error();
  }
  if (bytes->size() > TOKEN_FILE_LIMIT) return OsError::make(ErrorKind::invalid_data, "the token file is too long");
  auto plain = dpapi_crypt(*bytes, parent_origin, false);
  if (!plain) return std::move(plain).error();
  // Tested before the digits so that undecodable bytes report `other` and readable but malformed
  // text reports `invalid_data`.
  if (!is_valid_utf8(*plain)) return OsError::make(ErrorKind::other, "the token is not UTF-8");
  if (!is_hex_token(*plain)) return OsError::make(ErrorKind::invalid_data, "the token is not 64 hex digits");
  return nlohmann::json{{"token", *plain}};
}

// "{digest}.{uuid}.tmp", a token file on its way in (see remember_token).
bool is_token_temp_name(std::string_view name) {
  // Upper-case digits do not match, unlike in is_hex_token: token files are named by a lower-case
  // digest, and a match here marks a file as a leftover.
  auto stem = temp_name_stem(name, ".tmp");
  if (!stem || stem->size() != 64) return false;
  for (char c : *stem)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The token check, the encryption and the UUID come before the folder is touched, so a failure in
// one of them leaves the earlier token file as it was.
OsResult<nlohmann::json> remember_token(std::string_view parent_origin, const std::filesystem::path& path,
                                        const std::string& token) {
  if (!is_hex_token(token)) return OsError::make(ErrorKind::invalid_data, "the token is not 64 hex digits");
  auto blob = dpapi_crypt(token, parent_origin, true);
  if (!blob) return std::move(blob).error();
  auto uuid = try_new_uuid_v4();
  if (!uuid) return std::move(uuid).error();
  // What a kill during an earlier write left.
  remove_old_leftovers(path.parent_path(), is_token_temp_name);
  // "{digest}.dat" becomes "{digest}.{uuid}.tmp" in the same folder. The form must keep matching
  // is_token_temp_name, or leftovers would no longer be found.
  std::filesystem::path temp = path;
  temp.replace_extension("." + *uuid + ".tmp");
  if (auto written = atomic_write_file(path, temp, *blob); !written) return std::move(written).error();
  return nlohmann::json::object();
}

OsResult<nlohmann::json> forget_token(const std::filesystem::path& path) {
  // A file already gone counts as forgotten, so the command can be repeated after the save below
  // has failed.
  if (auto removed = remove_file(path); !removed && removed.error().kind != ErrorKind::not_found)
    return std::move(removed).error();
  LastRoom signed_out;
  signed_out.signed_out = true;
  if (auto saved = save_last_room(signed_out); !saved) return std::move(saved).error();
  return nlohmann::json::object();
}

OsResult<nlohmann::json> save_room(std::string_view parent_origin, const Room& command) {
  auto room = make_last_room(parent_origin, command.name, command.server, command.channel);
  if (!room) return OsError::make(ErrorKind::invalid_data, "the room is not valid");
  if (auto saved = save_last_room(*room); !saved) return std::move(saved).error();
  return nlohmann::json::object();
}

}  // namespace

// `why` is written only on a refusal. The object form walks `document.members`, where repeated
// names are still visible, not `value`.
std::optional<Command> deserialize_account_command(const JsonDocument& document, std::string& why) {
  const auto& value = document.value;
  if (document.is_object) {
    const JsonMember* type = nullptr;
    for (const auto& member : document.members) {
      // The loop runs on after a hit, since a second "type" may follow later.
      if (member.name != "type") continue;
      if (type != nullptr) return refuse(why, "duplicate field `type`");
      type = &member;
    }
    if (type == nullptr) return refuse(why, "missing field `type`");
    auto name = json_string(type->value);
    if (!name) return refuse(why, "`type` must be a string, " + std::string(VARIANTS));
    const Variant* variant = find_variant(*name);
    if (variant == nullptr) return refuse(why, "unknown variant `" + std::string(*name) + "`, " + std::string(VARIANTS));
    std::array<std::string, 3> fields;
    // Fields are sought in table order, whatever their order in the document:
    // {"type":"room","channel":"c"} is refused for the missing `name`.
    for (size_t i = 0; i < variant->field_count; ++i) {
      const JsonMember* field = nullptr;
      for (const auto& member : document.members) {
        if (member.name != variant->fields[i]) continue;
        if (field != nullptr) return refuse(why, "duplicate field `" + member.name + "`");
        field = &member;
      }
      if (field == nullptr) return refuse(why, "missing field `" + std::string(variant->fields[i]) + "`");
      auto text = json_string(field->value);
      if (!text) return refuse(why, "field `" + field->name + "` must be a string");
      fields[i] = std::string(*text);
    }
    return make_command(*variant, std::move(fields));
  }
  if (value.is_array()) {
    // The emptiness test has to come first, as value[0] needs an element.
    if (value.empty() || !value[0].is_string()) return refuse(why, std::string(VARIANTS));
    const Variant* variant = find_variant(value[0].get_ref<const std::string&>());
    if (variant == nullptr) return refuse(why, std::string(VARIANTS));
    // The name takes one element: "room" needs 3 + 1 = 4, "read" exactly 1. Extra elements are
    // refused here, while the object form skips extra members.
    if (value.size() != variant->field_count + 1) return refuse(why, std::string(variant->expected));
    std::array<std::string, 3> fields;
    for (size_t i = 0; i < variant->field_count; ++i) {
      auto text = json_string(value[i + 1]);
      if (!text) return refuse(why, std::string(variant->expected));
      fields[i] = std::string(*text);
    }
    return make_command(*variant, std::move(fields));
  }
  return refuse(why, "expected a command object, " + std::string(VARIANTS));
}

OsResult<nlohmann::json> run_account_command(std::string_view parent_origin, const std::filesystem::path& token_path,
                                             const Command& command) {
  if (std::holds_alternative<Read>(command)) return read_token(parent_origin, token_path);
  if (const auto* remember = std::get_if<Remember>(&command))
    return remember_token(parent_origin, token_path, remember->token);
  if (std::holds_alternative<Forget>(command)) return forget_token(token_path);
  // Room is the only alternative left; with a fifth one in Command, std::get would throw here
  // until it gets its own branch.
  return save_room(parent_origin, std::get<Room>(command));
}

}  // namespace vantro::account_link
