#pragma once

// Applying a new set of Clutch, Whisper and Echo bindings while the web app
// may be open: make-before-break, so no action is ever without its hot key
// while the change is made. Every new combination is registered first while
// the old ones stay live, the file is written next, and only then are the
// registrations moved onto their actions and the replaced ones released.
// Anything that fails before the save leaves hot keys, file and cache as
// they were. Written over the three binding slots of any link type, so it
// runs without Windows. UI thread only; it dispatches no messages.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/ui_ids.hpp"
#include "shortcuts/hot_key.hpp"
#include "shortcuts/hot_key_binding.hpp"
#include "shortcuts/shortcut_store.hpp"

namespace vantro {

inline constexpr char SHORTCUTS_NOT_DISTINCT[] = "Choose different shortcuts for Clutch, Whisper, and Echo.";
inline constexpr char SHORTCUTS_NOT_VALID[] = "Choose a function key or add Ctrl, Shift, or Alt.";
inline constexpr char SHORTCUTS_ALREADY_SAVED[] = "These shortcuts are already saved.";
inline constexpr char SHORTCUTS_IN_USE[] = "Release the shortcuts before saving.";
inline constexpr char SHORTCUTS_COLLIDE[] = "The other action is using that shortcut. Choose a different one.";
inline constexpr char SHORTCUTS_SAVE_FAILED[] =
    "Windows could not save the shortcuts. Your previous settings were kept.";
inline constexpr char SHORTCUTS_ACTIVE[] = "Shortcuts saved and active in this call.";
inline constexpr char SHORTCUTS_NEXT_ROOM[] = "Shortcuts saved for the next room.";
inline constexpr char SHORTCUTS_PARTLY_ACTIVE[] =
    "Shortcuts saved. Reopen the room to enable an unavailable shortcut.";

inline std::string shortcut_not_registered(const Shortcut& asked) {
  return "Windows could not register " + shortcut_label(asked) + ". Your previous shortcuts are still active.";
}

// The save's own error is of no use to the page.
inline std::string shortcuts_save_failed(const OsError&) { return SHORTCUTS_SAVE_FAILED; }

// A notice for the page (ok), or the text of why nothing changed.
struct ShortcutChange {
  bool ok = false;
  std::string text;
  static ShortcutChange success(std::string notice) { return {true, std::move(notice)}; }
  static ShortcutChange failure(std::string error) { return {false, std::move(error)}; }
};

// Registrations made for one change and not yet handed to an action. Whatever
// is still in it when it goes is unregistered.
using StagedHotKeys = std::vector<HotKeyRegistration>;

inline void stage_hot_key(StagedHotKeys& pool, HotKeyRegistration registration) {
  pool.push_back(std::move(registration));
}

inline void drop_staged_hot_keys(StagedHotKeys& pool) noexcept { pool.clear(); }

// One action's live hot key as it was when the change began.
struct LiveHotKey {
  int32_t id = 0;
  Shortcut combination;
};
using LiveSnapshot = std::array<std::optional<LiveHotKey>, 3>;

// The pool entry that carries the action's combination in `working`, taken
// out (the last entry fills its place); none for an action that had no live
// hot key. Every live action finds one, or the bookkeeping is broken.
inline std::optional<HotKeyRegistration> take_staged_hot_key(const LiveSnapshot& live, StagedHotKeys& pool,
                                                             const std::array<Shortcut, 3>& working, int action) {
  if (!live[action]) return std::nullopt;
  for (size_t i = 0; i < pool.size(); ++i) {
    if (pool[i].shortcut() != working[action]) continue;
    HotKeyRegistration found = std::move(pool[i]);
    if (i + 1 != pool.size()) pool[i] = std::move(pool.back());
    pool.pop_back();
    return found;
  }
  fatal("a changed shortcut found no registration to take");
}

namespace apply_detail {
template <class Link>
std::optional<LiveHotKey> live_hot_key(const std::optional<BasicShortcutBinding<Link>>& slot) {
  if (!slot || !slot->registration.registered) return std::nullopt;
  return LiveHotKey{slot->registration.id, slot->registration.shortcut()};
}

inline bool any_live_has(const LiveSnapshot& live, const Shortcut& combination) {
  for (const auto& key : live)
    if (key && key->combination == combination) return true;
  return false;
}

inline bool any_live_id(const LiveSnapshot& live, int32_t id) {
  for (const auto& key : live)
    if (key && key->id == id) return true;
  return false;
}
}  // namespace apply_detail

template <class ClutchLink, class WhisperLink, class EchoLink>
ShortcutChange apply_shortcuts(WindowHandle hwnd, const StoredBindings& next, SavedShortcuts& cache,
                               std::optional<BasicShortcutBinding<ClutchLink>>& clutch,
                               std::optional<BasicShortcutBinding<WhisperLink>>& whisper,
                               std::optional<BasicShortcutBinding<EchoLink>>& echo,
                               HotKeyApi& api = system_hot_key_api()) {
  using apply_detail::any_live_has;
  using apply_detail::any_live_id;
  const std::array<Shortcut, 3> asked = next.as_array();
  if (next.clutch == next.whisper || next.clutch == next.echo || next.whisper == next.echo)
    return ShortcutChange::failure(SHORTCUTS_NOT_DISTINCT);
  if (!validate_shortcuts(next)) return ShortcutChange::failure(SHORTCUTS_NOT_VALID);
  const std::array<Shortcut, 3> saved = cached_shortcuts(cache).as_array();
  if (asked == saved) return ShortcutChange::success(SHORTCUTS_ALREADY_SAVED);

  // What is live now; not looked at again below.
  const ClutchStatus clutch_now = clutch_status(clutch);
  const LiveSnapshot live{apply_detail::live_hot_key(clutch), apply_detail::live_hot_key(whisper),
                          apply_detail::live_hot_key(echo)};
  const bool whisper_now = whisper && whisper_active(*whisper);
  if (clutch_now.active || whisper_now || shortcut_held(next.clutch.modifiers, next.clutch.key, api) ||
      shortcut_held(next.whisper.modifiers, next.whisper.key, api) ||
      shortcut_held(next.echo.modifiers, next.echo.key, api))
    return ShortcutChange::failure(SHORTCUTS_IN_USE);

  // An unchanged action stays on what it is live on, which may be its
  // fallback; a new binding must not take that from it.
  std::array<Shortcut, 3> working{};
  for (int i = 0; i < 3; ++i) working[i] = asked[i] == saved[i] && live[i] ? live[i]->combination : asked[i];
  if (working[0] == working[1] || working[0] == working[2] || working[1] == working[2])
    return ShortcutChange::failure(SHORTCUTS_COLLIDE);

  StagedHotKeys pool;
  size_t next_stage_id = 0;
  for (int i = 0; i < 3; ++i) {
    // A combination that is live already is handed over below, never
    // registered twice.
    if (asked[i] == saved[i] || any_live_has(live, asked[i])) continue;
    int32_t id = HOTKEY_PROBE;
    if (live[i]) {
      while (next_stage_id < std::size(HOTKEY_STAGE_IDS) && any_live_id(live, HOTKEY_STAGE_IDS[next_stage_id]))
        ++next_stage_id;
      if (next_stage_id == std::size(HOTKEY_STAGE_IDS)) fatal("no free hot-key id to stage a shortcut");
      id = HOTKEY_STAGE_IDS[next_stage_id++];
    }
    HotKeyRegistration registration = register_shortcut(hwnd, id, working, i, api);
    if (!registration.registered) return ShortcutChange::failure(shortcut_not_registered(asked[i]));
    if (live[i]) {
      working[i] = registration.shortcut();
      stage_hot_key(pool, std::move(registration));
    }
    // Without a live action the probe only showed that the combination can
    // be had now; it goes again here.
  }

  if (auto saved_file = save_shortcuts(next); !saved_file)
    return ShortcutChange::failure(shortcuts_save_failed(saved_file.error()));

  replace_cached_shortcuts(cache, next);
  if (auto old = take_registration(clutch); old.registered) stage_hot_key(pool, std::move(old));
  if (auto old = take_registration(whisper); old.registered) stage_hot_key(pool, std::move(old));
  if (auto old = take_registration(echo); old.registered) stage_hot_key(pool, std::move(old));
  if (auto taken = take_staged_hot_key(live, pool, working, ACTION_CLUTCH)) activate_clutch(clutch, std::move(*taken));
  if (auto taken = take_staged_hot_key(live, pool, working, ACTION_WHISPER))
    activate_whisper(whisper, std::move(*taken));
  if (auto taken = take_staged_hot_key(live, pool, working, ACTION_ECHO)) activate_echo(echo, std::move(*taken));

  const int live_count = (live[0] ? 1 : 0) + (live[1] ? 1 : 0) + (live[2] ? 1 : 0);
  std::string notice = live_count == 3 ? SHORTCUTS_ACTIVE : live_count == 0 ? SHORTCUTS_NEXT_ROOM : SHORTCUTS_PARTLY_ACTIVE;
  drop_staged_hot_keys(pool);  // the replaced registrations
  return ShortcutChange::success(std::move(notice));
}

}  // namespace vantro
