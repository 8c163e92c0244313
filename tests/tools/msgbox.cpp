// msgbox.exe: finds a message box (a visible top-level window of class
// "#32770"), prints what it says and optionally answers it.
//
//   msgbox.exe [--pid PID] [--title T] [--timeout MS] [--click BUTTON]
//              [--any-visibility] [--all]
//
// BUTTON: yes, no, ok, cancel, abort, retry, ignore, tryagain, continue or a
// control id. Prints one JSON line per box: hwnd, pid, title, text (control
// 0xFFFF), buttons [{id, text}], and with --click also clicked and closed.
// --all reports every matching box at once without waiting or clicking.
// Exit codes: 0 found (and answered), 1 none within the timeout, 2 usage,
// 3 the button is missing or the box did not close.

#include "tool_support.hpp"

#include <map>

using namespace vantro::tools;

namespace {

constexpr int MESSAGE_TEXT_ID = 0xFFFF;

struct Options {
  std::optional<DWORD> pid;
  std::optional<std::wstring> title;
  DWORD timeout_ms = 5000;
  std::optional<std::wstring> click;
  bool any_visibility = false;
  bool all = false;
};

int usage(const std::string& why) {
  write_stderr("msgbox: " + why +
               "\nusage: msgbox.exe [--pid PID] [--title T] [--timeout MS] [--click BUTTON] "
               "[--any-visibility] [--all]\n");
  return 2;
}

std::vector<HWND> find_boxes(const Options& o) {
  struct Search {
    const Options* o;
    std::vector<HWND> found;
  } search{&o, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        if (window_class(hwnd) != L"#32770") return TRUE;
        // A box exists some 40 ms before it is shown and ready for clicks.
        if (!s->o->any_visibility && !IsWindowVisible(hwnd)) return TRUE;
        if (s->o->pid) {
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          if (pid != *s->o->pid) return TRUE;
        }
        if (s->o->title && window_text(hwnd) != *s->o->title) return TRUE;
        s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

Json describe(HWND box) {
  DWORD pid = 0;
  GetWindowThreadProcessId(box, &pid);
  HWND text_control = GetDlgItem(box, MESSAGE_TEXT_ID);
  Json buttons = Json::array();
  EnumChildWindows(
      box,
      [](HWND child, LPARAM context) -> BOOL {
        if (_wcsicmp(window_class(child).c_str(), L"Button") == 0 && IsWindowVisible(child))
          reinterpret_cast<Json*>(context)->push_back(
              Json{{"id", GetDlgCtrlID(child)}, {"text", narrow(window_text(child))}});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&buttons));
  HWND owner = GetWindow(box, GW_OWNER);
  return Json{{"hwnd", reinterpret_cast<uintptr_t>(box)},
              {"pid", pid},
              {"title", narrow(window_text(box))},
              {"text", text_control ? narrow(window_text(text_control)) : std::string()},
              {"buttons", buttons},
              {"owner", reinterpret_cast<uintptr_t>(owner)},
              {"topmost", (GetWindowLongPtrW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0}};
}

std::optional<int> button_id(const std::wstring& name) {
  static const std::map<std::wstring, int> ids{
      {L"ok", IDOK},         {L"cancel", IDCANCEL}, {L"abort", IDABORT},
      {L"retry", IDRETRY},   {L"ignore", IDIGNORE}, {L"yes", IDYES},
      {L"no", IDNO},         {L"tryagain", IDTRYAGAIN}, {L"continue", IDCONTINUE}};
  std::wstring lower = name;
  for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
  auto it = ids.find(lower);
  if (it != ids.end()) return it->second;
  if (auto n = parse_uint(name)) return static_cast<int>(*n);
  return std::nullopt;
}

bool wait_closed(HWND box, DWORD ms) {
  ULONGLONG deadline = GetTickCount64() + ms;
  while (GetTickCount64() < deadline) {
    if (!IsWindow(box) || !IsWindowVisible(box)) return true;
    Sleep(10);
  }
  return !IsWindow(box) || !IsWindowVisible(box);
}

}  // namespace

int wmain() {
  std::vector<std::wstring> args = own_arguments();
  Options o;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    auto value = [&]() -> std::optional<std::wstring> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == L"--pid") {
      auto v = value();
      auto n = v ? parse_uint(*v) : std::nullopt;
      if (!n) return usage("--pid needs a number");
      o.pid = static_cast<DWORD>(*n);
    } else if (a == L"--title") {
      if (!(o.title = value())) return usage("--title needs a text");
    } else if (a == L"--timeout") {
      auto v = value();
      auto n = v ? parse_uint(*v) : std::nullopt;
      if (!n) return usage("--timeout needs milliseconds");
      o.timeout_ms = static_cast<DWORD>(*n);
    } else if (a == L"--click") {
      if (!(o.click = value())) return usage("--click needs a button");
    } else if (a == L"--any-visibility") {
      o.any_visibility = true;
    } else if (a == L"--all") {
      o.all = true;
    } else {
      return usage("unknown option " + narrow(a));
    }
  }
  std::optional<int> click_id;
  if (o.click && !(click_id = button_id(*o.click))) return usage("unknown button");

  if (o.all) {
    auto boxes = find_boxes(o);
    for (HWND box : boxes) print_json(describe(box));
    return boxes.empty() ? 1 : 0;
  }

  ULONGLONG deadline = GetTickCount64() + o.timeout_ms;
  HWND box = nullptr;
  for (;;) {
    auto boxes = find_boxes(o);
    if (!boxes.empty()) {
      box = boxes.front();
      break;
    }
    if (GetTickCount64() >= deadline) return 1;
    Sleep(10);
  }
  Json out = describe(box);
  if (!click_id) {
    print_json(out);
    return 0;
  }
  out["clicked"] = *click_id;
  HWND button = GetDlgItem(box, *click_id);
  if (!button) {
    out["closed"] = false;
    out["error"] = "no such button";
    print_json(out);
    return 3;
  }
  DWORD_PTR result = 0;
  SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
  bool closed = wait_closed(box, 1500);
  out["via"] = "BM_CLICK";
  if (!closed) {
    out["via"] = "WM_COMMAND";
    // A box that is not the active window may ignore a synthesized click;
    // the button's notification closes it just the same.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(*click_id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    closed = wait_closed(box, 1500);
  }
  out["closed"] = closed;
  print_json(out);
  return closed ? 0 : 3;
}
