/*
 * Registers a window class, creates one window of it and pumps messages until the window is
 * destroyed.
 */
#include <windows.h>

// Placeholder entry point: creates the hidden main window and runs the
// message loop until WM_QUIT.
static LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // PostQuitMessage queues WM_QUIT, which makes GetMessageW return 0 and so ends the loop in
  // wWinMain.
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = main_proc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = L"VantroChatInviteWindow";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"VantroChat v0.11.0", WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, 480, 400, nullptr, nullptr, instance,
                              nullptr);
  if (hwnd == nullptr) return 1;
  MSG msg;
  // GetMessageW returns -1 on an error, so the test is for above zero, not for nonzero.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
