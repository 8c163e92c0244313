// send_keys.exe: synthesizes key presses with SendInput, one INPUT per call
// (under Wine, keys reach a program only this way, from a Wine process).
//
//   send_keys.exe STEP...
//
// STEP:
//   down:KEY  up:KEY         one key event
//   press:KEY[+KEY...]       the keys down in order, then up in reverse order
//   text:STRING              each character as a Unicode key down and up
//   sleep:MS                 a pause
//   gap:MS                   the pause after every event from now on (default 15)
// KEY: a name (ctrl, lctrl, rctrl, shift, lshift, rshift, alt, lalt, ralt,
// win, lwin, rwin, a-z, 0-9, f1-f24, enter, esc, space, tab, backspace,
// delete, insert, home, end, pageup, pagedown, left, right, up, down,
// capslock, numlock, scrolllock, pause, printscreen, apps, numpad0-9,
// multiply, add, subtract, decimal, divide, volumemute, volumedown,
// volumeup, medianext, mediaprev, mediastop, mediaplaypause, ';', '=', ',',
// '-', '.', '/', '`', '[', '\', ']', '\'', oem names) or a virtual-key code
// (65, 0x41, vk:65). Prints {"sent": N}. Exit codes: 0 sent, 2 usage,
// 3 SendInput refused an event.

#include "tool_support.hpp"

#include <map>

using namespace vantro::tools;

namespace {

int usage(const std::string& why) {
  write_stderr("send_keys: " + why + "\n(see the comment at the top of send_keys.cpp)\n");
  return 2;
}

const std::map<std::wstring, WORD>& key_names() {
  static const std::map<std::wstring, WORD> names = [] {
    std::map<std::wstring, WORD> m{
        {L"ctrl", VK_CONTROL},      {L"control", VK_CONTROL}, {L"lctrl", VK_LCONTROL},
        {L"rctrl", VK_RCONTROL},    {L"shift", VK_SHIFT},     {L"lshift", VK_LSHIFT},
        {L"rshift", VK_RSHIFT},     {L"alt", VK_MENU},        {L"menu", VK_MENU},
        {L"lalt", VK_LMENU},        {L"ralt", VK_RMENU},      {L"win", VK_LWIN},
        {L"lwin", VK_LWIN},         {L"rwin", VK_RWIN},       {L"enter", VK_RETURN},
        {L"return", VK_RETURN},     {L"esc", VK_ESCAPE},      {L"escape", VK_ESCAPE},
        {L"space", VK_SPACE},       {L"tab", VK_TAB},         {L"backspace", VK_BACK},
        {L"back", VK_BACK},         {L"delete", VK_DELETE},   {L"del", VK_DELETE},
        {L"insert", VK_INSERT},     {L"ins", VK_INSERT},      {L"home", VK_HOME},
        {L"end", VK_END},           {L"pageup", VK_PRIOR},    {L"prior", VK_PRIOR},
        {L"pagedown", VK_NEXT},     {L"next", VK_NEXT},       {L"left", VK_LEFT},
        {L"right", VK_RIGHT},       {L"up", VK_UP},           {L"down", VK_DOWN},
        {L"capslock", VK_CAPITAL},  {L"numlock", VK_NUMLOCK}, {L"scrolllock", VK_SCROLL},
        {L"pause", VK_PAUSE},       {L"printscreen", VK_SNAPSHOT}, {L"snapshot", VK_SNAPSHOT},
        {L"apps", VK_APPS},         {L"multiply", VK_MULTIPLY}, {L"add", VK_ADD},
        {L"subtract", VK_SUBTRACT}, {L"decimal", VK_DECIMAL}, {L"divide", VK_DIVIDE},
        {L"separator", VK_SEPARATOR}, {L"volumemute", VK_VOLUME_MUTE},
        {L"volumedown", VK_VOLUME_DOWN}, {L"volumeup", VK_VOLUME_UP},
        {L"medianext", VK_MEDIA_NEXT_TRACK}, {L"mediaprev", VK_MEDIA_PREV_TRACK},
        {L"mediastop", VK_MEDIA_STOP}, {L"mediaplaypause", VK_MEDIA_PLAY_PAUSE},
        {L"lbutton", VK_LBUTTON},   {L"rbutton", VK_RBUTTON}, {L"mbutton", VK_MBUTTON},
        {L"xbutton1", VK_XBUTTON1}, {L"xbutton2", VK_XBUTTON2},
        {L";", VK_OEM_1},           {L"semicolon", VK_OEM_1}, {L"oem1", VK_OEM_1},
        {L"=", VK_OEM_PLUS},        {L"equals", VK_OEM_PLUS}, {L"oemplus", VK_OEM_PLUS},
        {L",", VK_OEM_COMMA},       {L"comma", VK_OEM_COMMA}, {L"-", VK_OEM_MINUS},
        {L"minus", VK_OEM_MINUS},   {L".", VK_OEM_PERIOD},    {L"period", VK_OEM_PERIOD},
        {L"/", VK_OEM_2},           {L"slash", VK_OEM_2},     {L"oem2", VK_OEM_2},
        {L"`", VK_OEM_3},           {L"backquote", VK_OEM_3}, {L"oem3", VK_OEM_3},
        {L"[", VK_OEM_4},           {L"lbracket", VK_OEM_4},  {L"oem4", VK_OEM_4},
        {L"\\", VK_OEM_5},          {L"backslash", VK_OEM_5}, {L"oem5", VK_OEM_5},
        {L"]", VK_OEM_6},           {L"rbracket", VK_OEM_6},  {L"oem6", VK_OEM_6},
        {L"'", VK_OEM_7},           {L"quote", VK_OEM_7},     {L"oem7", VK_OEM_7},
        {L"oem102", VK_OEM_102},
    };
    for (wchar_t c = L'a'; c <= L'z'; ++c) m[std::wstring(1, c)] = static_cast<WORD>(c - L'a' + 'A');
    for (wchar_t c = L'0'; c <= L'9'; ++c) m[std::wstring(1, c)] = static_cast<WORD>(c);
    for (int n = 1; n <= 24; ++n) m[L"f" + std::to_wstring(n)] = static_cast<WORD>(VK_F1 + n - 1);
    for (int n = 0; n <= 9; ++n) m[L"numpad" + std::to_wstring(n)] = static_cast<WORD>(VK_NUMPAD0 + n);
    return m;
  }();
  return names;
}

std::optional<WORD> parse_key(std::wstring name) {
  if (name.size() > 3 && name.compare(0, 3, L"vk:") == 0) name = name.substr(3);
  std::wstring lower = name;
  for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
  auto it = key_names().find(lower);
  if (it != key_names().end()) return it->second;
  // A lone digit is the digit key (above); longer numbers are codes.
  if (auto n = parse_uint(name); n && *n > 0 && *n < 256) return static_cast<WORD>(*n);
  return std::nullopt;
}

bool is_extended(WORD vk) {
  switch (vk) {
    case VK_RCONTROL: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_APPS:
    case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END: case VK_PRIOR:
    case VK_NEXT: case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN:
    case VK_DIVIDE: case VK_NUMLOCK: case VK_SNAPSHOT:
    case VK_VOLUME_MUTE: case VK_VOLUME_DOWN: case VK_VOLUME_UP:
    case VK_MEDIA_NEXT_TRACK: case VK_MEDIA_PREV_TRACK: case VK_MEDIA_STOP:
    case VK_MEDIA_PLAY_PAUSE:
      return true;
    default:
      return false;
  }
}

struct Sender {
  DWORD gap_ms = 15;
  int sent = 0;

