#pragma once

// A machine for the sampler's tests: processes with their command lines and
// figures, a clock the test moves, and a GPU counter that formats its items
// as the counter library lays them out (items first, names behind them).

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zero_metrics/metrics_sampler.hpp"

namespace vantro::test {

struct FakeProcess {
  uint32_t pid = 0;
  uint32_t parent = 0;
  std::string exe = "msedge.exe";
  std::optional<std::string> command_line;
  std::optional<ProcessInfo> info;  // none: cannot be opened or has ended
};

struct GpuItem {
  std::u16string name;
  double value = 0;
  uint32_t status = 0;
};

inline ProcessInfo figures(uint64_t created, uint64_t cpu_time = 0, std::optional<uint64_t> ram = 1000,
                           std::optional<uint64_t> ram_private = 100) {
  return ProcessInfo{ram, ram_private, created, cpu_time};
}

class FakeMachine {
 public:
  static constexpr uint32_t OWN_PID = 7;

  // The whole state; lock `mutex` when the server thread may be sampling.
  std::mutex mutex;
  std::vector<FakeProcess> processes;
  bool snapshot_fails = false;
  uint32_t processors = 4;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  bool real_clock = false;
  std::optional<std::string> profile;
  // The own process; none leaves it out of every sample.
  std::optional<ProcessInfo> own;
  // How long the next sample takes (its own-process query blocks that long).
  std::chrono::milliseconds next_sample_delay{0};

  uint32_t open_status = 0;
  uint32_t add_status = 0;
  uint32_t collect_status = 0;
  std::optional<uint32_t> size_call_status;  // none: PDH_MORE_DATA
  std::vector<GpuItem> gpu_items;

  // What the sampler did.
  int snapshots = 0;
  int command_line_reads = 0;
  int processor_reads = 0;
  int queries_opened = 0;
  int queries_closed = 0;
  int collections = 0;

  FakeProcess& add(FakeProcess process) {
    processes.push_back(std::move(process));
    return processes.back();
  }
  FakeProcess* find(uint32_t pid) {
    for (auto& process : processes)
      if (process.pid == pid) return &process;
    return nullptr;
  }
  void advance(std::chrono::milliseconds step) { now += step; }

  std::shared_ptr<const MetricsSystem> system() {
    auto made = std::make_shared<MetricsSystem>();
    made->snapshot = [this]() -> std::optional<std::vector<ProcessEntry>> {
      std::lock_guard lock(mutex);
      ++snapshots;
      if (snapshot_fails) return std::nullopt;
      std::vector<ProcessEntry> entries;
      for (const auto& process : processes) entries.push_back({process.pid, process.parent, process.exe});
      return entries;
    };
    made->process_info = [this](uint32_t pid) -> std::optional<ProcessInfo> {
      std::unique_lock lock(mutex);
      if (pid == OWN_PID) {
        auto delay = std::exchange(next_sample_delay, std::chrono::milliseconds(0));
        lock.unlock();
        std::this_thread::sleep_for(delay);
        lock.lock();
        return own;
      }
      auto* process = find(pid);
      return process ? process->info : std::nullopt;
    };
    made->command_line = [this](uint32_t pid) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      ++command_line_reads;
      auto* process = find(pid);
      return process ? process->command_line : std::nullopt;
    };
    made->processor_count = [this] {
      std::lock_guard lock(mutex);
      ++processor_reads;
      return processors;
    };
    made->now = [this] {
      std::lock_guard lock(mutex);
      return real_clock ? std::chrono::steady_clock::now() : now;
    };
    made->profile_dir = [this] {
      std::lock_guard lock(mutex);
      return profile;
    };
    made->own_pid = OWN_PID;
    made->open_query = [this](void** query) {
      std::lock_guard lock(mutex);
      ++queries_opened;
      *query = &query_token_;
      return open_status;
    };
    made->add_counter = [this](void*, void** counter) {
      std::lock_guard lock(mutex);
      *counter = &counter_token_;
      return add_status;
    };
    made->collect = [this](void*) {
      std::lock_guard lock(mutex);
      ++collections;
      return collect_status;
    };
    made->formatted_array = [this](void*, uint32_t* size, uint32_t* count, void* buffer) {
      std::lock_guard lock(mutex);
      return format(size, count, buffer);
    };
    made->close_query = [this](void*) {
      std::lock_guard lock(mutex);
      ++queries_closed;
    };
    return made;
  }

  // The system of a machine that lives as long as the system does (for a
  // server thread that may sample after the test has let go).
  static std::shared_ptr<const MetricsSystem> shared_system(std::shared_ptr<FakeMachine> machine) {
    auto system = machine->system();
    const MetricsSystem* raw = system.get();
    return std::shared_ptr<const MetricsSystem>(raw, [system, machine](const MetricsSystem*) {});
  }

 private:
  uint32_t format(uint32_t* size, uint32_t* count, void* buffer) {
    size_t needed = gpu_items.size() * COUNTER_ITEM_SIZE;
    for (const auto& item : gpu_items) needed += (item.name.size() + 1) * sizeof(char16_t);
    if (buffer == nullptr) {
      *size = static_cast<uint32_t>(needed);
      *count = static_cast<uint32_t>(gpu_items.size());
      return size_call_status.value_or(PDH_MORE_DATA_STATUS);
    }
    if (*size < needed) return PDH_MORE_DATA_STATUS;
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t names = gpu_items.size() * COUNTER_ITEM_SIZE;
    for (size_t i = 0; i < gpu_items.size(); ++i) {
      unsigned char* item = bytes + i * COUNTER_ITEM_SIZE;
      const auto name = reinterpret_cast<uintptr_t>(bytes + names);
      std::memcpy(item, &name, sizeof name);
      std::memcpy(item + 8, &gpu_items[i].status, sizeof gpu_items[i].status);
      std::memcpy(item + 16, &gpu_items[i].value, sizeof gpu_items[i].value);
      const auto& text = gpu_items[i].name;
      std::memcpy(bytes + names, text.data(), text.size() * sizeof(char16_t));
      names += text.size() * sizeof(char16_t);
      std::memset(bytes + names, 0, sizeof(char16_t));
      names += sizeof(char16_t);
    }
    *count = static_cast<uint32_t>(gpu_items.size());
    return 0;
  }

  int query_token_ = 0;
  int counter_token_ = 0;
};

}  // namespace vantro::test
