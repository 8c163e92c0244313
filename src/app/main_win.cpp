#include <windows.h>

#include "app/vantro_chat_win.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // First, before anything can load a library: only System32 is searched
  // from here on, never the program's own folder or the current one, where
  // a download could have left a DLL of a system name. The DLLs that are
  // not KnownDLLs are delay-loaded, so none of them came in before this.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) || !SetDllDirectoryW(L"")) {
    MessageBoxW(nullptr, L"VantroChat cannot limit where Windows loads its libraries from, so it does not start.",
                L"VantroChat", MB_OK | MB_ICONERROR);
    return 1;
  }
  return vantro::run_vantro_chat();
}
