/*
 * Writes one line to standard error, newline included, with a single fwrite call.
 */
#include <cstdio>
#include <string>

#include "music_helper/music_seams.hpp"

namespace vantro {

void write_standard_error_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace vantro
