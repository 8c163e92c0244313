#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/environment.hpp"
#include "base/utf.hpp"

namespace vantro {

// Sets LOCALAPPDATA (none unsets it) for the life of the object, then puts
// the old value back.
class ScopedLocalAppData {
 public:
  explicit ScopedLocalAppData(const std::optional<std::wstring>& value)
      : saved_(environment_variable(L"LOCALAPPDATA")) {
    set(value);
  }
  ~ScopedLocalAppData() { set(saved_); }
  ScopedLocalAppData(const ScopedLocalAppData&) = delete;
  ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

 private:
  static void set(const std::optional<std::wstring>& value) {
#ifdef _WIN32
    // The C runtime's copy and the process block both: the program reads
    // the latter, and an empty value through _wputenv_s would unset it.
    _wputenv_s(L"LOCALAPPDATA", value ? value->c_str() : L"");
    SetEnvironmentVariableW(L"LOCALAPPDATA", value ? value->c_str() : nullptr);
#else
    if (value)
      setenv("LOCALAPPDATA", wide_to_utf8(*value).c_str(), 1);
    else
      unsetenv("LOCALAPPDATA");
#endif
  }

  std::optional<std::wstring> saved_;
};

}  // namespace vantro