  bool send(INPUT input) {
    if (SendInput(1, &input, sizeof input) != 1) {
      write_stderr("send_keys: SendInput failed: " + last_error_text() + "\n");
      return false;
    }
    ++sent;
    if (gap_ms) Sleep(gap_ms);
    return true;
  }

  bool key(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (is_extended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    return send(input);
  }

  bool unicode(wchar_t c, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = c;
    input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    return send(input);
  }
};

}  // namespace

int wmain() {
  std::vector<std::wstring> args = own_arguments();
  if (args.size() < 2) return usage("no steps");
  // Check every step before sending anything, so a typo never leaves a key
  // held down.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& step = args[i];
    size_t colon = step.find(L':');
    if (colon == std::wstring::npos) return usage("step without ':': " + narrow(step));
    std::wstring kind = step.substr(0, colon), rest = step.substr(colon + 1);
    if (kind == L"down" || kind == L"up") {
      if (!parse_key(rest)) return usage("unknown key " + narrow(rest));
    } else if (kind == L"press") {
      size_t start = 0;
      for (;;) {
        size_t plus = rest.find(L'+', start + 1);  // "press:+" is the '=' key's neighbour
        std::wstring part = rest.substr(start, plus == std::wstring::npos ? plus : plus - start);
        if (!parse_key(part)) return usage("unknown key " + narrow(part));
        if (plus == std::wstring::npos) break;
        start = plus + 1;
      }
    } else if (kind == L"sleep" || kind == L"gap") {
      if (!parse_uint(rest)) return usage("bad milliseconds " + narrow(rest));
    } else if (kind != L"text") {
      return usage("unknown step " + narrow(step));
    }
  }
  Sender sender;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& step = args[i];
    size_t colon = step.find(L':');
    std::wstring kind = step.substr(0, colon), rest = step.substr(colon + 1);
    bool ok = true;
    if (kind == L"down" || kind == L"up") {
      ok = sender.key(*parse_key(rest), kind == L"up");
    } else if (kind == L"press") {
      std::vector<WORD> keys;
      size_t start = 0;
      for (;;) {
        size_t plus = rest.find(L'+', start + 1);
        keys.push_back(*parse_key(rest.substr(start, plus == std::wstring::npos ? plus : plus - start)));
        if (plus == std::wstring::npos) break;
        start = plus + 1;
      }
      for (WORD vk : keys) ok = ok && sender.key(vk, false);
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) ok = sender.key(*it, true) && ok;
    } else if (kind == L"sleep") {
      Sleep(static_cast<DWORD>(*parse_uint(rest)));
    } else if (kind == L"gap") {
      sender.gap_ms = static_cast<DWORD>(*parse_uint(rest));
    } else if (kind == L"text") {
      for (wchar_t c : rest) ok = ok && sender.unicode(c, false) && sender.unicode(c, true);
    }
    if (!ok) {
      print_json(Json{{"sent", sender.sent}, {"failed", narrow(step)}});
      return 3;
    }
  }
  print_json(Json{{"sent", sender.sent}});
  return 0;
}
