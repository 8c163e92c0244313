/*
 * Turns process records and performance counters into one snapshot of CPU, memory and GPU use.
 * sample_metrics settles on the browser's main process, gathers its descendants, adds this program
 * and derives all three figures from that one map. MetricsSampler carries the cached main process,
 * the GPU query and the previous CPU times from call to call, so calls on one sampler must not
 * overlap. The two buffer parsers copy fields out of raw bytes and check a text's address against
 * the buffer before reading it.
 */
#include "zero_metrics/metrics_sampler.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "base/utf.hpp"
#include "url/unicode.hpp"

namespace vantro {
namespace {

constexpr std::string_view CHILD_MARK = "--type=";
constexpr std::string_view PROFILE_SWITCH = "--user-data-dir=";
constexpr double TICKS_PER_SECOND = 10'000'000.0;
constexpr double UPPER_CLAMP = 100.0;

bool is_browser_exe(const std::string& exe) {
  const std::string name = to_lower_full(std::string_view(exe));
  return name == "msedge.exe" || name == "chrome.exe";
}

// The process still runs and is the one the record names.
bool is_alive(const MetricsSystem& system, const Browser& browser) {
  auto info = system.process_info(browser.pid);
  return info && info->created == browser.created;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Subtracting from the maximum keeps the test itself from overflowing.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// UTF-16 units read from unaligned bytes.
std::u16string units_at(const unsigned char* bytes, size_t count) {
  std::u16string text(count, u'\0');
  if (count > 0) std::memcpy(text.data(), bytes, count * sizeof(char16_t));
  return text;
}

// "+7", "42": at least one digit, one optional leading "+", no overflow.
std::optional<uint32_t> parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The pid's whole tree: the main process and everything below it in the
// snapshot, by recorded parent. A pid seen twice is walked once.
std::vector<uint32_t> process_tree(const std::vector<ProcessEntry>& entries, uint32_t main) {
  std::map<uint32_t, std::vector<uint32_t>> children;
  for (const auto& entry : entries) children[entry.parent].push_back(entry.pid);
  // Starting with the root in the set stops parent loops: if 5 and 8 name each other as parent, a
  // walk from 5 gives 5, 8 and ends.
  std::set<uint32_t> visited{main};
  std::vector<uint32_t> order{main};
  std::vector<uint32_t> stack{main};
  while (!stack.empty()) {
    const uint32_t pid = stack.back();
    stack.pop_back();
    auto found = children.find(pid);
    if (found == children.end()) continue;
    auto list = std::move(found->second);
    children.erase(found);
    for (uint32_t child : list) {
      if (visited.insert(child).second) {
        order.push_back(child);
        stack.push_back(child);
      }
    }
  }
  return order;
}

// The query is opened on the first call only. A failure there is final for this sampler, while a
// failed collect or read gives none once and leaves the query open for the next sample.
std::optional<double> sample_gpu(MetricsSampler& sampler, const std::map<uint32_t, ProcessInfo>& measured) {
  const MetricsSystem& system = *sampler.system;
  if (sampler.gpu == GpuState::untried) {
    void* query = nullptr;
    void* counter = nullptr;
    if (system.open_query(&query) != 0) {
      sampler.gpu = GpuState::failed;
    } else if (system.add_counter(query, &counter) != 0) {
      // Closed here because the destructor closes a query only in the open state.
      system.close_query(query);
      sampler.gpu = GpuState::failed;
    } else {
      sampler.gpu = GpuState::open;
      sampler.gpu_query = query;
      sampler.gpu_counter = counter;
    }
  }
  if (sampler.gpu != GpuState::open) return std::nullopt;
  if (system.collect(sampler.gpu_query) != 0) return std::nullopt;
  uint32_t size = 0;
  uint32_t count = 0;
  // The call without a buffer only asks for the size, so "more data" is the expected answer and
  // even plain success means there is nothing to read.
  if (system.formatted_array(sampler.gpu_counter, &size, &count, nullptr) != PDH_MORE_DATA_STATUS || size == 0)
    return std::nullopt;
  // Rounded up to whole items: a size of 100 bytes becomes 5 items, which is 120 bytes or 15
  // words. The size passed to the second call is this rounded one.
  const size_t items = size / COUNTER_ITEM_SIZE + (size % COUNTER_ITEM_SIZE != 0 ? 1 : 0);
  // Whole 8-byte words keep the items' pointers and doubles aligned.
  std::vector<uint64_t> buffer(items * COUNTER_ITEM_SIZE / sizeof(uint64_t), 0);
  size = static_cast<uint32_t>(items * COUNTER_ITEM_SIZE);
  if (system.formatted_array(sampler.gpu_counter, &size, &count, buffer.data()) != 0) return std::nullopt;
  return gpu_from_counter_array(buffer.data(), items, count, measured);
}

// Shortest text that reads back as the same double; whole values keep a
// ".0" so they read as floats.
void append_double(std::string& out, double value) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) {
    out.append("null");
    return;
  }
  std::string_view written(text, static_cast<size_t>(end - text));
  out.append(written);
  // 12 is written as "12" and becomes "12.0", while "1e-07" already reads as a float and stays.
  if (written.find_first_of(".eE") == std::string_view::npos) out.append(".0");
}

}  // namespace

