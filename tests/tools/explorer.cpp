// explorer.exe: a stand-in for C:\windows\explorer.exe of the test prefix
// (Wine's desktop runs system32\explorer.exe, so that one stays). Logs its
// command line as one JSON line {"cmdline", "pid"} to %VANTRO_EXPLORER_LOG%,
// else explorer-log.jsonl beside this program, and ends.

#include "tool_support.hpp"

using namespace vantro::tools;

int wmain() {
  std::wstring log = get_env(L"VANTRO_EXPLORER_LOG").value_or(module_dir() + L"\\explorer-log.jsonl");
  Json line = {{"cmdline", narrow(GetCommandLineW())}, {"pid", GetCurrentProcessId()}};
  return append_line(log, json_line(line)) ? 0 : 1;
}
