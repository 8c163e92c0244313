#include <windows.h>

#include "base/utf.hpp"
#include "launch/consent.hpp"

namespace vantro {
namespace {

// Runs on the prompting thread for every message its modal loop takes from
// the queue: key downs and ups, characters and their system variants become
// WM_NULL, so neither Enter, Y, N, Escape nor Alt+F4 can answer the box or
// move between its buttons; only a click does.
LRESULT CALLBACK keyboard_blocker_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    auto* message = reinterpret_cast<MSG*>(lparam);
    if (message != nullptr && message->message >= WM_KEYDOWN && message->message <= WM_UNICHAR)
      message->message = WM_NULL;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

bool show_yes_no(std::string_view message, std::string_view caption, ConsentIcon icon) {
  const std::wstring text = utf8_to_wide(message);
  const std::wstring title = utf8_to_wide(caption);
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, keyboard_blocker_hook, nullptr, GetCurrentThreadId());
  // A box that the keyboard could answer is not shown at all.
  if (hook == nullptr) return false;
  const UINT style = (icon == ConsentIcon::warning ? MB_ICONWARNING : MB_ICONQUESTION) | MB_YESNO |
                     MB_DEFBUTTON2 | MB_TOPMOST;
  const int answer = MessageBoxW(nullptr, text.c_str(), title.c_str(), style);
  UnhookWindowsHookEx(hook);
  return answer == IDYES;
}

}  // namespace vantro
