#include <windows.h>

#include <string>

#include "instance.hpp"

namespace vantro {

std::string instance_id() {
  // The variable as the process sees it; Windows keeps it as UTF-16.
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      return instance_id_of_utf16({});  // unset, or set to the empty text
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);
  }
  return instance_id_of_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
}

}  // namespace vantro
