#pragma once

// Whether the keyboard focus is in a password field: the classic edit
// control test and UI Automation, asked on a worker thread of its own so
// that a slow automation provider costs the asker a bounded wait.

#include <chrono>
#include <cstdint>

#include "base/bounded_channel.hpp"

namespace vantro {

enum class PasswordVerdict : uint8_t { not_password = 0, password = 1, unknown = 2 };

inline constexpr std::chrono::milliseconds PASSWORD_QUERY_TIMEOUT{150};

// One question: where the worker puts its answer.
using UiaRequest = BoundedSender<PasswordVerdict>;
using UiaRequests = BoundedSender<UiaRequest>;

// How the worker answers; the system's by default.
struct PasswordCheck {
  virtual ~PasswordCheck() = default;
  // Worker thread: set up (COM, the automation object) before the first
  // question, and the verdict for the current focus.
  virtual void start() = 0;
  virtual PasswordVerdict focused_password_verdict() = 0;
};

// The system's check (Windows: the edit-control test and UI Automation;
// elsewhere nothing can tell, so every verdict is unknown).
std::unique_ptr<PasswordCheck> system_password_check();

// Starts the worker with `check` (the system's when null); dropping the
// returned end ends it. A thread that cannot start ends the program.
UiaRequests start_uia_worker(std::unique_ptr<PasswordCheck> check = nullptr);

// Asks and waits at most `wait`: unknown at once when the worker has not
// taken the previous question yet or has ended, and after the wait.
PasswordVerdict query_password_field(UiaRequests& requests, std::chrono::milliseconds wait);

}  // namespace vantro
