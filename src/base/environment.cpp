#include "base/environment.hpp"

#include "base/utf.hpp"

namespace vantro {

std::optional<std::filesystem::path> environment_path(const wchar_t* name) {
  auto value = environment_variable(name);
  if (!value) return std::nullopt;
  if constexpr (sizeof(wchar_t) == 2) {
    return std::filesystem::path(*value);
  } else {
    return std::filesystem::path(wide_to_utf8(*value));
  }
}

}  // namespace vantro
