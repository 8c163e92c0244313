#include "wingman/wingman.hpp"

namespace vantro {

std::optional<WingmanServer> start_wingman_server(LaunchUrl&) { return std::nullopt; }

}  // namespace vantro
