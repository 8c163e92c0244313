#pragma once

// What the music helper asks of the world beyond its files and children,
// each replaceable by a test: the system time, the user's Yes/No answer and
// the standard-error line of a failure.

#include <string_view>

#include "music_helper/tools_folder.hpp"

namespace vantro {

// The current system time in ticks.
FileTicks music_now();
using MusicClock = FileTicks (*)();
void set_music_clock(MusicClock clock);  // nullptr: the system clock

// The consent prompt; the whole text is both decline key and message.
bool ask_music_consent(std::string_view text);
using MusicConsent = bool (*)(std::string_view text);
void set_music_consent(MusicConsent consent);  // nullptr: the real prompt

// One line on standard error (when the process has one).
void write_music_error(std::string_view line);
using MusicErrorSink = void (*)(std::string_view line);
void set_music_error_sink(MusicErrorSink sink);  // nullptr: standard error

// The platform's side: the line and a line end on the standard error handle.
void write_standard_error_line(std::string_view line);

}  // namespace vantro
