#include "zero_metrics/zero_metrics.hpp"

namespace vantro {

std::pair<ZeroMetricsHandle, BrowserReader> make_browser_slot() {
  auto [link, reader] = make_event_slot<BrowserValue>(std::nullopt);
  return {ZeroMetricsHandle(std::move(link)), std::move(reader)};
}

std::optional<ZeroMetricsHandle> start_zero_metrics(LaunchUrl&) { return std::nullopt; }

}  // namespace vantro
