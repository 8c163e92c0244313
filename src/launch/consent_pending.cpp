// TEMPORARY: the consent prompt is not built yet; every question is answered
// No without a box. Deleted when the prompt lands.
#include "launch/consent.hpp"

namespace vantro {

bool ask_consent(std::string_view, std::string_view) { return false; }
bool ask_wingman_consent(std::string_view, std::string_view) { return false; }

}  // namespace vantro
