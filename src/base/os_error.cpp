/*
 * Builds errors from system codes, using the platform's lookups, or from the program's own
 * messages; a missing code tells text() to add no number.
 */
#include "base/os_error.hpp"

namespace vantro {

OsError OsError::from_code(int code) {
  return OsError{error_kind_for_code(code), code, system_error_message(code)};
}

OsError OsError::last() { return from_code(last_error_code()); }

OsError OsError::make(ErrorKind kind, std::string message) {
  return OsError{kind, std::nullopt, std::move(message)};
}

std::string OsError::text() const {
  if (!code) return message;
  return message + " (os error " + std::to_string(*code) + ")";
}

}  // namespace vantro
