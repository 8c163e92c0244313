#pragma once

// The key-binding endpoint: the page reads, sets and restores the program's
// bindings; the UI thread does the work and answers through a one-shot.

#include <chrono>
#include <optional>
#include <string>

#include "shortcuts/key_command.hpp"
#include "net/loopback_server.hpp"
#include "base/json_strict.hpp"

namespace vantro {

inline constexpr std::chrono::seconds KEY_REPLY_TIMEOUT{5};

// {"op": "read" | "restore", …any other members} or {"op": "set", "action":
// text, "key": 0..65535, "modifiers": 0..4294967295} with nothing else; the
// array forms ["read"], ["restore"], ["set", action, key, modifiers].
std::optional<KeyCommand> deserialize_key_command(const JsonDocument& document, std::string& why);

// POST ".../keys": the command, the Origin `local_origin`, then the trip to
// the UI thread: 200 with the snapshot, 422 {"error"} for a refusal, 503
// when nobody answers within KEY_REPLY_TIMEOUT (or the UI side is missing or
// drops the request). `timeout` is for tests.
Handler account_keys_handler(std::string local_origin, std::chrono::milliseconds timeout = KEY_REPLY_TIMEOUT);

}  // namespace vantro
