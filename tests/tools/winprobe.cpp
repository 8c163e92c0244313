// winprobe.exe: looks at windows and processes of the Wine prefix for the
// end-to-end tests. Every found window or process is one JSON line.
//
//   winprobe.exe find      FILTERS [--prop NAME]... [--timeout MS] [--all]
//   winprobe.exe children  FILTERS                  (descendant windows of the first match)
//   winprobe.exe send|post FILTERS --msg M [--wparam N] [--lparam N] [--text T]
//                          [--copydata TEXT | --copydata-file FILE] [--dwdata N]
//                          [--send-timeout MS] [--timeout MS]
//   winprobe.exe wait-gone FILTERS [--timeout MS]
//   winprobe.exe procs     [--name EXE] [--parent PID]
//   winprobe.exe alive     --pid PID
//   winprobe.exe wait-exit --pid PID [--timeout MS]
//   winprobe.exe kill      --pid PID [--code N] [--tree]
//
// FILTERS: --hwnd H, --class C, --title T (exact), --title-prefix P,
// --pid PID, --has-prop NAME, --visible. Top-level windows only.
// M is a number, "registered:NAME" or one of the WM_/BM_ names below; --text passes a string as
// lParam (WM_SETTEXT); --copydata sends WM_COPYDATA with the UTF-16 text.
// Exit codes: 0 done/found, 1 not found or timed out, 2 usage, 3 failed.

#include "tool_support.hpp"

#include <map>

using namespace vantro::tools;

namespace {

// Members that are set must all hold together and an unset one excludes nothing, so a Filters with
// nothing set matches every top-level window.
struct Filters {
  std::optional<HWND> hwnd;
  std::optional<std::wstring> cls, title, title_prefix, has_prop;
  std::optional<DWORD> pid;
  bool visible_only = false;
};

// One flat record for all commands. wmain fills it without regard to the command and each command
// reads just the members it needs, so an option meant for another command is accepted and has no
// effect.
struct Options {
  std::wstring command;
  Filters filters;
  std::vector<std::wstring> props;
  // Zero means a single look without waiting: the deadline has already passed once the first
  // search ends.
  DWORD timeout_ms = 0;
  bool all = false;
  std::optional<std::wstring> msg, text, copydata, copydata_file, name;
  uint64_t wparam = 0, lparam = 0, dwdata = 0;
  // Limits the wait for one window's reply, while timeout_ms limits the wait for a matching window
  // to appear.
  DWORD send_timeout_ms = 5000;
  std::optional<DWORD> pid, parent;
  UINT code = 1;
  bool tree = false;
};

// Returns the usage exit code, so a caller can write "return usage(...)" and have it travel
// unchanged to the end of wmain.
int usage(const std::string& why) {
  write_stderr("winprobe: " + why + "\n(see the comment at the top of winprobe.cpp)\n");
  return 2;
}

// Tests the filters one after another and leaves at the first that fails. The title is fetched
// once, and only when a title filter asks for it.
bool matches(HWND hwnd, const Filters& f) {
  if (f.hwnd && *f.hwnd != hwnd) return false;
  if (f.cls && window_class(hwnd) != *f.cls) return false;
  if (f.title || f.title_prefix) {
    std::wstring title = window_text(hwnd);
    if (f.title && title != *f.title) return false;
    // Compares at most as many characters as the prefix has. A title shorter than the prefix
    // fails: "Va" against "Van" is unequal.
    if (f.title_prefix && title.compare(0, f.title_prefix->size(), *f.title_prefix) != 0)
      return false;
  }
  if (f.pid) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != *f.pid) return false;
  }
  // GetPropW gives null for a missing property, so a property stored with the value zero counts as
  // absent too.
  if (f.has_prop && GetPropW(hwnd, f.has_prop->c_str()) == nullptr) return false;
  if (f.visible_only && !IsWindowVisible(hwnd)) return false;
  return true;
}

