#pragma once

// The account commands of the frame: read, remember and forget the sign-in
// token remembered for the web app's origin, and save the room.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"
#include "base/os_error.hpp"

namespace vantro::account_link {

struct Read {
  bool operator==(const Read&) const = default;
};
struct Remember {
  std::string token;
  bool operator==(const Remember&) const = default;
};
struct Forget {
  bool operator==(const Forget&) const = default;
};
struct Room {
  std::string name;
  std::string server;
  std::string channel;
  bool operator==(const Room&) const = default;
};
using Command = std::variant<Read, Remember, Forget, Room>;

// The largest token file that is read.
inline constexpr size_t TOKEN_FILE_LIMIT = 16384;

// Reads a command: an object whose "type" (once, anywhere) names the
// variant and whose other members hold its string fields, each once; members
// that are no field are skipped whole, repeats included. Also the array form
// ["remember", token], ["room", name, server, channel], ["read"], ["forget"].
// None, with the reason in `why`, for anything else.
std::optional<Command> deserialize_account_command(const JsonDocument& document, std::string& why);

// Runs a command against the token file of `parent_origin`; the JSON value
// of the reply or the error. Blocking.
OsResult<nlohmann::json> run_account_command(std::string_view parent_origin,
                                             const std::filesystem::path& token_path, const Command& command);

}  // namespace vantro::account_link
