// A stand-in for a system DLL, planted beside a program to see whether the
// program loads it: when loaded it writes the file "{its own path}.loaded".
// It exports, as stubs that fail, the functions the control program
// imports, so that a program linked the ordinary way can start with it.

#include <windows.h>

extern "C" __declspec(dllexport) HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (enabled != nullptr) *enabled = FALSE;
  return E_FAIL;
}

extern "C" __declspec(dllexport) LONG BCryptGenRandom(void*, unsigned char*, ULONG, ULONG) {
  return static_cast<LONG>(0xC0000001L);  // STATUS_UNSUCCESSFUL
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH + 16] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  lstrcatW(path, L".loaded");
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return TRUE;
}
