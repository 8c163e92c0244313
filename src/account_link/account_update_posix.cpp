#include "account_link/account_update.hpp"

namespace vantro {

// No file manager to show here.
void show_in_explorer(const std::filesystem::path&) {}

}  // namespace vantro
