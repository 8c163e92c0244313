// msedge.exe: a stand-in browser for the end-to-end tests. The harness
// installs it as ...\Microsoft\Edge\Application\msedge.exe or
// ...\Google\Chrome\Application\chrome.exe under a test's own Program Files.
//
// It writes JSON lines to %VANTRO_STANDIN_LOG% (else standin-browser.jsonl
// beside itself):
//   {"event":"start", pid, parent, exe, argv, cmdline, cwd, env, child, time_ms}
//   {"event":"fetch", url, status, reason, location, headers, body, error, time_ms}
//   {"event":"activate"|"size"|"close"|"exit", ...}
// With an "--app=" address it GETs that address the way a browser opens an
// address from its command line (Host, Sec-Fetch-Site: none,
// Sec-Fetch-Mode: navigate, Sec-Fetch-Dest: document) and records the answer
// with its Location. Then it shows a "Chrome_WidgetWin_1" window and waits
// until the window is closed, it is killed or its time is up.
//
// Environment:
//   VANTRO_STANDIN_FETCH=0            do not fetch the --app= address
//   VANTRO_STANDIN_FETCH_DELAY_MS=N   wait before fetching
//   VANTRO_STANDIN_WINDOW=TITLE       window title (default "VantroChat");
//                                     "none": no window
//   VANTRO_STANDIN_MINIMIZED=1        show the window minimized
//   VANTRO_STANDIN_CHILDREN=N         start N child processes ("--type=renderer")
//                                     that live as long as this one
//   VANTRO_STANDIN_LIFETIME_MS=N      end after N ms (default 600000)
//   VANTRO_STANDIN_EXIT_CODE=N        exit code (default 0)

#include "tool_support.hpp"

using namespace vantro::tools;

namespace {

std::wstring g_log;

void log_event(Json record) {
  record["pid"] = GetCurrentProcessId();
  record["time_ms"] = unix_ms();
  append_line(g_log, json_line(record));
}

DWORD env_number(const wchar_t* name, DWORD fallback) {
  auto value = get_env(name);
  if (!value) return fallback;
  auto n = parse_uint(*value);
  return n ? static_cast<DWORD>(*n) : fallback;
}

Json interesting_environment() {
  Json env = Json::object();
  for (const wchar_t* name : {L"LOCALAPPDATA", L"USERPROFILE", L"ProgramFiles",
                              L"ProgramFiles(x86)", L"SystemRoot", L"TEMP"}) {
    if (auto v = get_env(name)) env[narrow(name)] = narrow(*v);
  }
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
    std::wstring_view entry(p);
    if (entry.substr(0, 7) != L"VANTRO_") continue;
    size_t eq = entry.find(L'=');
    if (eq != std::wstring_view::npos) env[narrow(entry.substr(0, eq))] = narrow(entry.substr(eq + 1));
  }
  if (block) FreeEnvironmentStringsW(block);
  return env;
}

