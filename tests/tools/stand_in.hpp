#pragma once

// The rule engine that the stand-in outside programs (curl.exe, yt-dlp.exe)
// share: a rule file read on every run, the first matching rule answers, and
// a log of JSON lines that records what the program under test handed over.
//
// Common rule members (all optional):
//   match        substring of the target ("" or missing: any target)
//   match_args   arguments that must all be present
//   exit         exit code (default 0)
//   stdout / stdout_b64 / stdout_size   bytes written to standard output
//   stderr / stderr_b64 / stderr_size   bytes written to standard error
//                (_size: that many bytes of a repeating pattern)
//   delay_ms     wait before answering
//   spawn        true: start a grandchild (this program again) that sleeps
//                for 10 minutes; its pid is logged as "grandchild"
//   hang         true: after answering, never end (the runner must stop it)
//
// Log lines: {"event":"run", argv, command_line, pid, parent, path, cwd, env,
// in_job, stdin_at_end, std_handles, time_ms, target} when a run starts and
// {"event":"done", argv, target, rule, exit, pid, grandchild, time_ms, ...}
// when it has answered (before a hang).

#include "tool_support.hpp"

namespace vantro::tools::stand_in {

inline const char* const GRANDCHILD_FLAG = "--stand-in-grandchild";

struct Setup {
  std::wstring rules_path, log_path;
};

// Rule and log paths from the environment, else beside the program.
inline Setup setup_from(const wchar_t* rules_env, const wchar_t* log_env, const wchar_t* default_name) {
  return Setup{get_env(rules_env).value_or(module_dir() + L"\\" + default_name + L"-rules.json"),
               get_env(log_env).value_or(module_dir() + L"\\" + default_name + L"-log.jsonl")};
}

inline Json load_rules(const std::wstring& path) {
  if (auto text = read_whole_file(path)) {
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_object() && parsed.contains("rules")) parsed = parsed["rules"];
    if (parsed.is_array()) return parsed;
  }
  return Json::array();
}

inline std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, buffer = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

inline std::string pattern_bytes(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

// A byte member given as text, base64 (name_b64) or a size (name_size).
inline std::optional<std::string> bytes_member(const Json& rule, const std::string& name) {
  if (rule.contains(name + "_b64") && rule[name + "_b64"].is_string())
    return base64_decode(rule[name + "_b64"].get<std::string>());
  if (rule.contains(name + "_size") && rule[name + "_size"].is_number_unsigned())
    return pattern_bytes(rule[name + "_size"].get<size_t>());
  if (rule.contains(name) && rule[name].is_string()) return rule[name].get<std::string>();
  return std::nullopt;
}

inline bool rule_matches(const Json& rule, std::string_view target, const std::vector<std::string>& argv) {
  if (!rule.is_object()) return false;
  if (rule.contains("match") && rule["match"].is_string() &&
      target.find(rule["match"].get<std::string>()) == std::string_view::npos)
    return false;
  if (rule.contains("match_args") && rule["match_args"].is_array()) {
    for (const auto& wanted : rule["match_args"]) {
      if (!wanted.is_string()) return false;
      bool found = false;
      for (const auto& a : argv) found = found || a == wanted.get<std::string>();
      if (!found) return false;
    }
  }
  return true;
}

// Index of the first matching rule, or none.
inline std::optional<size_t> find_rule(const Json& rules, std::string_view target,
                                       const std::vector<std::string>& argv) {
  for (size_t i = 0; i < rules.size(); ++i)
    if (rule_matches(rules[i], target, argv)) return i;
  return std::nullopt;
}

inline std::string handle_type(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return "disk";
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "unknown";
  }
}

// Whether standard input is at its end: true for the null device or an
// empty file, false when bytes wait or it could block.
inline bool stdin_at_end() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
  DWORD type = GetFileType(in);
  if (type == FILE_TYPE_PIPE) {
    DWORD available = 0;
    if (PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) return false;
    return GetLastError() == ERROR_BROKEN_PIPE;
  }
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_DISK) return false;
  if (type == FILE_TYPE_CHAR) {
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode)) return false;  // a console would block
  }
  char byte;
  DWORD got = 0;
  return ReadFile(in, &byte, 1, &got, nullptr) && got == 0;
}

