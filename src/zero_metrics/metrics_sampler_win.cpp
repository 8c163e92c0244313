#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>
#include <tlhelp32.h>
#include <winternl.h>

#include "base/owned_handle_win.hpp"
#include "base/utf.hpp"
#include "zero_metrics/browser_profile.hpp"
#include "zero_metrics/metrics_sampler.hpp"

namespace vantro {
namespace {

// The right-hand names here and in the next line are the project's own constants; the build stops
// if they drift from the Windows headers.
static_assert(PDH_MORE_DATA == PDH_MORE_DATA_STATUS);
static_assert(sizeof(PDH_FMT_COUNTERVALUE_ITEM_W) == COUNTER_ITEM_SIZE);
// The 64-bit layout: 44 bytes of numbers and padding, then 520 of name (260 wide characters),
// rounded up to 568 for 8-byte alignment.
static_assert(sizeof(PROCESSENTRY32W) == 568);

// ProcessCommandLineInformation: the command line as a counted string
// followed by its text, in the caller's buffer.
constexpr auto COMMAND_LINE_CLASS = static_cast<PROCESSINFOCLASS>(60);

std::optional<std::vector<ProcessEntry>> snapshot() {
  OwnedHandle snap{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snap.get() == nullptr) return std::nullopt;
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap.get(), &entry); more; more = Process32NextW(snap.get(), &entry)) {
    std::wstring_view name(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH));
    entries.push_back(ProcessEntry{entry.th32ProcessID, entry.th32ParentProcessID, wide_to_utf8(name)});
  }
  return entries;
}

std::optional<std::string> command_line(uint32_t pid) {
  OwnedHandle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
  if (process.get() == nullptr) return std::nullopt;
  // 8-byte words: the counted string's pointer sits aligned at its start.
  std::vector<uint64_t> buffer(COMMAND_LINE_BUFFER_SIZE / sizeof(uint64_t));
  ULONG written = 0;
  const NTSTATUS status = NtQueryInformationProcess(process.get(), COMMAND_LINE_CLASS, buffer.data(),
                                                    static_cast<ULONG>(COMMAND_LINE_BUFFER_SIZE), &written);
  if (status < 0) return std::nullopt;
  return command_line_from_buffer(buffer.data(), COMMAND_LINE_BUFFER_SIZE);
}

uint32_t status_of(PDH_STATUS status) { return static_cast<uint32_t>(status); }

}  // namespace

std::shared_ptr<const MetricsSystem> system_metrics() {
  static const auto system = [] {
    auto made = std::make_shared<MetricsSystem>();
    made->snapshot = snapshot;
    made->process_info = [](uint32_t pid) { return process_info(pid); };
    made->command_line = command_line;
    made->processor_count = [] { return static_cast<uint32_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)); };
    made->now = [] { return std::chrono::steady_clock::now(); };
    made->profile_dir = browser_profile_dir;
    made->own_pid = GetCurrentProcessId();
    made->open_query = [](void** query) { return status_of(PdhOpenQueryW(nullptr, 0, query)); };
    made->add_counter = [](void* query, void** counter) {
      // The English name works under any display language; the wildcard takes in every engine
      // instance.
      return status_of(PdhAddEnglishCounterW(query, L"\\GPU Engine(*)\\Utilization Percentage", 0, counter));
    };
    made->collect = [](void* query) { return status_of(PdhCollectQueryData(query)); };
    made->formatted_array = [](void* counter, uint32_t* size, uint32_t* count, void* buffer) {
      // DWORD is a different type from uint32_t, so the values go through locals. They are copied
      // back whatever the status, since a PDH_MORE_DATA answer carries the size needed for the
      // next call.
      DWORD size_in_out = *size;
      DWORD count_out = *count;
      const PDH_STATUS status = PdhGetFormattedCounterArrayW(
          counter, PDH_FMT_DOUBLE, &size_in_out, &count_out, static_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer));
      *size = size_in_out;
      *count = count_out;
      return status_of(status);
    };
    made->close_query = [](void* query) { PdhCloseQuery(query); };
    return std::shared_ptr<const MetricsSystem>(std::move(made));
  }();
  return system;
}

}  // namespace vantro
