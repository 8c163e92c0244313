#pragma once

// Where the stand-in programs of the tests are built: test programs live in
// build/windows/tests, the tools in build/windows/test-tools.

#include <windows.h>

#include <string>

namespace vantro::testing {

inline std::wstring test_tool_path(const wchar_t* name) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  path.resize(path.find_last_of(L'\\'));
  path.resize(path.find_last_of(L'\\'));
  return path + L"\\test-tools\\" + name;
}

}  // namespace vantro::testing
