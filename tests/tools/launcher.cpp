// launcher.exe: starts a program with environment variables of the test's
// choosing. Wine rebuilds LOCALAPPDATA, USERPROFILE, ProgramFiles and the
// like for every process started from Linux, but a child inherits what a
// Windows parent sets, so the tests start the program through this.
//
//   launcher.exe [--env NAME=VALUE]... [--unset NAME]... [--cwd DIR]
//                [--wait | --no-wait] [--pid-file FILE] [--null-stdio]
//                [--stderr FILE] [--cmdline TEXT] -- PROGRAM [ARGS...]
//
// Prints {"event":"started","pid":N} once the child runs; with --wait (the
// default) also {"event":"exited","pid":N,"exit_code":C} and ends with the
// child's exit code. --cmdline gives the child's whole command line
// verbatim (PROGRAM is still the program that is started). Exit codes of
// its own: 251 usage, 252 the child could not be started. --stderr sends the
// child's standard error to FILE (appended; input and output go to NUL).

#include "tool_support.hpp"

using namespace vantro::tools;

namespace {

int usage(const std::string& why) {
  write_stderr("launcher: " + why +
               "\nusage: launcher.exe [--env NAME=VALUE]... [--unset NAME]... [--cwd DIR] "
               "[--wait|--no-wait] [--pid-file FILE] [--null-stdio] [--stderr FILE] [--cmdline TEXT] -- "
               "PROGRAM [ARGS...]\n");
  return 251;
}

}  // namespace

int wmain() {
  std::vector<std::wstring> args = own_arguments();
  std::optional<std::wstring> cwd, pid_file, cmdline, stderr_file;
  bool wait = true;
  bool null_stdio = false;
  size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    auto value = [&]() -> std::optional<std::wstring> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == L"--") {
      ++i;
      break;
    } else if (a == L"--env") {
      auto v = value();
      if (!v) return usage("--env needs NAME=VALUE");
      size_t eq = v->find(L'=', 1);  // names like "=C:" start with '='
      if (eq == std::wstring::npos) return usage("--env needs NAME=VALUE");
      std::wstring name = v->substr(0, eq), text = v->substr(eq + 1);
      if (!SetEnvironmentVariableW(name.c_str(), text.c_str()))
        return usage("cannot set " + narrow(name) + ": " + last_error_text());
    } else if (a == L"--unset") {
      auto v = value();
      if (!v) return usage("--unset needs NAME");
      SetEnvironmentVariableW(v->c_str(), nullptr);
    } else if (a == L"--cwd") {
      if (!(cwd = value())) return usage("--cwd needs DIR");
    } else if (a == L"--pid-file") {
      if (!(pid_file = value())) return usage("--pid-file needs FILE");
    } else if (a == L"--stderr") {
      if (!(stderr_file = value())) return usage("--stderr needs FILE");
    } else if (a == L"--cmdline") {
      if (!(cmdline = value())) return usage("--cmdline needs TEXT");
    } else if (a == L"--wait") {
      wait = true;
    } else if (a == L"--no-wait") {
      wait = false;
    } else if (a == L"--null-stdio") {
      null_stdio = true;
    } else {
      return usage("unknown option " + narrow(a));
    }
  }
  if (i >= args.size()) return usage("no program given");
  std::vector<std::wstring> child_args(args.begin() + static_cast<ptrdiff_t>(i), args.end());
  std::wstring program = child_args[0];
  std::wstring line = cmdline ? *cmdline : join_command_line(child_args);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE null_in = INVALID_HANDLE_VALUE, null_out = INVALID_HANDLE_VALUE;
  HANDLE err_file = INVALID_HANDLE_VALUE;
  BOOL inherit = FALSE;
  if (null_stdio || stderr_file) {
    // Without inherited pipes the child cannot hold the harness's output
    // pipe open after this launcher has ended.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr);
    null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in;
    si.hStdOutput = null_out;
    si.hStdError = null_out;
    inherit = TRUE;
  }
  if (stderr_file) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    err_file = CreateFileW(stderr_file->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (err_file == INVALID_HANDLE_VALUE) return usage("cannot open " + narrow(*stderr_file));
    si.hStdError = err_file;
  }
  PROCESS_INFORMATION pi{};
  std::wstring mutable_line = line;
  // The program path is given as the application name, so a path with blanks
  // needs no search and --cmdline can hold anything.
  std::wstring application = program;
  BOOL started = CreateProcessW(application.c_str(), mutable_line.data(), nullptr, nullptr,
                                inherit, CREATE_UNICODE_ENVIRONMENT, nullptr,
                                cwd ? cwd->c_str() : nullptr, &si, &pi);
  if (!started) {
    // Not a path: let the search order find it (e.g. "cmd.exe").
    mutable_line = line;
    started = CreateProcessW(nullptr, mutable_line.data(), nullptr, nullptr, inherit,
                             CREATE_UNICODE_ENVIRONMENT, nullptr, cwd ? cwd->c_str() : nullptr,
                             &si, &pi);
  }
  DWORD create_error = GetLastError();
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (null_out != INVALID_HANDLE_VALUE) CloseHandle(null_out);
  if (err_file != INVALID_HANDLE_VALUE) CloseHandle(err_file);
  if (!started) {
    print_json(Json{{"event", "error"}, {"error", last_error_text(create_error)}});
    return 252;
  }
  CloseHandle(pi.hThread);
  if (pid_file) write_file_atomically(*pid_file, std::to_string(pi.dwProcessId) + "\n");
  print_json(Json{{"event", "started"}, {"pid", pi.dwProcessId}});
  if (!wait) {
    CloseHandle(pi.hProcess);
    return 0;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  print_json(Json{{"event", "exited"}, {"pid", pi.dwProcessId}, {"exit_code", code}});
  return static_cast<int>(code);
}
