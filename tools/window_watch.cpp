// window-watch.exe for running VantroChat under Wine on Linux (scripts/run.sh
// starts it beside the program; never shipped). It tells the terminal what
// the program shows of its own, which on a virtual screen nobody sees: the
// text of each message box, the page of its invite window (Join, retry or
// confirm page) and its splash. One line per new window or page, on
// standard output.
//
//   window-watch.exe [--wait MS]
//
// It waits up to MS (default 60000) for vantro-chat.exe to run in this Wine
// session, watches that process until it ends and then ends itself (exit
// code 0; 1 when the program never ran).

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.hpp"

namespace {

constexpr DWORD POLL_MS = 200;
constexpr int MESSAGE_TEXT_ID = 0xFFFF;

void say(std::wstring_view line) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::string bytes = "==> " + vantro::wide_to_utf8(line) + "\n";
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring window_class(HWND hwnd) {
  wchar_t name[256] = {};
  const int size = GetClassNameW(hwnd, name, 256);
  return std::wstring(name, size > 0 ? static_cast<size_t>(size) : 0);
}

std::wstring window_text(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A box's text on one line.
std::wstring one_line(std::wstring text) {
  std::wstring line;
  for (wchar_t c : text) {
    if (c == L'\r') continue;
    if (c == L'\n') {
      if (!line.empty() && line.back() != L' ') line += L' ';
      continue;
    }
    line += c;
  }
  return line;
}

std::optional<DWORD> program_process() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<DWORD> found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"vantro-chat.exe") == 0) found = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return found;
}

std::vector<HWND> visible_windows_of(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{pid, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == s->pid && IsWindowVisible(hwnd)) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<std::wstring> button_texts(HWND parent) {
  std::vector<std::wstring> texts;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM context) -> BOOL {
        if (_wcsicmp(window_class(child).c_str(), L"Button") == 0)
          reinterpret_cast<std::vector<std::wstring>*>(context)->push_back(window_text(child));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

bool has(const std::vector<std::wstring>& texts, std::wstring_view text) {
  for (const auto& t : texts) {
    if (t == text) return true;
  }
  return false;
}

std::wstring describe_box(HWND box) {
  HWND text = GetDlgItem(box, MESSAGE_TEXT_ID);
  std::wstring line = L"VantroChat shows: \"" + one_line(text != nullptr ? window_text(text) : L"") + L"\"";
  const auto buttons = button_texts(box);
  if (buttons.size() > 1 || (buttons.size() == 1 && buttons[0] != L"OK")) {
    line += L" [";
    for (size_t i = 0; i < buttons.size(); ++i) line += (i ? L" / " : L"") + buttons[i];
    line += L"]";
  }
  return line;
}

// The invite window's page, told by its buttons (the rest is painted).
std::wstring describe_invite_window(HWND window) {
  const auto buttons = button_texts(window);
  if (has(buttons, L"Retry"))
    return L"VantroChat shows its retry page: the remembered room's host did not answer (\"Host offline or its "
           L"address changed. Paste a fresh invite.\"); it checks again every 10 s";
  if (has(buttons, L"Cancel"))
    return L"VantroChat shows: \"Open this invite?\" (a vantro:// link asks to open a room; \"Open room\" or "
           L"\"Cancel\")";
  if (has(buttons, L"Open room"))
    return L"VantroChat shows its Join page (\"Join a room\"): it waits for an invite link pasted into its box";
  return L"VantroChat shows its window";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD wait_ms = 60000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring_view(argv[i]) == L"--wait") wait_ms = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
  }
  const ULONGLONG deadline = GetTickCount64() + wait_ms;
  std::optional<DWORD> pid;
  while (!(pid = program_process())) {
    if (GetTickCount64() >= deadline) return 1;
    Sleep(POLL_MS);
  }
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, *pid);
  if (process == nullptr) return 0;  // it ended already

  // What was told of each window that is still up, so each is told once,
  // and a page again when it changes.
  std::set<std::wstring> told;
  while (WaitForSingleObject(process, POLL_MS) == WAIT_TIMEOUT) {
    std::set<std::wstring> shown;
    for (HWND window : visible_windows_of(*pid)) {
      const std::wstring kind = window_class(window);
      std::wstring line;
      if (kind == L"#32770") line = describe_box(window);
      else if (kind == L"VantroChatSplash")
        line = L"VantroChat shows its splash (\"Opening …\") while it checks that the remembered room's host answers";
      else if (kind == L"VantroChatInviteWindow") line = describe_invite_window(window);
      else continue;
      const std::wstring key = std::to_wstring(reinterpret_cast<uintptr_t>(window)) + L" " + line;
      if (!told.contains(key)) say(line);
      shown.insert(key);
    }
    told = std::move(shown);
  }
  CloseHandle(process);
  return 0;
}
