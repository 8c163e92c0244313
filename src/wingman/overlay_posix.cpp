#include "wingman/wingman_session.hpp"

namespace vantro {

// No windows here: sessions run without a bar.
std::unique_ptr<SessionOverlay> start_overlay(const DesktopRect&, OverlayState, SharedFlag) { return nullptr; }

}  // namespace vantro
