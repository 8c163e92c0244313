/*
 * Keeps the state of yt-dlp as files in the tools folder: the program, its version text and an
 * empty marker that switches the helper off. A copy beside the running program counts only after
 * its SHA-256 matches the built-in manifest, and that verdict is kept for the life of the process,
 * while the tools folder is looked at afresh on each call. Release tags are read in two ways:
 * parse_version gives a strict list of numbers for comparing, and tag_date gives a moment in
 * FILETIME ticks.
 */
#include "music_helper/tools_folder.hpp"

#include <charconv>
#include <mutex>

#include "base/assets.hpp"
#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/program_path.hpp"
#include "base/sha256.hpp"
#include "base/utf.hpp"
#include "url/unicode.hpp"

namespace vantro {
namespace fs = std::filesystem;

namespace {

// Pieces of the text between the "." separators, empty ones kept.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    // A text without a dot gives one piece, and "2026..1" gives "2026", "" and "1", so a caller
    // can see the empty piece and refuse it.
    size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

std::optional<int64_t> signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars accepts a minus sign itself, so asking for a digit here refuses a second sign, as
  // in "+-5".
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value beyond 64 bits and left-over characters, as in "5x", both give none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// Days from 1970-01-01 to the date (proleptic Gregorian), for a month in
// 1..12; the day may run past the month's end.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, which puts the leap day at the end of a year; January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Taking off 399 makes the division round down for negative years: -1 gives era -1 and
  // year_of_era 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01 the year is 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era
  // 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

OsResult<fs::path> tools_dir() {
  auto data = data_folder_path();
  if (!data) return std::move(data).error();
  return join_path(*data, L"tools");
}

bool is_file(const fs::path& path) {
  std::error_code error;
  auto status = fs::status(path, error);
  if (error || !fs::exists(status)) return false;
  return !fs::is_directory(status) && !fs::is_symlink(status);
}

bool music_helper_off() {
  auto tools = tools_dir();
  // When the tools folder can't be named, the helper counts as switched on.
  if (!tools) return false;
  std::error_code error;
  return fs::exists(*tools / "helper-off", error);
}

OsResult<void> set_helper_off(bool on) {
  auto tools = tools_dir();
  if (!tools) return std::move(tools).error();
  const fs::path marker = *tools / "helper-off";
  // The parameter is the wanted state of the helper, not of the marker: true removes the file.
  if (on) {
    std::error_code error;
    fs::remove(marker, error);
    if (error && error != std::errc::no_such_file_or_directory) return OsError::from_code(error.value());
    return Ok{};
  }
  if (auto made = create_folders(*tools); !made) return made;
  return write_whole_file(marker, "");
}

std::string_view ytdlp_manifest() { return asset("yt-dlp-manifest.txt"); }

std::optional<std::string> manifest_value(std::string_view manifest, std::string_view key) {
  size_t start = 0;
  while (start < manifest.size()) {
    size_t end = manifest.find('\n', start);
    if (end == std::string_view::npos) end = manifest.size();
    std::u32string line = utf8_to_utf32(manifest.substr(start, end - start));
    start = end + 1;
    // The last entry is the word being built. A run of white space adds at most one new entry, and
    // an empty one left at the line's end is dropped below.
    std::vector<std::u32string> words(1);
    for (char32_t c : line) {
      if (is_white_space(c)) {
        if (!words.back().empty()) words.emplace_back();
      } else {
        words.back() += c;
      }
    }
    if (words.back().empty()) words.pop_back();
    if (words.size() >= 2 && utf32_to_utf8(words[0]) == key) return utf32_to_utf8(words[1]);
  }
  return std::nullopt;
}

std::optional<fs::path> find_setup_copy(const fs::path& program_file, std::string_view manifest) {
  if (!program_file.has_parent_path()) return std::nullopt;
  const fs::path copy = program_file.parent_path() / "tools" / "yt-dlp.exe";
  auto wanted = manifest_value(manifest, "yt-dlp.exe");
  if (!wanted || wanted->size() != 64) return std::nullopt;
  // yt-dlp.exe is some 24 MB: hashed piece by piece rather than held whole.
  Sha256 hash;
  if (!read_file_pieces(copy, [&](std::string_view piece) { hash.update(piece); })) return std::nullopt;
  // The digests are compared as text, so the manifest must write its hex letters in the same case
  // as to_hex.
  if (to_hex(hash.finish()) != *wanted) return std::nullopt;
  return copy;
}

const std::optional<fs::path>& setup_copy() {
  // A function-local static is initialised once even with several threads calling, so the file is
  // hashed on the first call only; a copy added or replaced later is not noticed by this process.
  static const std::optional<fs::path> copy = [] {
    auto program = program_path();
    return program ? find_setup_copy(*program, ytdlp_manifest()) : std::nullopt;
  }();
  return copy;
}

bool ytdlp_available() {
  auto tools = tools_dir();
  if (tools && is_file(*tools / "yt-dlp.exe")) return true;
  return setup_copy().has_value();
}

std::optional<Version> parse_version(std::string_view text) {
  auto pieces = split_dots(text);
  if (pieces.size() < 3 || pieces.size() > 4) return std::nullopt;
  Version version;
  for (std::string_view piece : pieces) {
    // At most eight digits per piece keep the sum below far from the 64-bit limit.
    if (piece.empty() || piece.size() > 8) return std::nullopt;
    uint64_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    version.push_back(value);
  }
  // 2025.12.31 and 2025.12.31.5 pass, and 2025.13.1 fails on its month. The day is not checked
  // against the month's length, so 2025.2.31 passes too.
  if (version[0] < 2020 || version[0] > 2100 || version[1] < 1 || version[1] > 12 || version[2] < 1 ||
      version[2] > 31 || (version.size() == 4 && version[3] > 99))
    return std::nullopt;
  return version;
}

std::optional<FileTicks> tag_date(std::string_view text) {
  auto pieces = split_dots(text);
  // Pieces after the third are ignored here, so 2025.12.31.5 has the same date as 2025.12.31.
  if (pieces.size() < 3) return std::nullopt;
  auto year = signed_decimal(pieces[0]);
  auto month = signed_decimal(pieces[1]);
  auto day = signed_decimal(pieces[2]);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  // Beyond this the ticks leave the 64-bit range anyway; it keeps the day
  // count itself from overflowing.
  if (*year > 100000000 || *year < -100000000) return std::nullopt;
  const int64_t days = days_from_civil(*year, *month, *day);
  if (days < 0) return std::nullopt;
  int64_t ticks = 0;
  // Days become ticks and are moved from the 1970 epoch to that of 1601: 1970.01.02 is one day,
  // which gives 116445600000000000. Overflow in either step gives none.
  if (__builtin_mul_overflow(days, int64_t{864000000000}, &ticks) ||
      __builtin_add_overflow(ticks, int64_t{116444736000000000}, &ticks))
    return std::nullopt;
  return ticks;
}

std::optional<Version> installed_version(const fs::path& tools) {
  if (!is_file(tools / "yt-dlp.exe")) return std::nullopt;
  auto text = read_file_prefix(tools / "yt-dlp.version", 4096);
  if (!text) return std::nullopt;
  return parse_version(trim_white_space(*text));
}

}  // namespace vantro
