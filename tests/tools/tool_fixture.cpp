// tool_fixture.exe: the counterpart that the tools' own tests drive.
//
//   tool_fixture.exe msgbox CAPTION TEXT [FLAGS]
//       shows MessageBoxW(NULL, TEXT, CAPTION, FLAGS); prints {"answer": id}
//   tool_fixture.exe hotkey MODIFIERS VK [TIMEOUT_MS]
//       registers a thread hot key, prints {"registered": bool} and, when it
//       fires, {"hotkey": id, "modifiers": m, "vk": v, "down": bool}; exit 1
//       on timeout
//   tool_fixture.exe window CLASS TITLE [PROP]
//       a hidden top-level window (with the property PROP = 1); prints
//       {"hwnd": h}; answers WM_COPYDATA with 1 after printing
//       {"copydata": dwData, "hex": the bytes}; ends with exit code 7 on WM_CLOSE

#include "tool_support.hpp"

using namespace vantro::tools;

namespace {

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_CLOSE) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(7);
    return 0;
  }
  if (msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    std::string hex;
    const auto* bytes = static_cast<const unsigned char*>(data->lpData);
    for (DWORD i = 0; i < data->cbData; ++i) {
      static const char digits[] = "0123456789abcdef";
      hex += digits[bytes[i] >> 4];
      hex += digits[bytes[i] & 15];
    }
    print_json(Json{{"copydata", static_cast<uint64_t>(data->dwData)}, {"hex", hex}});
    return 1;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

int run_msgbox(const std::vector<std::wstring>& args) {
  if (args.size() < 4) return 2;
  UINT flags = args.size() > 4 ? static_cast<UINT>(parse_uint(args[4]).value_or(0)) : MB_OK;
  int answer = MessageBoxW(nullptr, args[3].c_str(), args[2].c_str(), flags);
  print_json(Json{{"answer", answer}});
  return 0;
}

int run_hotkey(const std::vector<std::wstring>& args) {
  if (args.size() < 4) return 2;
  UINT mods = static_cast<UINT>(parse_uint(args[2]).value_or(0));
  UINT vk = static_cast<UINT>(parse_uint(args[3]).value_or(0));
  DWORD timeout = args.size() > 4 ? static_cast<DWORD>(parse_uint(args[4]).value_or(5000)) : 5000;
  BOOL ok = RegisterHotKey(nullptr, 1, mods, vk);
  print_json(Json{{"registered", ok != FALSE}});
  if (!ok) return 3;
  UINT_PTR timer = SetTimer(nullptr, 0, timeout, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.wParam == timer) return 1;
    if (msg.message == WM_HOTKEY) {
      print_json(Json{{"hotkey", static_cast<int>(msg.wParam)},
                      {"modifiers", LOWORD(msg.lParam)},
                      {"vk", HIWORD(msg.lParam)},
                      {"down", (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) != 0}});
      return 0;
    }
  }
  return 1;
}

int run_window(const std::vector<std::wstring>& args) {
  if (args.size() < 4) return 2;
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = args[2].c_str();
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, args[2].c_str(), args[3].c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200,
                              100, nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd) return 3;
  if (args.size() > 4) SetPropW(hwnd, args[4].c_str(), reinterpret_cast<HANDLE>(1));
  print_json(Json{{"hwnd", reinterpret_cast<uintptr_t>(hwnd)}});
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return static_cast<int>(msg.wParam);
}

}  // namespace

int wmain() {
  std::vector<std::wstring> args = own_arguments();
  if (args.size() < 2) return 2;
  if (args[1] == L"msgbox") return run_msgbox(args);
  if (args[1] == L"hotkey") return run_hotkey(args);
  if (args[1] == L"window") return run_window(args);
  return 2;
}
