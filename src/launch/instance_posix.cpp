/*
 * Feeds the LOCALAPPDATA environment value to instance_id_of_utf8, an unset variable counting as
 * empty text.
 */
#include <cstdlib>

#include "launch/instance.hpp"

namespace vantro {

std::string instance_id() {
  const char* value = std::getenv("LOCALAPPDATA");
  return instance_id_of_utf8(value == nullptr ? std::string_view() : std::string_view(value));
}

}  // namespace vantro
