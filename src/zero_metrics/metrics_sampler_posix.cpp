/*
 * Fills the table of functions through which a sampler reaches the system, with real calls for
 * process figures, processor count and clock, and fixed refusals for the rest.
 */
#include <unistd.h>

#include "zero_metrics/browser_profile.hpp"
#include "zero_metrics/metrics_sampler.hpp"

namespace vantro {

// Linux has no browser to find here: no snapshot and no GPU counter, so a
// sample measures this process alone.
std::shared_ptr<const MetricsSystem> system_metrics() {
  // Built once, on the first call; C++ guards the initialisation, so callers on several threads
  // share one constant table.
  static const auto system = [] {
    auto made = std::make_shared<MetricsSystem>();
    made->snapshot = [] { return std::optional<std::vector<ProcessEntry>>(); };
    made->process_info = [](uint32_t pid) { return process_info(pid); };
    made->command_line = [](uint32_t) { return std::optional<std::string>(); };
    made->processor_count = [] {
      const long online = sysconf(_SC_NPROCESSORS_ONLN);
      // sysconf gives -1 on failure, which a plain cast would turn into 4294967295 processors; 0
      // stands for that case.
      return online > 0 ? static_cast<uint32_t>(online) : 0u;
    };
    made->now = [] { return std::chrono::steady_clock::now(); };
    made->profile_dir = browser_profile_dir;
    made->own_pid = current_process_id();
    // PDH's success status is 0, so the 1 here and below reports a failure.
    made->open_query = [](void**) { return uint32_t{1}; };
    made->add_counter = [](void*, void**) { return uint32_t{1}; };
    made->collect = [](void*) { return uint32_t{1}; };
    made->formatted_array = [](void*, uint32_t*, uint32_t*, void*) { return uint32_t{1}; };
    made->close_query = [](void*) {};
    return std::shared_ptr<const MetricsSystem>(std::move(made));
  }();
  return system;
}

}  // namespace vantro
