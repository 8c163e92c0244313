// key_state.exe: waits until a virtual key reads down (or up) through
// GetAsyncKeyState in this process, which sees the keyboard as any other
// program does.
//
//   key_state.exe KEY down|up [TIMEOUT_MS]
//
// KEY: a virtual-key code in decimal. Prints {"key": K, "down": bool}.
// Exit codes: 0 reached, 1 not within the timeout (default 3000), 2 usage.

#include "tool_support.hpp"

using namespace vantro::tools;

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    write_stderr("usage: key_state.exe KEY down|up [TIMEOUT_MS]\n");
    return 2;
  }
  int key = _wtoi(argv[1]);
  std::wstring want = argv[2];
  if (key <= 0 || key > 255 || (want != L"down" && want != L"up")) {
    write_stderr("key_state: bad arguments\n");
    return 2;
  }
  DWORD timeout = argc > 3 ? static_cast<DWORD>(_wtoi(argv[3])) : 3000;
  bool want_down = want == L"down";
  DWORD start = GetTickCount();
  bool down = false;
  for (;;) {
    down = (GetAsyncKeyState(key) & 0x8000) != 0;
    if (down == want_down || GetTickCount() - start > timeout) break;
    Sleep(5);
  }
  print_json(Json{{"key", key}, {"down", down}});
  return down == want_down ? 0 : 1;
}