// Returns the matches in enumeration order, which decides the "first" window that the commands
// pick when --all is not given.
std::vector<HWND> find_windows(const Filters& f) {
  struct Search {
    const Filters* filters;
    std::vector<HWND> found;
  } search{&f, {}};
  // A given handle is checked directly instead of being searched for, so this path can also reach
  // a child window, which EnumWindows would not list. The other filters still apply to it.
  if (f.hwnd) {
    if (IsWindow(*f.hwnd) && matches(*f.hwnd, f)) search.found.push_back(*f.hwnd);
    return search.found;
  }
  // The callback must be a plain function pointer, so the lambda captures nothing and receives the
  // search through the LPARAM. Passing the address of a local works because EnumWindows returns
  // only after its last callback.
  EnumWindows(
      [](HWND hwnd, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        if (matches(hwnd, *s->filters)) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Polls until something matches or the time is up; an empty result means timeout. The search comes
// before the look at the clock, so even a timeout of 0 gets one full search.
std::vector<HWND> wait_for_windows(const Filters& f, DWORD timeout_ms) {
  // The sum is made in 64 bits, so the largest DWORD timeout cannot wrap the deadline around.
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    auto found = find_windows(f);
    if (!found.empty() || GetTickCount64() >= deadline) return found;
    Sleep(15);
  }
}

// Collects the values through separate calls, so a window that changes meanwhile can give a mixed
// picture. Handles are written as integers because JSON has no type for them.
Json describe(HWND hwnd, const std::vector<std::wstring>& props) {
  DWORD pid = 0;
  DWORD tid = GetWindowThreadProcessId(hwnd, &pid);
  RECT r{};
  GetWindowRect(hwnd, &r);
  Json out{{"hwnd", reinterpret_cast<uintptr_t>(hwnd)},
           {"class", narrow(window_class(hwnd))},
           {"title", narrow(window_text(hwnd))},
           {"pid", pid},
           {"tid", tid},
           {"visible", IsWindowVisible(hwnd) != FALSE},
           {"enabled", IsWindowEnabled(hwnd) != FALSE},
           {"iconic", IsIconic(hwnd) != FALSE},
           {"style", static_cast<uint32_t>(GetWindowLongPtrW(hwnd, GWL_STYLE))},
           {"exstyle", static_cast<uint32_t>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE))},
           {"rect", Json::array({r.left, r.top, r.right, r.bottom})},
           {"owner", reinterpret_cast<uintptr_t>(GetWindow(hwnd, GW_OWNER))},
           {"foreground", GetForegroundWindow() == hwnd}};
  // "props" appears in the output only when a --prop was given. A property that is not set is
  // listed as null, so the reader can tell "asked and absent" from "not asked".
  if (!props.empty()) {
    Json values = Json::object();
    for (const auto& name : props) {
      HANDLE value = GetPropW(hwnd, name.c_str());
      values[narrow(name)] = value ? Json(reinterpret_cast<uintptr_t>(value)) : Json(nullptr);
    }
    out["props"] = values;
  }
  return out;
}

// The map is built on the first call and then shared. It must be returned by reference:
// parse_message compares find() from one call with end() from another, which is valid only for the
// same map.
const std::map<std::wstring, UINT>& message_names() {
  static const std::map<std::wstring, UINT> names{
      {L"WM_NULL", WM_NULL},       {L"WM_CLOSE", WM_CLOSE},
      {L"WM_DESTROY", WM_DESTROY}, {L"WM_QUIT", WM_QUIT},
      {L"WM_COMMAND", WM_COMMAND}, {L"WM_SYSCOMMAND", WM_SYSCOMMAND},
      {L"WM_SETTEXT", WM_SETTEXT}, {L"WM_KEYDOWN", WM_KEYDOWN},
      {L"WM_KEYUP", WM_KEYUP},     {L"WM_CHAR", WM_CHAR},
      {L"WM_HOTKEY", WM_HOTKEY},   {L"WM_TIMER", WM_TIMER},
      {L"WM_COPYDATA", WM_COPYDATA}, {L"WM_LBUTTONDOWN", WM_LBUTTONDOWN},
      {L"WM_LBUTTONUP", WM_LBUTTONUP}, {L"WM_RBUTTONUP", WM_RBUTTONUP},
      {L"WM_QUERYENDSESSION", WM_QUERYENDSESSION}, {L"WM_ENDSESSION", WM_ENDSESSION},
      {L"WM_SHOWWINDOW", WM_SHOWWINDOW}, {L"WM_ACTIVATE", WM_ACTIVATE},
      {L"WM_SETFOCUS", WM_SETFOCUS}, {L"WM_PAINT", WM_PAINT},
      {L"WM_USER", WM_USER},       {L"WM_APP", WM_APP},
      {L"BM_CLICK", BM_CLICK},     {L"BM_GETCHECK", BM_GETCHECK},
  };
  return names;
}

