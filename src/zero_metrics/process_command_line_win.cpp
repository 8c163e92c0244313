#include "zero_metrics/process_command_line_win.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>

#include "base/owned_handle_win.hpp"
#include "base/utf.hpp"
#include "zero_metrics/metrics_sampler.hpp"

namespace vantro {
namespace {

template <class T>
bool read_remote(HANDLE process, std::uintptr_t address, T& out) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, reinterpret_cast<const void*>(address), &out, sizeof out, &got) != 0 &&
         got == sizeof out;
}

// The command line that the process was started with, from the parameter
// block that its process environment block points to. This program is
// 64-bit, and every process has 64-bit blocks that it reads in that layout.
std::optional<std::string> command_line_from_parameters(std::uint32_t pid) {
  OwnedHandle process{OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid)};
  if (process.get() == nullptr) return std::nullopt;
  PROCESS_BASIC_INFORMATION basic{};
  if (NtQueryInformationProcess(process.get(), ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0 ||
      basic.PebBaseAddress == nullptr)
    return std::nullopt;
  std::uintptr_t parameters = 0;
  if (!read_remote(process.get(), reinterpret_cast<std::uintptr_t>(basic.PebBaseAddress) + offsetof(PEB, ProcessParameters),
                   parameters) ||
      parameters == 0)
    return std::nullopt;
  UNICODE_STRING line{};
  if (!read_remote(process.get(), parameters + offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine), line))
    return std::nullopt;
  // No more than the sampler's buffer would take.
  const std::size_t units = std::min<std::size_t>(line.Length, COMMAND_LINE_BUFFER_SIZE) / sizeof(char16_t);
  if (units == 0) return std::string();
  if (line.Buffer == nullptr) return std::nullopt;
  std::u16string text(units, u'\0');
  SIZE_T got = 0;
  if (!ReadProcessMemory(process.get(), line.Buffer, text.data(), units * sizeof(char16_t), &got) ||
      got != units * sizeof(char16_t))
    return std::nullopt;
  return utf16_to_utf8(text);
}

}  // namespace

std::optional<std::string> process_command_line(std::uint32_t pid) {
  if (auto line = system_metrics()->command_line(pid)) return line;
  return command_line_from_parameters(pid);
}

}  // namespace vantro
