#include <windows.h>

#include <string>

#include "music_helper/music_seams.hpp"

namespace vantro {

void write_standard_error_line(std::string_view line) {
  // A program without a console has no handle here, and the line goes nowhere.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    DWORD written = 0;
    if (!WriteFile(err, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0) return;
    rest.remove_prefix(written);
  }
}

}  // namespace vantro
