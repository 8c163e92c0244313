// No message box off Windows: every question is answered No, as a box that
// could not shut out the keyboard would be.
#include "launch/consent.hpp"

namespace vantro {

bool show_yes_no(std::string_view, std::string_view, ConsentIcon) { return false; }

}  // namespace vantro