MetricsSampler::~MetricsSampler() {
  if (gpu == GpuState::open && system) system->close_query(gpu_query);
}

// Each switch's text runs to the next switch or the end of the line, and the profile must end at a
// boundary. For the profile c:\data, c:\data\x matches but c:\data2 does not.
bool names_profile(std::string_view command_line, std::string_view profile) {
  size_t at = command_line.find(PROFILE_SWITCH);
  while (at != std::string_view::npos) {
    const size_t start = at + PROFILE_SWITCH.size();
    const size_t next = command_line.find(PROFILE_SWITCH, start);
    std::string_view piece = command_line.substr(start, next == std::string_view::npos ? std::string_view::npos
                                                                                        : next - start);
    if (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
    if (piece.starts_with(profile)) {
      if (piece.size() == profile.size()) return true;
      const char after = piece[profile.size()];
      if (after == '\\' || after == ' ' || after == '"') return true;
    }
    at = next;
  }
  return false;
}

std::optional<Browser> find_browser_main(const MetricsSystem& system, const std::vector<ProcessEntry>& entries,
                                         std::string_view profile) {
  std::optional<Browser> best;
  for (const auto& entry : entries) {
    // The name test comes first, so command lines are fetched only for Edge and Chrome processes.
    if (!is_browser_exe(entry.exe)) continue;
    auto command = system.command_line(entry.pid);
    if (!command) continue;
    const std::string lower = to_lower_full(std::string_view(*command));
    if (lower.find(CHILD_MARK) != std::string::npos) continue;
    if (!names_profile(lower, profile)) continue;
    auto info = system.process_info(entry.pid);
    if (!info) continue;
    if (!best || info->created < best->created) best = Browser{entry.pid, info->created};
  }
  return best;
}

// Adds up each engine over the measured processes and returns the highest sum, not the total. If
// pids 10 and 11 use one engine at 30 and 25 and another engine stands at 40, the result is 55.
std::optional<double> gpu_from_counter_array(const void* buffer, size_t allocated, uint32_t count,
                                             const std::map<uint32_t, ProcessInfo>& measured) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const size_t total = allocated * COUNTER_ITEM_SIZE;
  const auto begin = reinterpret_cast<uintptr_t>(bytes);
  const auto end = begin + total;
  bool seen = false;
  std::map<std::string, double> engines;
  // Bounded by both numbers, so a count larger than the buffer cannot lead the loop past its end.
  for (size_t i = 0; i < std::min<size_t>(count, allocated); ++i) {
    const unsigned char* item = bytes + i * COUNTER_ITEM_SIZE;
    uintptr_t name = 0;
    uint32_t status = 0;
    double value = 0;
    std::memcpy(&name, item, sizeof name);
    std::memcpy(&status, item + 8, sizeof status);
    std::memcpy(&value, item + 16, sizeof value);
    if (status != 0 && status != 1) continue;
    // The name is an address inside this same buffer. An item pointing elsewhere is skipped before
    // anything is read through it.
    if (name < begin || name >= end) continue;
    const unsigned char* text = bytes + (name - begin);
    // Limits the text to what is left of the buffer, so a name without a terminator ends there.
    const size_t room = (end - name) / sizeof(char16_t);
    std::u16string units = units_at(text, room);
    if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
    const std::string decoded = utf16_to_utf8(units);

    std::string_view rest(decoded);
    if (!rest.starts_with("pid_")) continue;
    rest.remove_prefix(4);
    const size_t split = rest.find('_');
    if (split == std::string_view::npos) continue;
    auto pid = parse_pid(rest.substr(0, split));
    if (!pid) continue;
    // Set before the pid is looked up: counters that belong only to other processes give 0, not
    // none.
    seen = true;
    // A NaN or infinity would spoil the whole engine's sum, and a negative value would hide the
    // load of other processes.
    if (measured.count(*pid) != 0 && std::isfinite(value))
      engines[std::string(rest.substr(split + 1))] += std::max(value, 0.0);
  }
  if (!seen) return std::nullopt;
  double busiest = 0;
  for (const auto& [key, sum] : engines) busiest = std::max(busiest, sum);
  return std::min(busiest, UPPER_CLAMP);
}

