#pragma once

// The browser process sampler: finds the web app's browser main process,
// walks its tree of descendants and measures CPU, memory and GPU use of the
// tree plus this program's own process. Every system call goes through
// MetricsSystem, so the logic runs natively on a fake system in tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zero_metrics/browser.hpp"
#include "zero_metrics/process_info.hpp"

namespace vantro {

// One sample of the browser's process tree (and this program).
struct MetricsSnapshot {
  std::optional<double> cpu;    // percent of all active processors, 0 to 100
  std::optional<uint64_t> ram;  // bytes
  bool ram_private = false;     // ram sums private working sets
  std::optional<double> gpu;    // the busiest GPU engine, percent, 0 to 100
  uint64_t browser_count = 0;   // measured browser processes, this program not counted
};

// One entry of a process snapshot; the executable name as UTF-8.
struct ProcessEntry {
  uint32_t pid = 0;
  uint32_t parent = 0;
  std::string exe;
};

// The performance-counter status that asks for a larger buffer.
inline constexpr uint32_t PDH_MORE_DATA_STATUS = 0x800007D2u;
// One formatted counter item on 64-bit Windows: name pointer, status (and
// padding), double value.
inline constexpr size_t COUNTER_ITEM_SIZE = 24;
inline constexpr size_t COMMAND_LINE_BUFFER_SIZE = 65536;

// What the sampler asks of the system. Every call blocks; all run on the
// zero server's thread. Statuses are the performance-counter ones (0 is
// success).
struct MetricsSystem {
  // The processes in snapshot order; none when no snapshot can be taken.
  std::function<std::optional<std::vector<ProcessEntry>>()> snapshot;
  std::function<std::optional<ProcessInfo>(uint32_t pid)> process_info;
  // The process's command line as UTF-8 (unpaired surrogates as U+FFFD);
  // none when it cannot be opened or read.
  std::function<std::optional<std::string>(uint32_t pid)> command_line;
  // Active processors over all processor groups (0 when unknown).
  std::function<uint32_t()> processor_count;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The lower-cased browser profile folder; none while unset.
  std::function<std::optional<std::string>()> profile_dir;
  uint32_t own_pid = 0;

  // The GPU engine counter: open a query, add the counter to it, collect,
  // read the formatted array (buffer size and item count in and out, as
  // the counter library does), close the query.
  std::function<uint32_t(void** query)> open_query;
  std::function<uint32_t(void* query, void** counter)> add_counter;
  std::function<uint32_t(void* query)> collect;
  std::function<uint32_t(void* counter, uint32_t* size, uint32_t* count, void* buffer)> formatted_array;
  std::function<void(void* query)> close_query;
};

// The system of this machine: Win32 on Windows; on Linux only the own
// process is measured (no snapshot, no counters).
std::shared_ptr<const MetricsSystem> system_metrics();

enum class GpuState { untried, open, failed };

// The sampler of one zero socket: what one sample leaves for the next.
// Its destruction closes an open GPU query.
struct MetricsSampler {
  explicit MetricsSampler(std::shared_ptr<const MetricsSystem> system) : system(std::move(system)) {}
  MetricsSampler(const MetricsSampler&) = delete;
  MetricsSampler& operator=(const MetricsSampler&) = delete;
  ~MetricsSampler();

  std::shared_ptr<const MetricsSystem> system;
  std::optional<Browser> cached_main;  // what the last search found
  GpuState gpu = GpuState::untried;
  void* gpu_query = nullptr;
  void* gpu_counter = nullptr;
  std::optional<std::chrono::steady_clock::time_point> last_sample;
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> last_cpu;  // pid -> (created, cpu_time)
};

// One sample; `target` is the browser the launcher published, if any.
// Never fails: what cannot be measured comes out as none.
MetricsSnapshot sample_metrics(MetricsSampler& sampler, const std::optional<Browser>& target);

// The main process among the snapshot's entries: an Edge or Chrome process
// that is not a browser child and runs on `profile`; the earliest created
// wins, the first seen on a tie.
std::optional<Browser> find_browser_main(const MetricsSystem& system, const std::vector<ProcessEntry>& entries,
                                         std::string_view profile);

// Whether a lower-cased command line names `profile` after one of its
// "--user-data-dir=" switches.
bool names_profile(std::string_view command_line, std::string_view profile);

// The GPU use from a formatted counter array: `buffer` holds `allocated`
// items (names stored behind them in the same buffer), `count` were filled.
// None when no item carries a usable "pid_" name.
std::optional<double> gpu_from_counter_array(const void* buffer, size_t allocated, uint32_t count,
                                             const std::map<uint32_t, ProcessInfo>& measured);

// The text of the counted string at the start of a command-line buffer, as
// UTF-8; none when it does not lie wholly inside the buffer.
std::optional<std::string> command_line_from_buffer(const void* buffer, size_t size);

// The wire form: {"cpu":…,"ram":…,"ram_private":…,"gpu":…,"browser_count":…}.
// False when the text could not be written.
bool serialize_metrics_snapshot(const MetricsSnapshot& snapshot, std::string& out);

}  // namespace vantro
