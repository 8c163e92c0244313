#pragma once

// The registry that lets the page's "cancel" reach the child processes of a
// running search or download: the running jobs with their cancel flags, a
// short list of cancels that came before their job started, and the calling
// thread's current job, which the child runner polls.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace vantro {

inline constexpr size_t JOB_ID_MAX_CHARS = 64;
inline constexpr size_t PRE_CANCEL_MAX = 64;
inline constexpr std::chrono::seconds PRE_CANCEL_TTL{600};

// The first 64 characters (Unicode scalar values) of a job text, untrimmed.
std::string job_id_of(std::string_view job);

// Registers the job (an empty text gets the made-up id "unnamed-{uuid}"),
// takes over an earlier cancel of its id and makes it the thread's current
// job. No random bytes for a made-up id ends only this request.
[[nodiscard]] OsResult<std::string> begin_music_job(std::string_view job);

// Clears the thread's current job and removes the registration.
void end_music_job(const std::string& id);

// Flags the running job with that id (true), or remembers the cancel for a
// job that has not started yet (false). An empty text stores nothing.
bool cancel_job(std::string_view job);

// Flags every running job (the helper was turned off); leaves the early
// cancels alone.
void cancel_all_music_jobs();

// Replaces the calling thread's current job; returns the previous one.
std::optional<std::string> set_current_job(std::optional<std::string> id);

// Whether the calling thread's current job has been cancelled; a thread
// without a job is never cancelled.
bool current_job_cancelled();

// The clock that ages early cancels; tests put a clock of their own here
// (nullptr restores the steady clock).
using MonotonicNow = std::chrono::steady_clock::time_point (*)();
void set_music_job_clock(MonotonicNow now);

// For tests: whether an early cancel for the id is remembered, and how many.
bool is_pre_cancelled(std::string_view id);
size_t pre_cancelled_count();

}  // namespace vantro
