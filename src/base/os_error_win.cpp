/*
 * Supplies the Windows side of the error lookups: the thread's last error, its system text as
 * UTF-8, and a switch that folds Win32 and Winsock codes into kinds.
 */
#include <windows.h>

#include "base/os_error.hpp"
#include "base/utf.hpp"

namespace vantro {

std::string system_error_message(int code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own allocation, hence the cast of
  // &buffer; LocalFree must release it. IGNORE_INSERTS leaves sequences such as %1 in place, since
  // no arguments are passed.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text = wide_to_utf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  // System messages usually end in a line break, which would split the message from the code that
  // OsError::text() appends.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

ErrorKind error_kind_for_code(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_ENVVAR_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_PROC_NOT_FOUND:
      return ErrorKind::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::permission_denied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return ErrorKind::already_exists;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return ErrorKind::invalid_input;
    case ERROR_INVALID_DATA:
    case ERROR_INVALID_PASSWORD:
      return ErrorKind::invalid_data;
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case WSAETIMEDOUT:
      return ErrorKind::timed_out;
    case ERROR_OPERATION_ABORTED:
    case WSAEINTR:
      return ErrorKind::interrupted;
    default:
      return ErrorKind::other;
  }
}

// Later API calls on this thread may overwrite the value, so read it straight after the failure.
int last_error_code() { return static_cast<int>(GetLastError()); }

}  // namespace vantro