// Tries a number first, then a registered name, then an exact name from the table, then a name
// plus an offset. Gives nullopt when none of them fits.
std::optional<UINT> parse_message(const std::wstring& text) {
  if (auto n = parse_uint(text)) return static_cast<UINT>(*n);
  // "registered:TaskbarCreated": a message registered by that name.
  if (text.rfind(L"registered:", 0) == 0) {
    // 11 is the length of "registered:". The system hands the same id to every program that
    // registers the same name in a session, so this is the id the target window knows.
    const UINT id = RegisterWindowMessageW(text.substr(11).c_str());
    if (id != 0) return id;
    return std::nullopt;
  }
  auto it = message_names().find(text);
  if (it != message_names().end()) return it->second;
  // "WM_APP+0x60", "WM_USER+5"
  size_t plus = text.find(L'+');
  // Both halves must be understood. "WM_USER+5" gives 0x400 + 5 = 0x405, while an unknown base
  // name or a bad offset falls through to nullopt.
  if (plus != std::wstring::npos) {
    auto base = message_names().find(text.substr(0, plus));
    auto offset = parse_uint(text.substr(plus + 1));
    if (base != message_names().end() && offset) return base->second + static_cast<UINT>(*offset);
  }
  return std::nullopt;
}

int cmd_find(const Options& o) {
  auto found = wait_for_windows(o.filters, o.timeout_ms);
  if (found.empty()) return 1;
  // Keeps only the first match. begin() + 1 is valid because the empty case has returned above.
  if (!o.all) found.erase(found.begin() + 1, found.end());
  for (HWND hwnd : found) print_json(describe(hwnd, o.props));
  return 0;
}

