/*
 * Starts the browser through CreateProcessW with an attribute list that narrows inheritance to the
 * usable standard handles; when there are none, nothing is inherited.
 */
#include <windows.h>

#include <utility>
#include <vector>

#include "browser_launch/browser_launch_win.hpp"
#include "base/command_line.hpp"
#include "base/handle_list_win.hpp"

namespace vantro {
namespace {

// The standard handles that a child can inherit, each once.
std::vector<HANDLE> inheritable_std_handles() {
  std::vector<HANDLE> handles;
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    DWORD flags = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    if (!GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) continue;
    bool seen = false;
    // Output and error often share one handle, and a repeated entry in the list can make process
    // creation fail.
    for (HANDLE h : handles) seen = seen || h == handle;
    if (!seen) handles.push_back(handle);
  }
  return handles;
}

}  // namespace

OsResult<StartedProcess> start_browser_process(const BrowserCommand& command) {
  std::wstring line = windows_command_line(command.program.native(), command.arguments);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  auto handles = inheritable_std_handles();
  // Declared outside the block because the list must still exist when CreateProcessW reads it.
  AttributeList attributes;
  DWORD flags = 0;
  if (!handles.empty()) {
    if (!attributes.init(handles)) return OsError::last();
    startup.lpAttributeList = attributes.get();
    // Without this flag the list is ignored, and TRUE below would pass on every inheritable
    // handle.
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets the mutable buffer of a local
  // string.
  if (!CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, handles.empty() ? FALSE : TRUE,
                      flags, nullptr, nullptr, &startup.StartupInfo, &info))
    return OsError::last();
  return StartedProcess(info.hProcess, info.hThread);
}

}  // namespace vantro
