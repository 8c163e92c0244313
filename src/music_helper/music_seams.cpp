/*
 * Sends the clock, consent and error-line requests to an installed replacement, or to the real
 * implementation while the pointer is null.
 */
#include "music_helper/music_seams.hpp"

#include <atomic>

#include "base/file_io.hpp"
#include "launch/consent.hpp"

namespace vantro {
namespace {

std::atomic<MusicClock> clock_seam{nullptr};
std::atomic<MusicConsent> consent_seam{nullptr};
std::atomic<MusicErrorSink> error_seam{nullptr};

}  // namespace

FileTicks music_now() {
  // The pointer is loaded once, so a replacement made meanwhile cannot turn it null between test
  // and call. The other two functions do the same.
  MusicClock clock = clock_seam.load();
  return clock != nullptr ? clock() : system_time_ticks();
}

void set_music_clock(MusicClock clock) { clock_seam.store(clock); }

bool ask_music_consent(std::string_view text) {
  MusicConsent consent = consent_seam.load();
  return consent != nullptr ? consent(text) : ask_consent(text, text);
}

void set_music_consent(MusicConsent consent) { consent_seam.store(consent); }

void write_music_error(std::string_view line) {
  MusicErrorSink sink = error_seam.load();
  if (sink != nullptr) {
    sink(line);
  } else {
    write_standard_error_line(line);
  }
}

void set_music_error_sink(MusicErrorSink sink) { error_seam.store(sink); }

}  // namespace vantro
