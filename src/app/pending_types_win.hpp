#pragma once

// TEMPORARY stand-ins for types that other modules own, so that UiState can
// hold every one of its fields today. Each is move-only like the real type.
// Whoever lands the real type deletes its stand-in here and includes the real
// header instead; main_window_win.cpp only uses the members named below.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "account_link/account_link.hpp"
#include "app/invite_layout.hpp"
#include "shortcuts/hot_key_event_link.hpp"
#include "launch/last_room.hpp"
#include "voice_keys/voice_keys.hpp"
#include "wingman/wingman.hpp"
#include "zero_metrics/zero_metrics.hpp"

namespace vantro {





}  // namespace vantro
