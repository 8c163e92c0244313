#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantro {

enum class ErrorKind {
  not_found,
  permission_denied,
  already_exists,
  invalid_input,
  invalid_data,
  timed_out,
  interrupted,
  other,
};

// An operating-system error: its kind, the system's error code when there is
// one, and the message. text() is what reaches the user.
struct OsError {
  ErrorKind kind = ErrorKind::other;
  std::optional<int> code;
  std::string message;

  // The error for a system error code (GetLastError() on Windows, errno on
  // Linux), with the system's message for it.
  static OsError from_code(int code);
  // The error for the calling thread's last system error.
  static OsError last();
  // An error of the program's own, without a system code.
  static OsError make(ErrorKind kind, std::string message);

  // "{message} (os error {code})" for a system error, else the message.
  std::string text() const;
};

template <class T>
using OsResult = Result<T, OsError>;

// The system's message for an error code, trailing white space removed
// (empty when the system has none).
std::string system_error_message(int code);

// The kind the program gives a system error code.
ErrorKind error_kind_for_code(int code);

// The calling thread's last system error code.
int last_error_code();

}  // namespace vantro
