/*
 * Supplies the errno side of the error lookups: the last code, its strerror text, and a switch
 * that folds codes into kinds.
 */
#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"

namespace vantro {

std::string system_error_message(int code) {
  std::string text = std::strerror(code);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

ErrorKind error_kind_for_code(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::not_found;
    case EACCES:
    case EPERM:
      return ErrorKind::permission_denied;
    case EEXIST:
      return ErrorKind::already_exists;
    case EINVAL:
    case ENAMETOOLONG:
      return ErrorKind::invalid_input;
    case ETIMEDOUT:
      return ErrorKind::timed_out;
    case EINTR:
      return ErrorKind::interrupted;
    default:
      return ErrorKind::other;
  }
}

// errno is per thread and later library calls may change it, so read it straight after the
// failure.
int last_error_code() { return errno; }

}  // namespace vantro
