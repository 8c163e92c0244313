#pragma once

#include <string_view>

namespace vantro {

// The bytes of a file built into the program from assets/ (empty when there
// is no such file). The data lives for the whole run.
std::string_view asset(std::string_view name);

}  // namespace vantro
