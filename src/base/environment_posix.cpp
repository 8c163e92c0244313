/*
 * Looks up environment variables through getenv, converting the name to UTF-8 and the value back
 * to wide text.
 */
#include <cstdlib>

#include "base/environment.hpp"
#include "base/utf.hpp"

namespace vantro {

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  const char* value = std::getenv(wide_to_utf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  return utf8_to_wide(value);
}

}  // namespace vantro