void fetch_app_address(const std::wstring& address) {
  std::string url = narrow(address);
  Json record{{"event", "fetch"}, {"url", url}};
  auto target = parse_http_url(url);
  if (!target) {
    record["error"] = "not an http:// address";
    log_event(record);
    return;
  }
  std::string request = "GET " + target->path + " HTTP/1.1\r\n"
                        "Host: " + target->authority + "\r\n"
                        "Connection: close\r\n"
                        "Upgrade-Insecure-Requests: 1\r\n"
                        "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) StandIn/1.0\r\n"
                        "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\n"
                        "Sec-Fetch-Site: none\r\n"
                        "Sec-Fetch-Mode: navigate\r\n"
                        "Sec-Fetch-User: ?1\r\n"
                        "Sec-Fetch-Dest: document\r\n"
                        "Accept-Language: en-US,en;q=0.9\r\n"
                        "\r\n";
  HttpAnswer answer = http_exchange(target->host, target->port, request, 10000);
  record["status"] = answer.status;
  record["reason"] = answer.reason;
  auto location = header_value(answer, "location");
  record["location"] = location ? Json(*location) : Json(nullptr);
  record["headers"] = headers_json(answer);
  record["body"] = answer.body;
  record["error"] = answer.error.empty() ? Json(nullptr) : Json(answer.error);
  log_event(record);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CLOSE:
      log_event(Json{{"event", "close"}});
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) log_event(Json{{"event", "activate"}});
      break;
    case WM_SIZE:
      log_event(Json{{"event", "size"}, {"type", static_cast<int>(wparam)}});
      break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void start_children(DWORD count, const std::vector<std::wstring>& args) {
  std::wstring self = module_path();
  std::vector<std::wstring> child_args{self, L"--type=renderer"};
  for (const auto& a : args)
    if (a.rfind(L"--user-data-dir=", 0) == 0) child_args.push_back(a);
  SetEnvironmentVariableW(L"VANTRO_STANDIN_PARENT", std::to_wstring(GetCurrentProcessId()).c_str());
  for (DWORD i = 0; i < count; ++i) {
    std::wstring line = join_command_line(child_args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
}

// A child ends with its parent, so a killed stand-in leaves nothing behind.
int run_child(DWORD lifetime) {
  HANDLE parent = nullptr;
  if (auto pid = get_env(L"VANTRO_STANDIN_PARENT"); pid && parse_uint(*pid))
    parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(*parse_uint(*pid)));
  if (parent) {
    WaitForSingleObject(parent, lifetime);
    CloseHandle(parent);
  } else {
    Sleep(lifetime);
  }
  log_event(Json{{"event", "exit"}, {"reason", parent ? "parent" : "lifetime"}});
  return 0;
}

}  // namespace

int wmain() {
  std::vector<std::wstring> args = own_arguments();
  g_log = get_env(L"VANTRO_STANDIN_LOG").value_or(module_dir() + L"\\standin-browser.jsonl");
  bool child = false;
  std::optional<std::wstring> app;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind(L"--type=", 0) == 0) child = true;
    if (args[i].rfind(L"--app=", 0) == 0) app = args[i].substr(6);
  }
  Json argv = Json::array();
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(narrow(args[i]));
  wchar_t cwd[MAX_PATH * 4];
  DWORD cwd_len = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  log_event(Json{{"event", "start"},
                 {"parent", parent_pid_of(GetCurrentProcessId())},
                 {"exe", narrow(module_path())},
                 {"argv", argv},
                 {"cmdline", narrow(GetCommandLineW())},
                 {"cwd", narrow(std::wstring_view(cwd, cwd_len))},
                 {"env", interesting_environment()},
                 {"child", child}});
  DWORD lifetime = env_number(L"VANTRO_STANDIN_LIFETIME_MS", 600000);
  int exit_code = static_cast<int>(env_number(L"VANTRO_STANDIN_EXIT_CODE", 0));
  if (child) return run_child(lifetime);

  if (DWORD children = env_number(L"VANTRO_STANDIN_CHILDREN", 0)) start_children(children, args);

  if (app && get_env(L"VANTRO_STANDIN_FETCH").value_or(L"1") != L"0") {
    if (DWORD delay = env_number(L"VANTRO_STANDIN_FETCH_DELAY_MS", 0)) Sleep(delay);
    fetch_app_address(*app);
  }

  std::wstring title = get_env(L"VANTRO_STANDIN_WINDOW").value_or(L"VantroChat");
  if (title == L"none") {
    Sleep(lifetime);
    log_event(Json{{"event", "exit"}, {"reason", "lifetime"}});
    return exit_code;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"Chrome_WidgetWin_1";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40,
                              640, 480, nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd) {
    log_event(Json{{"event", "exit"}, {"reason", "no window"}, {"error", last_error_text()}});
    return exit_code;
  }
  log_event(Json{{"event", "window"}, {"hwnd", reinterpret_cast<uintptr_t>(hwnd)},
                 {"title", narrow(title)}});
  bool minimized = get_env(L"VANTRO_STANDIN_MINIMIZED").value_or(L"0") == L"1";
  ShowWindow(hwnd, minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
  SetTimer(hwnd, 1, lifetime, nullptr);
  MSG msg;
  const char* reason = "closed";
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == hwnd && msg.wParam == 1) {
      reason = "lifetime";
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  log_event(Json{{"event", "exit"}, {"reason", reason}});
  return exit_code;
}