inline std::wstring current_folder() {
  std::wstring folder(32768, L'\0');
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  folder.resize(n);
  return folder;
}

inline Json chosen_environment() {
  Json env = Json::object();
  for (const wchar_t* name : {L"LOCALAPPDATA", L"SystemRoot", L"USERPROFILE", L"TEMP", L"VANTRO_MARK"}) {
    auto value = get_env(name);
    env[narrow(name)] = value ? Json(narrow(*value)) : Json(nullptr);
  }
  return env;
}

inline Json run_record(const std::vector<std::string>& argv, std::string_view target) {
  BOOL in_job = FALSE;
  IsProcessInJob(GetCurrentProcess(), nullptr, &in_job);
  return Json{{"event", "run"},
              {"argv", argv},
              {"target", target},
              {"command_line", narrow(GetCommandLineW())},
              {"pid", GetCurrentProcessId()},
              {"parent", parent_pid_of(GetCurrentProcessId())},
              {"path", narrow(module_path())},
              {"cwd", narrow(current_folder())},
              {"env", chosen_environment()},
              {"in_job", in_job != FALSE},
              {"stdin_at_end", stdin_at_end()},
              {"std_handles",
               {handle_type(STD_INPUT_HANDLE), handle_type(STD_OUTPUT_HANDLE), handle_type(STD_ERROR_HANDLE)}},
              {"time_ms", unix_ms()}};
}

// The grandchild: this program again, started with nothing inherited.
inline DWORD spawn_grandchild() {
  std::wstring line = quote_arg(module_path()) + L" " + widen(GRANDCHILD_FLAG);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(module_path().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info))
    return 0;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

// True when this run is a grandchild: it sleeps and ends.
inline bool run_as_grandchild(const std::vector<std::wstring>& args) {
  if (args.size() != 2 || narrow(args[1]) != GRANDCHILD_FLAG) return false;
  Sleep(600000);
  return true;
}

// What a run answers with, filled from the rule and by the program.
struct Answer {
  int exit = 0;
  std::string out, err;
  bool hang = false, spawn = false;
};

// The common members of a rule (call after the delay).
inline Answer common_answer(const Json& rule) {
  Answer a;
  if (rule.contains("exit") && rule["exit"].is_number_integer()) a.exit = rule["exit"].get<int>();
  a.out = bytes_member(rule, "stdout").value_or("");
  a.err = bytes_member(rule, "stderr").value_or("");
  a.hang = rule.value("hang", false);
  a.spawn = rule.value("spawn", false);
  return a;
}

inline void delay(const Json& rule) {
  if (rule.contains("delay_ms") && rule["delay_ms"].is_number_unsigned()) Sleep(rule["delay_ms"].get<DWORD>());
}

// Writes the answer, logs "done" with the extra members, then hangs or
// returns the exit code.
inline int finish(const Setup& setup, const Answer& a, Json done) {
  write_stdout(a.out);
  if (!a.err.empty()) {
    // Large error output goes out in pieces, as a real program's would.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    std::string_view rest = a.err;
    while (!rest.empty() && err != nullptr && err != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 4096));
      if (!WriteFile(err, rest.data(), chunk, &written, nullptr) || written == 0) break;
      rest.remove_prefix(written);
    }
  }
  DWORD grandchild = a.spawn ? spawn_grandchild() : 0;
  done["event"] = "done";
  done["exit"] = a.exit;
  done["pid"] = GetCurrentProcessId();
  done["grandchild"] = grandchild;
  done["time_ms"] = unix_ms();
  append_line(setup.log_path, json_line(done));
  if (a.hang) Sleep(INFINITE);
  return a.exit;
}

}  // namespace vantro::tools::stand_in
