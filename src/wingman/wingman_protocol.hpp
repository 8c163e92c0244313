#pragma once

// The control socket's wire format: the page's commands, one JSON value per
// text frame, and the program's state frames.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"

namespace vantro {

namespace wingman {

struct Request {
  std::optional<uint8_t> minutes;
  std::optional<std::string> helper;
  bool operator==(const Request&) const = default;
};
struct Pulse {
  bool operator==(const Pulse&) const = default;
};
struct Move {
  uint16_t x = 0;
  uint16_t y = 0;
  bool operator==(const Move&) const = default;
};
struct Button {
  uint8_t button = 0;
  bool down = false;
  bool operator==(const Button&) const = default;
};
struct Wheel {
  int16_t delta = 0;
  bool operator==(const Wheel&) const = default;
};
struct Key {
  uint16_t key = 0;
  bool down = false;
  bool operator==(const Key&) const = default;
};
struct Release {
  bool operator==(const Release&) const = default;
};

}  // namespace wingman

// One command from the page; the alternatives in wire order.
using Command = std::variant<wingman::Request, wingman::Pulse, wingman::Move, wingman::Button,
                             wingman::Wheel, wingman::Key, wingman::Release>;

// Why a frame was refused; for diagnostics only, never sent or shown.
struct CommandParseError {
  std::string description;
};

// Reads one frame's text: an object with a "type" member, or an array whose
// first element is the type. Range rules beyond the field types belong to
// the session and the injector.
Result<Command, CommandParseError> parse_wingman_command(std::string_view text);

// The state frames, byte for byte.
inline constexpr std::string_view STATE_ACTIVE = R"({"state":"active"})";
inline constexpr std::string_view STATE_DENIED = R"({"state":"denied"})";
inline constexpr std::string_view STATE_OFFSCREEN = R"({"state":"offscreen"})";
inline constexpr std::string_view STATE_PASSWORD = R"({"state":"password"})";

// The room helper's name made fit for the prompt and the bar.
inline constexpr std::string_view DEFAULT_HELPER_NAME = "The helper you selected";
// Keeps letters, digits, space, "-", "." and "_", at most 32 of them.
std::string filter_helper_name(std::string_view helper);
// The filtered name trimmed of white space, or DEFAULT_HELPER_NAME.
std::string helper_display_name(const std::optional<std::string>& helper);

}  // namespace vantro
