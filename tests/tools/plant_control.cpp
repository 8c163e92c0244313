// The control of the DLL-planting test: linked the ordinary way, it imports
// dwmapi.dll and bcrypt.dll at start, so a DLL of either name beside it is
// loaded before its first line. Prints what the two calls answered.

#include <windows.h>

#include <bcrypt.h>
#include <dwmapi.h>

#include <cstdio>

int wmain() {
  BOOL composition = FALSE;
  const HRESULT dwm = DwmIsCompositionEnabled(&composition);
  unsigned char byte = 0;
  const NTSTATUS random = BCryptGenRandom(nullptr, &byte, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::printf("{\"dwm\":%ld,\"bcrypt\":%ld}\n", static_cast<long>(dwm), static_cast<long>(random));
  return 0;
}
