// pdh.dll stand-in for the end-to-end tests (Wine's own fails every GPU
// engine counter): the five performance-counter calls the program makes,
// with the GPU engine items taken from the environment variable
// VANTRO_FAKE_PDH_ITEMS:
//
//   NAME=VALUE[@STATUS];NAME=VALUE[@STATUS];...
//
// NAME is an instance name such as "pid_SELF_luid_0x0_0x1_phys_0_eng_0_engtype_3D";
// "SELF" in it becomes the id of the process that loaded this DLL. STATUS is
// the item's counter status (default 0, valid data). Without the variable,
// adding the counter fails as it does on Wine. The test installs the DLL
// into the prefix's system32 and starts the program with the override
// "pdh=n"; it is never shipped.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr LONG MORE_DATA = static_cast<LONG>(0x800007D2);
constexpr LONG NO_OBJECT = static_cast<LONG>(0xC0000BB9);
constexpr LONG INVALID_ARGUMENT = static_cast<LONG>(0xC0000BBD);
constexpr LONG INVALID_HANDLE = static_cast<LONG>(0xC0000BBC);
constexpr DWORD FORMAT_DOUBLE = 0x00000200;
constexpr wchar_t GPU_PATH[] = L"\\GPU Engine(*)\\Utilization Percentage";

int query_token = 0;
int counter_token = 0;

struct Item {
  std::wstring name;
  double value = 0;
  DWORD status = 0;
};

// The layout of one formatted item on 64-bit Windows.
struct FormattedItem {
  wchar_t* name;
  DWORD status;
  double value;
};
static_assert(sizeof(FormattedItem) == 24);

std::wstring replace_self(std::wstring name) {
  const std::wstring self = std::to_wstring(GetCurrentProcessId());
  for (size_t at = name.find(L"SELF"); at != std::wstring::npos; at = name.find(L"SELF", at + self.size()))
    name.replace(at, 4, self);
  return name;
}

bool configured(std::wstring* text) {
  wchar_t buffer[4096];
  const DWORD length = GetEnvironmentVariableW(L"VANTRO_FAKE_PDH_ITEMS", buffer, 4096);
  if (length == 0 || length >= 4096) return false;
  if (text != nullptr) text->assign(buffer, length);
  return true;
}

std::vector<Item> items() {
  std::wstring text;
  std::vector<Item> out;
  if (!configured(&text)) return out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring part = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = part.rfind(L'=');
    if (equals == std::wstring::npos) continue;
    Item item;
    item.name = replace_self(part.substr(0, equals));
    std::wstring value = part.substr(equals + 1);
    if (const size_t at = value.find(L'@'); at != std::wstring::npos) {
      item.status = static_cast<DWORD>(std::wcstoul(value.c_str() + at + 1, nullptr, 10));
      value.resize(at);
    }
    item.value = std::wcstod(value.c_str(), nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

extern "C" {

__declspec(dllexport) LONG WINAPI PdhOpenQueryW(LPCWSTR source, DWORD_PTR, HANDLE* query) {
  if (source != nullptr || query == nullptr) return INVALID_ARGUMENT;
  *query = &query_token;
  return ERROR_SUCCESS;
}

__declspec(dllexport) LONG WINAPI PdhAddEnglishCounterW(HANDLE query, LPCWSTR path, DWORD_PTR, HANDLE* counter) {
  if (query != &query_token) return INVALID_HANDLE;
  if (path == nullptr || counter == nullptr) return INVALID_ARGUMENT;
  if (std::wcscmp(path, GPU_PATH) != 0 || !configured(nullptr)) return NO_OBJECT;
  *counter = &counter_token;
  return ERROR_SUCCESS;
}

__declspec(dllexport) LONG WINAPI PdhCollectQueryData(HANDLE query) {
  return query == &query_token ? ERROR_SUCCESS : INVALID_HANDLE;
}

__declspec(dllexport) LONG WINAPI PdhGetFormattedCounterArrayW(HANDLE counter, DWORD format, LPDWORD size,
                                                               LPDWORD count, void* buffer) {
  if (counter != &counter_token) return INVALID_HANDLE;
  if (format != FORMAT_DOUBLE || size == nullptr || count == nullptr) return INVALID_ARGUMENT;
  const std::vector<Item> list = items();
  size_t needed = list.size() * sizeof(FormattedItem);
  for (const auto& item : list) needed += (item.name.size() + 1) * sizeof(wchar_t);
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<DWORD>(needed);
    *count = static_cast<DWORD>(list.size());
    return MORE_DATA;
  }
  auto* out = static_cast<FormattedItem*>(buffer);
  auto* names = reinterpret_cast<wchar_t*>(out + list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    std::memcpy(names, list[i].name.c_str(), (list[i].name.size() + 1) * sizeof(wchar_t));
    out[i] = FormattedItem{names, list[i].status, list[i].value};
    names += list[i].name.size() + 1;
  }
  *size = static_cast<DWORD>(needed);
  *count = static_cast<DWORD>(list.size());
  return ERROR_SUCCESS;
}

__declspec(dllexport) LONG WINAPI PdhCloseQuery(HANDLE query) {
  return query == &query_token ? ERROR_SUCCESS : INVALID_HANDLE;
}

}  // extern "C"
