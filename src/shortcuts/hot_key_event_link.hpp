#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "net/event_slot.hpp"
#include "shortcuts/hot_key.hpp"
#include "shortcuts/hot_key_binding.hpp"

namespace vantro {

[[noreturn]] void fatal_wrong_event_link();

template <class Link>
struct LinkRecord;
template <class E>
struct LinkRecord<LinkHandle<E>> {
  using type = E;
};

// The writing side of one action's event link: Clutch, Whisper or Echo, so
// that the three bindings share one type. A publication of another action's
// record is a programming error and fatal. UI thread only.
class EventLink {
 public:
  EventLink(LinkHandle<ClutchEvent> link) : handle_(std::move(link)) {}
  EventLink(LinkHandle<WhisperEvent> link) : handle_(std::move(link)) {}
  EventLink(LinkHandle<EchoEvent> link) : handle_(std::move(link)) {}

  template <class Event>
  void publish(const Event& event) {
    auto* link = std::get_if<LinkHandle<Event>>(&handle_);
    if (link == nullptr) fatal_wrong_event_link();
    link->publish(event);
  }

  // `change` edits the record it is written for (ClutchEvent&, ...).
  template <class Change>
  void modify(Change&& change) {
    std::visit(
        [&](auto& link) {
          using Event = typename LinkRecord<std::remove_cvref_t<decltype(link)>>::type;
          if constexpr (std::is_invocable_v<Change&, Event&>)
            link.modify(change);
          else
            fatal_wrong_event_link();
        },
        handle_);
  }

  // A copy of the current record, which must be of this link's action.
  template <class Event>
  Event current() const {
    auto* link = std::get_if<LinkHandle<Event>>(&handle_);
    if (link == nullptr) fatal_wrong_event_link();
    uint64_t version = 0;  // the writer keeps no "seen" of its own
    return link->slot()->read(version);
  }

 private:
  std::variant<LinkHandle<ClutchEvent>, LinkHandle<WhisperEvent>, LinkHandle<EchoEvent>> handle_;
};

// The record as clutch_status and whisper_active read it.
template <class Event>
Event link_record(const EventLink& link) {
  return link.current<Event>();
}

// The Clutch, Whisper or Echo binding kept in UiState.
using ShortcutBinding = BasicShortcutBinding<EventLink>;

}  // namespace vantro
