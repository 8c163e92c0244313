#include <windows.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "zero_metrics/metrics_sampler.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;

std::string own_exe_name() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, length);
  return wide_to_utf8(text.substr(text.find_last_of(L"\\/") + 1));
}

TEST(MetricsSystemWin, SnapshotListsThisProcessUnderItsParent) {
  auto system = system_metrics();
  EXPECT_EQ(system->own_pid, GetCurrentProcessId());
  auto entries = system->snapshot();
  ASSERT_TRUE(entries);
  auto own = std::find_if(entries->begin(), entries->end(),
                          [&](const ProcessEntry& entry) { return entry.pid == GetCurrentProcessId(); });
  ASSERT_NE(own, entries->end());
  EXPECT_EQ(own->exe, own_exe_name());
  EXPECT_GE(system->processor_count(), 1u);
  // Wine has no command-line query of its own kind; where there is one, it
  // names this program.
  if (auto line = system->command_line(GetCurrentProcessId())) {
    EXPECT_NE(line->find(own_exe_name()), std::string::npos) << *line;
  }
  EXPECT_FALSE(system->command_line(0xFFFFFFF0u));
}

TEST(MetricsSystemWin, SamplesThisProcessWithTheSystemCounters) {
  MetricsSampler sampler(system_metrics());
  auto first = sample_metrics(sampler, std::nullopt);
  EXPECT_FALSE(first.cpu);
  EXPECT_EQ(first.browser_count, 0u);
  ASSERT_TRUE(first.ram);
  EXPECT_GT(*first.ram, 0u);
  // Busy for a while, so the second sample has time and work to cover.
  const auto until = std::chrono::steady_clock::now() + 300ms;
  volatile uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
  auto second = sample_metrics(sampler, std::nullopt);
  ASSERT_TRUE(second.cpu);
  EXPECT_GE(*second.cpu, 0.0);
  EXPECT_LE(*second.cpu, 100.0);
  // Wine's own counter library has no GPU engines: the figure is missing,
  // and the failed query is not tried again.
  if (sampler.gpu == GpuState::failed) {
    EXPECT_FALSE(first.gpu);
    EXPECT_FALSE(second.gpu);
  }
  std::string text;
  ASSERT_TRUE(serialize_metrics_snapshot(second, text));
  EXPECT_EQ(text.rfind("{\"cpu\":", 0), 0u);
}

}  // namespace
}  // namespace vantro
