#include <windows.h>

#include <vector>

#include "account_link/account_update.hpp"

namespace vantro {

void show_in_explorer(const std::filesystem::path& file) {
  // By full path: a bare name is looked for in the program's own folder
  // first, which is often the very Downloads folder the file went to.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::wstring windows(folder, length);
  std::wstring line = explorer_command_line(windows, file.native());
  std::wstring program = windows;
  if (program.back() != L'\\') program += L'\\';
  program += L"explorer.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handle of ours goes to Explorer.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace vantro