std::optional<std::string> command_line_from_buffer(const void* buffer, size_t size) {
  // UNICODE_STRING on 64-bit Windows: Length and MaximumLength (bytes,
  // 16 bits each), padding, then the pointer to the text.
  constexpr size_t HEADER = 16;
  if (size < HEADER) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  uint16_t length = 0;
  uintptr_t text = 0;
  std::memcpy(&length, bytes, sizeof length);
  std::memcpy(&text, bytes + 8, sizeof text);
  const auto begin = reinterpret_cast<uintptr_t>(bytes);
  // An odd byte length loses its last byte, so 7 becomes 6, or three units.
  const size_t whole = length / sizeof(char16_t) * sizeof(char16_t);
  // The order matters, as the first two tests keep the unsigned subtractions from wrapping. With
  // 64 bytes and the text at offset 60, only 4 remain and a 6-byte text is refused.
  if (text < begin || text - begin > size || size - (text - begin) < whole) return std::nullopt;
  return utf16_to_utf8(units_at(bytes + (text - begin), whole / sizeof(char16_t)));
}

MetricsSnapshot sample_metrics(MetricsSampler& sampler, const std::optional<Browser>& target) {
  const MetricsSystem& system = *sampler.system;
  const auto now = system.now();
  const uint32_t own = system.own_pid;
  std::map<uint32_t, ProcessInfo> measured;

  std::optional<Browser> main;
  // A live published browser wins over the cached one, and the costly search runs only when
  // neither is alive.
  if (target && is_alive(system, *target)) {
    main = target;
  } else if (sampler.cached_main && is_alive(system, *sampler.cached_main)) {
    main = sampler.cached_main;
  } else {
    auto profile = system.profile_dir();
    auto entries = profile ? system.snapshot() : std::nullopt;
    // A search without a result also clears the cache, so the next sample without a live target
    // searches again.
    sampler.cached_main = entries ? find_browser_main(system, *entries, *profile) : std::nullopt;
    main = sampler.cached_main;
  }

  if (main) {
    auto entries = system.snapshot();
    // Without a snapshot the main process is still measured, only without its descendants.
    const std::vector<uint32_t> tree = entries ? process_tree(*entries, main->pid) : std::vector<uint32_t>{main->pid};
    for (uint32_t pid : tree) {
      auto info = system.process_info(pid);
      // A pid reused by a process older than the browser is not its child.
      if (info && info->created >= main->created) measured.emplace(pid, *info);
    }
  }
  MetricsSnapshot snapshot;
  // Taken before this program joins the map.
  snapshot.browser_count = measured.size();
  if (auto info = system.process_info(own)) measured[own] = *info;

  // CPU since the previous sample of this sampler.
  const auto previous = sampler.last_sample;
  sampler.last_sample = now;
  if (previous) {
    // A clock that has not moved gives 0, which leaves the CPU figure at none instead of dividing
    // by zero.
    const double elapsed = now > *previous ? std::chrono::duration<double>(now - *previous).count() : 0.0;
    uint32_t processors = system.processor_count();
    if (processors == 0) processors = 1;
    uint64_t delta = 0;
    for (const auto& [pid, info] : measured) {
      auto before = sampler.last_cpu.find(pid);
      // A process that is new, or whose pid was reused, has no earlier reading to subtract. It
      // counts from the next sample on.
      if (before == sampler.last_cpu.end() || before->second.first != info.created) continue;
      if (info.cpu_time > before->second.second) delta = saturating_add(delta, info.cpu_time - before->second.second);
    }
    if (!measured.empty() && elapsed > 0) {
      // With 4 processors, 2 seconds and 20,000,000 ticks of added CPU time, this is 100 * 2 / (4
      // * 2) = 25 percent.
      const double busy = 100.0 * static_cast<double>(delta) / (processors * elapsed * TICKS_PER_SECOND);
      snapshot.cpu = std::min(busy, UPPER_CLAMP);
    }
  }
  // Rebuilt from this sample alone, so ended processes drop out.
  sampler.last_cpu.clear();
  for (const auto& [pid, info] : measured) sampler.last_cpu.emplace(pid, std::make_pair(info.created, info.cpu_time));

  // Memory: private working sets when every process has one, else working
  // sets when every process has one.
  if (!measured.empty()) {
    const bool all_private = std::all_of(measured.begin(), measured.end(),
                                         [](const auto& item) { return item.second.ram_private.has_value(); });
    const bool all_ram =
        std::all_of(measured.begin(), measured.end(), [](const auto& item) { return item.second.ram.has_value(); });
    // If neither kind is complete, ram stays none, as a partial sum would look like a real drop in
    // use.
    if (all_private || all_ram) {
      uint64_t sum = 0;
      for (const auto& [pid, info] : measured) sum = saturating_add(sum, all_private ? *info.ram_private : *info.ram);
      snapshot.ram = sum;
      snapshot.ram_private = all_private;
    }
  }

  // The map includes this program by now, so its own GPU use counts too.
  snapshot.gpu = sample_gpu(sampler, measured);
  return snapshot;
}

// On false, the text may be cut off partway and must not be used.
bool serialize_metrics_snapshot(const MetricsSnapshot& snapshot, std::string& out) {
  try {
    out.clear();
    out.reserve(128);
    auto append_float = [&out](const std::optional<double>& value) {
      // JSON has no NaN or infinity, so these become null like a missing value.
      if (value && std::isfinite(*value))
        append_double(out, *value);
      else
        out.append("null");
    };
    out.append("{\"cpu\":");
    append_float(snapshot.cpu);
    out.append(",\"ram\":");
    out.append(snapshot.ram ? std::to_string(*snapshot.ram) : std::string("null"));
    out.append(",\"ram_private\":");
    out.append(snapshot.ram_private ? "true" : "false");
    out.append(",\"gpu\":");
    append_float(snapshot.gpu);
    out.append(",\"browser_count\":");
    out.append(std::to_string(snapshot.browser_count));
    out.push_back('}');
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace vantro
