// trayprobe.exe: asks the shell about another program's tray icon.
//
//   trayprobe.exe --hwnd H [--id N] [--delete]
//
// Without --delete: whether the icon (H, N) exists, by a modification that
// changes nothing. With --delete: removes it, as Explorer loses its icons
// when it restarts. One JSON line {"exists": bool} or {"deleted": bool}.
// The icon id defaults to 1. Exit codes: 0 answered, 2 usage.

#include "tool_support.hpp"

#include <shellapi.h>

using namespace vantro::tools;

int wmain() {
  std::vector<std::wstring> args = own_arguments();
  std::optional<HWND> hwnd;
  UINT id = 1;
  bool remove = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == L"--delete") {
      remove = true;
    } else if (i + 1 < args.size() && args[i] == L"--hwnd") {
      if (auto value = parse_uint(args[++i])) hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(*value));
    } else if (i + 1 < args.size() && args[i] == L"--id") {
      if (auto value = parse_uint(args[++i])) id = static_cast<UINT>(*value);
    }
  }
  if (!hwnd) {
    write_stderr("trayprobe: --hwnd is needed\n");
    return 2;
  }
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = *hwnd;
  data.uID = id;
  if (remove) {
    print_json(Json{{"deleted", Shell_NotifyIconW(NIM_DELETE, &data) != FALSE}});
  } else {
    data.uFlags = 0;
    print_json(Json{{"exists", Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE}});
  }
  return 0;
}