// Lists the descendants of the first match only, at every depth, since EnumChildWindows descends
// by itself. A window without children prints nothing and still counts as success.
int cmd_children(const Options& o) {
  auto found = wait_for_windows(o.filters, o.timeout_ms);
  if (found.empty()) return 1;
  struct Ctx {
    HWND top;
  } ctx{found[0]};
  EnumChildWindows(
      found[0],
      [](HWND hwnd, LPARAM context) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(context);
        // "parent" is the direct parent and "top" the window the filters found; the two differ for
        // controls nested more than one level deep.
        Json out{{"hwnd", reinterpret_cast<uintptr_t>(hwnd)},
                 {"parent", reinterpret_cast<uintptr_t>(GetParent(hwnd))},
                 {"top", reinterpret_cast<uintptr_t>(c->top)},
                 {"id", GetDlgCtrlID(hwnd)},
                 {"class", narrow(window_class(hwnd))},
                 {"text", narrow(window_text(hwnd))},
                 {"visible", IsWindowVisible(hwnd) != FALSE},
                 {"enabled", IsWindowEnabled(hwnd) != FALSE},
                 {"style", static_cast<uint32_t>(GetWindowLongPtrW(hwnd, GWL_STYLE))}};
        RECT r{};
        GetWindowRect(hwnd, &r);
        out["rect"] = Json::array({r.left, r.top, r.right, r.bottom});
        print_json(out);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return 0;
}

// Serves both send and post. The message is settled first, then the windows are awaited, then each
// one gets the message and its own line of output.
int cmd_send(const Options& o, bool post) {
  std::optional<UINT> msg;
  // Copy data decides the message by itself, so a --msg given beside it is ignored.
  if (o.copydata || o.copydata_file) msg = WM_COPYDATA;
  else if (o.msg) msg = parse_message(*o.msg);
  // Checked before the wait, so a misspelt message name fails at once and not after the timeout.
  if (!msg) return usage("send/post needs --msg NAME|NUMBER (or --copydata)");
  auto found = wait_for_windows(o.filters, o.timeout_ms);
  if (found.empty()) return 1;
  if (!o.all) found.erase(found.begin() + 1, found.end());
  // One failure turns this to 3 for good, but the remaining windows still get the message.
  int rc = 0;
  for (HWND hwnd : found) {
    Json out{{"hwnd", reinterpret_cast<uintptr_t>(hwnd)}, {"msg", *msg}};
    // cds will point into copy_bytes and lparam at cds, so both must stay alive and unchanged
    // until the send below has returned.
    std::string copy_bytes;
    COPYDATASTRUCT cds{};
    WPARAM wparam = static_cast<WPARAM>(o.wparam);
    LPARAM lparam = static_cast<LPARAM>(o.lparam);
    if (*msg == WM_COPYDATA) {
      // A posted message is read after this call has gone on, when the structure and its bytes may
      // no longer exist. The test is on the message value, so it also covers --msg WM_COPYDATA.
      if (post) return usage("WM_COPYDATA can only be sent");
      if (o.copydata_file) {
        auto bytes = read_whole_file(*o.copydata_file);
        if (!bytes) return usage("cannot read " + narrow(*o.copydata_file));
        copy_bytes = std::move(*bytes);
      } else if (o.copydata) {
        // Takes the UTF-16 units without a terminating zero: "abc" is sent as 6 bytes, and the
        // receiver has to rely on cbData.
        copy_bytes.assign(reinterpret_cast<const char*>(o.copydata->data()),
                          o.copydata->size() * sizeof(wchar_t));
      }
      cds.dwData = static_cast<ULONG_PTR>(o.dwdata);
      cds.cbData = static_cast<DWORD>(copy_bytes.size());
      cds.lpData = copy_bytes.empty() ? nullptr : copy_bytes.data();
      lparam = reinterpret_cast<LPARAM>(&cds);
    } else if (o.text) {
      // Replaces any --lparam. The address belongs to this process; WM_SETTEXT works across
      // processes because the system copies its string over.
      lparam = reinterpret_cast<LPARAM>(o.text->c_str());
    }
    if (post) {
      // Success means only that the message was queued, not that the window has handled it.
      BOOL ok = PostMessageW(hwnd, *msg, wparam, lparam);
      out["ok"] = ok != FALSE;
      if (!ok) {
        out["error"] = last_error_text();
        rc = 3;
      }
    } else {
      DWORD_PTR result = 0;
      // The return value tells whether the window answered in time, and result holds what its
      // window procedure returned. A result of 0 is therefore no failure as long as "ok" is true.
      LRESULT ok = SendMessageTimeoutW(hwnd, *msg, wparam, lparam, SMTO_ABORTIFHUNG,
                                       o.send_timeout_ms, &result);
      out["ok"] = ok != 0;
      out["result"] = static_cast<int64_t>(result);
      if (!ok) {
        out["error"] = last_error_text();
        rc = 3;
      }
    }
    print_json(out);
  }
  return rc;
}

// The reverse of wait_for_windows: an empty search is the success. A window that still exists but
// no longer fits the filters, such as one hidden while --visible is set, counts as gone.
int cmd_wait_gone(const Options& o) {
  ULONGLONG deadline = GetTickCount64() + o.timeout_ms;
  for (;;) {
    if (find_windows(o.filters).empty()) return 0;
    if (GetTickCount64() >= deadline) return 1;
    Sleep(15);
  }
}

// parent is the id recorded when the process was created; that parent may have ended since. exe is
// compared and printed as a bare file name.
struct ProcessEntry {
  DWORD pid, parent;
  std::wstring exe;
};

// Returns an empty list when the snapshot cannot be taken.
std::vector<ProcessEntry> process_list() {
  std::vector<ProcessEntry> list;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return list;
  PROCESSENTRY32W entry{};
  // Must be set before Process32FirstW, which fails otherwise.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry))
    list.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
  CloseHandle(snap);
  return list;
}

// Exits 0 even when nothing is listed, so a caller judges by the output. Names are compared whole
// and without regard to case.
int cmd_procs(const Options& o) {
  for (const auto& p : process_list()) {
    if (o.name && _wcsicmp(p.exe.c_str(), o.name->c_str()) != 0) continue;
    if (o.parent && p.parent != *o.parent) continue;
    print_json(Json{{"pid", p.pid}, {"parent", p.parent}, {"exe", narrow(p.exe)}});
  }
  return 0;
}

// Answers by exit code alone and prints nothing.
int cmd_alive(const Options& o) {
  if (!o.pid) return usage("alive needs --pid");
  // Opening the process is not proof enough: an ended process can still be opened while somebody
  // holds a handle to it, hence the look at its exit code.
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *o.pid);
  if (!h) return 1;
  DWORD code = 0;
  BOOL ok = GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return ok && code == STILL_ACTIVE ? 0 : 1;
}

