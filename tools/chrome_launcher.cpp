// chrome.exe for running VantroChat under Wine on Linux (scripts/run.sh puts
// it where the program looks for Google Chrome; never shipped). It starts
// the Linux Chromium with the same arguments, turning the Windows path of
// "--user-data-dir=" into the Linux one, so the program's app window opens
// in a real browser. VANTRO_CHROMIUM names the Linux program (default
// /usr/bin/chromium); VANTRO_CHROMIUM_FLAGS adds arguments, split at
// spaces (for example "--no-sandbox" when run as root); VANTRO_CHROMIUM_LOG
// names a file that gets one line per start.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.hpp"
#include "base/environment.hpp"
#include "base/utf.hpp"

namespace {

using UnixFileName = char*(CDECL*)(LPCWSTR);

// The Linux path of a Windows one, through Wine's own conversion; the text
// unchanged when that is unavailable (not under Wine).
std::wstring unix_path(const std::wstring& windows) {
  const auto convert = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return windows;
  char* converted = convert(windows.c_str());
  if (converted == nullptr) return windows;
  std::wstring result = vantro::utf8_to_wide(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

std::vector<std::wstring> split_at_spaces(std::wstring_view text) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L' ', start);
    if (end == std::wstring_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Appends a line to the file VANTRO_CHROMIUM_LOG names, if any.
void log_line(const std::wstring& text) {
  auto path = vantro::environment_variable(L"VANTRO_CHROMIUM_LOG");
  if (!path || path->empty()) return;
  HANDLE file = CreateFileW(path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string bytes = vantro::wide_to_utf8(text) + "\n";
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  constexpr std::wstring_view PROFILE = L"--user-data-dir=";
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) {
    std::wstring argument = argv[i];
    if (argument.starts_with(PROFILE)) argument = std::wstring(PROFILE) + unix_path(argument.substr(PROFILE.size()));
    arguments.push_back(std::move(argument));
  }
  if (auto flags = vantro::environment_variable(L"VANTRO_CHROMIUM_FLAGS")) {
    for (auto& flag : split_at_spaces(*flags)) arguments.push_back(std::move(flag));
  }
  // Wine runs a Linux program named by its Z: path, without a process
  // handle to wait on.
  std::wstring program = L"Z:\\usr\\bin\\chromium";
  if (auto chosen = vantro::environment_variable(L"VANTRO_CHROMIUM"); chosen && !chosen->empty()) {
    program = L"Z:" + *chosen;
    for (auto& c : program) c = c == L'/' ? L'\\' : c;
  }
  std::wstring line = vantro::windows_command_line(program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  log_line(L"chrome.exe: starting " + line);
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    const std::wstring error = L"chrome.exe: cannot start " + program + L" (error " + std::to_wstring(GetLastError()) + L")";
    log_line(error);
    std::fwprintf(stderr, L"%ls\n", error.c_str());
    return 1;
  }
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  return 0;
}
