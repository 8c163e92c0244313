/*
 * Keeps the cancel state that links a cancelling thread with the thread running a job. Beginning a
 * job registers its id and binds it to the calling thread, whose later polls look the flag up by
 * that id. A cancel for an id not registered is kept by time and consumed when a job with that id
 * begins. The two maps have separate mutexes, and where both are needed the job lock is taken
 * first.
 */
#include "music_helper/music_jobs.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "base/uuid.hpp"

namespace vantro {
namespace {

using Instant = std::chrono::steady_clock::time_point;

std::atomic<MonotonicNow> job_clock{nullptr};

Instant now() {
  MonotonicNow clock = job_clock.load();
  return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

// Lock order: MUSIC_JOBS before PRE_CANCELLED_JOBS, never the other way.
struct Jobs {
  std::mutex mutex;
  std::unordered_map<std::string, bool> cancelled;
};
struct PreCancels {
  std::mutex mutex;
  std::unordered_map<std::string, Instant> since;
};

Jobs& music_jobs() {
  static Jobs jobs;
  return jobs;
}

PreCancels& pre_cancelled_jobs() {
  static PreCancels pre;
  return pre;
}

// Set per thread, so a helper thread sees no job unless it calls set_current_job itself.
thread_local std::optional<std::string> current_job;

// Called with the pre-cancel lock held.
void purge_pre_cancelled(PreCancels& pre) {
  // Elapsed time is cut to whole seconds: an entry aged 599.9 s counts as 599 and stays, one aged
  // 600 s goes.
  const Instant at = now();
  for (auto it = pre.since.begin(); it != pre.since.end();) {
    // An instant after now has no elapsed time and stays.
    bool aged = at >= it->second &&
                std::chrono::duration_cast<std::chrono::seconds>(at - it->second).count() > 599;
    it = aged ? pre.since.erase(it) : std::next(it);
  }
}

}  // namespace

std::string job_id_of(std::string_view job) {
  size_t chars = 0;
  for (size_t i = 0; i < job.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The cut falls at the
    // lead byte of the 65th character, so no character is split.
    bool lead = (static_cast<unsigned char>(job[i]) & 0xC0) != 0x80;
    if (lead && ++chars > JOB_ID_MAX_CHARS) return std::string(job.substr(0, i));
  }
  return std::string(job);
}

OsResult<std::string> begin_music_job(std::string_view job) {
  std::string id;
  if (job.empty()) {
    auto uuid = try_new_uuid_v4();
    if (!uuid) return std::move(uuid).error();
    id = "unnamed-" + *uuid;
  } else {
    id = job_id_of(job);
  }
  {
    Jobs& jobs = music_jobs();
    std::lock_guard lock(jobs.mutex);
    bool was_cancelled = false;
    {
      PreCancels& pre = pre_cancelled_jobs();
      std::lock_guard pre_lock(pre.mutex);
      // Done under both locks, so a concurrent cancel either left its entry before this or finds
      // the registered job after it.
      was_cancelled = pre.since.erase(id) > 0;
    }
    jobs.cancelled[id] = was_cancelled;
  }
  set_current_job(id);
  return id;
}

void end_music_job(const std::string& id) {
  set_current_job(std::nullopt);
  Jobs& jobs = music_jobs();
  std::lock_guard lock(jobs.mutex);
  jobs.cancelled.erase(id);
}

bool cancel_job(std::string_view job) {
  if (job.empty()) return false;
  std::string id = job_id_of(job);
  Jobs& jobs = music_jobs();
  std::lock_guard lock(jobs.mutex);
  if (auto it = jobs.cancelled.find(id); it != jobs.cancelled.end()) {
    it->second = true;
    return true;
  }
  PreCancels& pre = pre_cancelled_jobs();
  std::lock_guard pre_lock(pre.mutex);
  // Aged entries go first, so the oldest live one is dropped only if the list is still full.
  purge_pre_cancelled(pre);
  if (pre.since.size() >= PRE_CANCEL_MAX) {
    auto oldest = pre.since.begin();
    for (auto it = pre.since.begin(); it != pre.since.end(); ++it)
      if (it->second < oldest->second) oldest = it;
    pre.since.erase(oldest);
  }
  pre.since[id] = now();
  return false;
}

void cancel_all_music_jobs() {
  Jobs& jobs = music_jobs();
  std::lock_guard lock(jobs.mutex);
  for (auto& [id, cancelled] : jobs.cancelled) cancelled = true;
}

std::optional<std::string> set_current_job(std::optional<std::string> id) {
  // After the swap the parameter holds the previous job, which is returned so that a caller can
  // restore it.
  std::swap(current_job, id);
  return id;
}

bool current_job_cancelled() {
  if (!current_job) return false;
  Jobs& jobs = music_jobs();
  std::lock_guard lock(jobs.mutex);
  // An id no longer registered counts as not cancelled.
  auto it = jobs.cancelled.find(*current_job);
  return it != jobs.cancelled.end() && it->second;
}

void set_music_job_clock(MonotonicNow clock) { job_clock.store(clock); }

bool is_pre_cancelled(std::string_view id) {
  PreCancels& pre = pre_cancelled_jobs();
  std::lock_guard lock(pre.mutex);
  return pre.since.contains(std::string(id));
}

size_t pre_cancelled_count() {
  PreCancels& pre = pre_cancelled_jobs();
  std::lock_guard lock(pre.mutex);
  return pre.since.size();
}

}  // namespace vantro