int cmd_wait_exit(const Options& o) {
  if (!o.pid) return usage("wait-exit needs --pid");
  // SYNCHRONIZE is needed for the wait and the query right for the exit code. The open handle also
  // keeps the exit code readable after the process has ended.
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *o.pid);
  // A pid that cannot be opened is reported as exited, with a null exit_code because there is no
  // handle to read one from.
  if (!h) {
    print_json(Json{{"pid", *o.pid}, {"exited", true}, {"exit_code", nullptr}});
    return 0;
  }
  DWORD wait = WaitForSingleObject(h, o.timeout_ms);
  DWORD code = 0;
  // Has to come before CloseHandle. The value is used only if the wait succeeded, since a running
  // process has no real exit code yet.
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  if (wait != WAIT_OBJECT_0) {
    print_json(Json{{"pid", *o.pid}, {"exited", false}});
    return 1;
  }
  print_json(Json{{"pid", *o.pid}, {"exited", true}, {"exit_code", code}});
  return 0;
}

// True means that the system accepted the termination; the outcome of the wait is not part of the
// answer.
bool kill_one(DWORD pid, UINT code) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  BOOL ok = TerminateProcess(h, code);
  // TerminateProcess returns before the process is fully gone, so this gives it up to five seconds
  // to finish. It is why SYNCHRONIZE is requested above.
  if (ok) WaitForSingleObject(h, 5000);
  CloseHandle(h);
  return ok != FALSE;
}

int cmd_kill(const Options& o) {
  if (!o.pid) return usage("kill needs --pid");
  std::vector<DWORD> victims{*o.pid};
  if (o.tree) {
    // Descendants first, found breadth-first from one snapshot.
    auto list = process_list();
    // victims grows while it is walked, so it is indexed and not iterated: push_back may move its
    // storage. If 10 started 20 and 20 started 30, it becomes 10, 20, 30. An entry that is its own
    // parent is skipped, as it would be added without end, and so is this program, which must live
    // to report.
    for (size_t i = 0; i < victims.size(); ++i)
      for (const auto& p : list)
        if (p.parent == victims[i] && p.pid != victims[i] && p.pid != GetCurrentProcessId())
          victims.push_back(p.pid);
  }
  int rc = 0;
  // Backwards, so each process goes after the descendants found through it: 30, 20, 10 in the
  // example above.
  for (auto it = victims.rbegin(); it != victims.rend(); ++it) {
    bool ok = kill_one(*it, o.code);
    print_json(Json{{"pid", *it}, {"killed", ok}});
    // Only the process named by --pid decides the exit code. A descendant that could not be
    // killed, perhaps because it had already ended, just shows "killed": false.
    if (!ok && *it == *o.pid) rc = 1;
  }
  return rc;
}

}  // namespace

