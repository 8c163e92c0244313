#include <string>

#include "base/environment.hpp"
#include "launch/instance.hpp"

namespace vantro {

std::string instance_id() {
  // The variable as the process sees it; Windows keeps it as UTF-16, so text
  // that is not valid Unicode is still seen as such here.
  const auto value = environment_variable(L"LOCALAPPDATA");
  if (!value) return instance_id_of_utf16({});
  return instance_id_of_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(value->data()), value->size()));
}

}  // namespace vantro
