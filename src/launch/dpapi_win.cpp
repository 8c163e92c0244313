#include <windows.h>

#include <wincrypt.h>
#include <dpapi.h>

#include "launch/dpapi.hpp"

namespace vantro {

OsResult<std::string> dpapi_transform(std::string_view data, const Sha256Digest& entropy,
                                      bool protect) {
  // An empty view may carry a null pointer; the API wants a buffer.
  static BYTE empty = 0;
  DATA_BLOB input{static_cast<DWORD>(data.size()),
                  data.empty() ? &empty : reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB salt{static_cast<DWORD>(entropy.size()), const_cast<BYTE*>(entropy.data())};
  DATA_BLOB output{0, nullptr};
  // Current user only (no CRYPTPROTECT_LOCAL_MACHINE), and never a prompt.
  const BOOL done =
      protect ? CryptProtectData(&input, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
              : CryptUnprotectData(&input, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                   &output);
  if (!done) return OsError::last();
  if (output.pbData == nullptr) {
    return OsError::make(ErrorKind::invalid_data, "the system returned no protected data");
  }
  std::string copy(reinterpret_cast<const char*>(output.pbData), output.cbData);
  // The system's copy of a secret must not linger in freed heap memory.
  if (!protect) SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  return copy;
}

}  // namespace vantro