// Argument 0 is the program and 1 the command, so options start at 2. They are all parsed before
// the command is looked up, so a bad option is reported even for an unknown command.
int wmain() {
  std::vector<std::wstring> args = own_arguments();
  if (args.size() < 2) return usage("no command");
  Options o;
  o.command = args[1];
  for (size_t i = 2; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    // Moves the loop's own index, so the value is not read again as an option. It takes whatever
    // comes next, even another option: "--title --all" looks for the title "--all".
    auto value = [&]() -> std::optional<std::wstring> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // A negative number goes through the signed parse and is widened to its two's complement, so
    // -1 becomes 64 one bits, and the casts below cut that to the width of the member.
    auto number = [&]() -> std::optional<uint64_t> {
      auto v = value();
      if (!v) return std::nullopt;
      if (auto n = parse_uint(*v)) return n;
      if (auto s = parse_int(*v)) return static_cast<uint64_t>(*s);
      return std::nullopt;
    };
    std::optional<uint64_t> n;
    if (a == L"--hwnd") {
      // The assignment stores the result and tests it at once: a missing value and an unreadable
      // number both arrive as nullopt.
      if (!(n = number())) return usage("--hwnd needs a number");
      o.filters.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(*n));
    } else if (a == L"--class") {
      if (!(o.filters.cls = value())) return usage("--class needs a name");
    } else if (a == L"--title") {
      if (!(o.filters.title = value())) return usage("--title needs a text");
    } else if (a == L"--title-prefix") {
      if (!(o.filters.title_prefix = value())) return usage("--title-prefix needs a text");
    } else if (a == L"--has-prop") {
      if (!(o.filters.has_prop = value())) return usage("--has-prop needs a name");
    } else if (a == L"--visible") {
      o.filters.visible_only = true;
    } else if (a == L"--pid") {
      if (!(n = number())) return usage("--pid needs a number");
      // One option with two uses: a window filter for the window commands and the target process
      // for alive, wait-exit and kill.
      o.filters.pid = o.pid = static_cast<DWORD>(*n);
    } else if (a == L"--prop") {
      auto v = value();
      if (!v) return usage("--prop needs a name");
      o.props.push_back(*v);
    } else if (a == L"--timeout") {
      if (!(n = number())) return usage("--timeout needs milliseconds");
      o.timeout_ms = static_cast<DWORD>(*n);
    } else if (a == L"--send-timeout") {
      if (!(n = number())) return usage("--send-timeout needs milliseconds");
      o.send_timeout_ms = static_cast<DWORD>(*n);
    } else if (a == L"--all") {
      o.all = true;
    } else if (a == L"--msg") {
      if (!(o.msg = value())) return usage("--msg needs a message");
    } else if (a == L"--wparam") {
      if (!(n = number())) return usage("--wparam needs a number");
      o.wparam = *n;
    } else if (a == L"--lparam") {
      if (!(n = number())) return usage("--lparam needs a number");
      o.lparam = *n;
    } else if (a == L"--text") {
      if (!(o.text = value())) return usage("--text needs a text");
    } else if (a == L"--copydata") {
      if (!(o.copydata = value())) return usage("--copydata needs a text");
    } else if (a == L"--copydata-file") {
      if (!(o.copydata_file = value())) return usage("--copydata-file needs a file");
    } else if (a == L"--dwdata") {
      if (!(n = number())) return usage("--dwdata needs a number");
      o.dwdata = *n;
    } else if (a == L"--name") {
      if (!(o.name = value())) return usage("--name needs a file name");
    } else if (a == L"--parent") {
      if (!(n = number())) return usage("--parent needs a pid");
      o.parent = static_cast<DWORD>(*n);
    } else if (a == L"--code") {
      if (!(n = number())) return usage("--code needs a number");
      o.code = static_cast<UINT>(*n);
    } else if (a == L"--tree") {
      o.tree = true;
    } else {
      return usage("unknown option " + narrow(a));
    }
  }
  // Each command's return value becomes the exit code of the program.
  if (o.command == L"find") return cmd_find(o);
  if (o.command == L"children") return cmd_children(o);
  if (o.command == L"send") return cmd_send(o, false);
  if (o.command == L"post") return cmd_send(o, true);
  if (o.command == L"wait-gone") return cmd_wait_gone(o);
  if (o.command == L"procs") return cmd_procs(o);
  if (o.command == L"alive") return cmd_alive(o);
  if (o.command == L"wait-exit") return cmd_wait_exit(o);
  if (o.command == L"kill") return cmd_kill(o);
  return usage("unknown command " + narrow(o.command));
}
