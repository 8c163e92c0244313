// unprotect.exe {file} {label}: undoes the current user's data protection
// of a file with the SHA-256 digest of the label as entropy, straight
// through the system call, and writes the plain bytes to standard output.
// Exit 0, 1 when the system refuses, 2 for a bad call or unreadable file.

#include <windows.h>

#include <wincrypt.h>
#include <dpapi.h>

#include <cstdio>
#include <string>

#include "base/sha256.hpp"
#include "base/utf.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: unprotect file label\n", stderr);
    return 2;
  }
  std::FILE* file = _wfopen(argv[1], L"rb");
  if (file == nullptr) return 2;
  std::string sealed;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) sealed.append(chunk, got);
  std::fclose(file);

  auto entropy = vantro::sha256(vantro::wide_to_utf8(argv[2]));
  DATA_BLOB input{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(sealed.data())};
  DATA_BLOB salt{static_cast<DWORD>(entropy.size()), entropy.data()};
  DATA_BLOB output{0, nullptr};
  if (!CryptUnprotectData(&input, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    std::fprintf(stderr, "CryptUnprotectData failed: %lu\n", GetLastError());
    return 1;
  }
  std::fwrite(output.pbData, 1, output.cbData, stdout);
  std::fflush(stdout);
  LocalFree(output.pbData);
  return 0;
}
