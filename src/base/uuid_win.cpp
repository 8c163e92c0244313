#include <windows.h>
#include <bcrypt.h>

#include "base/uuid.hpp"

namespace vantro {
namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng is the system's preferred source, but it lives in
// bcryptprimitives.dll, which Wine 8 lacks; a static import would stop the
// program from loading there. Look it up once and fall back to
// BCryptGenRandom.
ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = [] {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFn{};
    return reinterpret_cast<ProcessPrngFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return fn;
}

}  // namespace

OsResult<void> os_random_bytes(uint8_t* data, size_t size) {
  if (auto prng = process_prng()) {
    if (prng(data, size)) return Ok{};
  }
  NTSTATUS status = BCryptGenRandom(nullptr, data, static_cast<ULONG>(size),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (BCRYPT_SUCCESS(status)) return Ok{};
  // The NTSTATUS is kept as the code; Windows has no user text for most of them.
  return OsError{ErrorKind::other, static_cast<int>(status), "BCryptGenRandom failed"};
}

}  // namespace vantro
