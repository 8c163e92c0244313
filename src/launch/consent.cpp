#include "launch/consent.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantro {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds PROMPT_REPEAT_GAP{1};
constexpr std::chrono::seconds DECLINE_MEMORY{600};

// Held by the one caller whose prompt is being decided or shown; only ever
// try-locked, so no caller waits behind another's box.
std::mutex PROMPT_OPEN;

struct LastPromptClosed {
  std::mutex mutex;
  std::optional<Clock::time_point> when;
};
LastPromptClosed LAST_PROMPT_CLOSED;

struct DeclinedPrompts {
  std::mutex mutex;
  std::map<std::string, Clock::time_point, std::less<>> when;
};
DeclinedPrompts& declined_prompts() {
  static DeclinedPrompts declined;
  return declined;
}

// Set by tests before any prompt runs; read by the prompting threads.
ConsentSeams SEAMS;

Clock::time_point now() { return SEAMS.clock ? SEAMS.clock() : Clock::now(); }

// Whole seconds from `then` to `at`, or none when `at` is earlier.
std::optional<std::chrono::seconds> whole_seconds_since(Clock::time_point then, Clock::time_point at) {
  if (at < then) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(at - then);
}

bool too_soon_after_last_prompt() {
  std::lock_guard lock(LAST_PROMPT_CLOSED.mutex);
  if (!LAST_PROMPT_CLOSED.when) return false;
  const auto elapsed = whole_seconds_since(*LAST_PROMPT_CLOSED.when, now());
  return !elapsed || *elapsed < PROMPT_REPEAT_GAP;
}

bool declined_recently(std::string_view key) {
  DeclinedPrompts& declined = declined_prompts();
  std::lock_guard lock(declined.mutex);
  const auto entry = declined.when.find(key);
  if (entry == declined.when.end()) return false;
  const auto elapsed = whole_seconds_since(entry->second, now());
  return !elapsed || *elapsed < DECLINE_MEMORY;
}

void remember_answer(std::string_view key, bool yes) {
  {
    std::lock_guard lock(LAST_PROMPT_CLOSED.mutex);
    LAST_PROMPT_CLOSED.when = now();
  }
  DeclinedPrompts& declined = declined_prompts();
  std::lock_guard lock(declined.mutex);
  if (yes) {
    const auto entry = declined.when.find(key);
    if (entry != declined.when.end()) declined.when.erase(entry);
  } else {
    declined.when.insert_or_assign(std::string(key), now());
  }
}

bool ask(std::string_view decline_key, std::string_view message, std::string_view caption,
         ConsentIcon icon) {
  std::unique_lock open(PROMPT_OPEN, std::try_to_lock);
  if (!open.owns_lock()) return false;
  // These refusals leave every throttle as it was.
  if (too_soon_after_last_prompt() || declined_recently(decline_key)) return false;
  const bool yes = SEAMS.box ? SEAMS.box(message, caption, icon) : show_yes_no(message, caption, icon);
  remember_answer(decline_key, yes);
  return yes;
}

}  // namespace

void set_consent_seams(ConsentSeams seams) { SEAMS = std::move(seams); }

bool ask_consent(std::string_view decline_key, std::string_view message) {
  return ask(decline_key, message, "VantroChat", ConsentIcon::question);
}

bool ask_wingman_consent(std::string_view decline_key, std::string_view message) {
  return ask(decline_key, message, "Vantro Wingman", ConsentIcon::warning);
}

}  // namespace vantro
