#pragma once

// A latest-value slot: one writer (the UI thread) replaces a small record,
// any number of readers on event-loop threads wait for changes and copy it
// out. Publishing never waits for readers, only for a short lock.

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantro {

namespace asio = boost::asio;

// The way into one event loop from other threads. The loop closes the gate
// when its io_context shuts down (before any of its handlers are destroyed),
// so a thread that posts late finds the gate closed and never touches a
// dead io_context.
class LoopGate {
 public:
  explicit LoopGate(asio::any_io_executor executor) : executor_(std::move(executor)) {
    if (auto* io = executor_.target<asio::io_context::executor_type>()) io_executor_.emplace(*io);
  }

  // Any thread. Runs `work` on the loop unless the loop is gone; returns
  // whether it was queued. On an io_context the work's own allocator (if it
  // has one) holds the queued operation.
  template <class F>
  bool post(F&& work) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    if (io_executor_)
      asio::post(*io_executor_, std::forward<F>(work));
    else
      asio::post(executor_, std::forward<F>(work));
    return true;
  }

  void close() noexcept {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
  asio::any_io_executor executor_;
  std::optional<asio::io_context::executor_type> io_executor_;
};

namespace slot_detail {

// Room for the one wake-up of a loop that can be queued at a time, so that
// a publication posts it without allocating. Larger or overlapping requests
// fall back to the heap.
class WakeMemory {
 public:
  void* take(size_t size) {
    if (size <= sizeof bytes_ && !used_.exchange(true, std::memory_order_acquire)) return bytes_;
    return ::operator new(size);
  }
  void give_back(void* memory) noexcept {
    if (memory == bytes_)
      used_.store(false, std::memory_order_release);
    else
      ::operator delete(memory);
  }

 private:
  alignas(std::max_align_t) unsigned char bytes_[256];
  std::atomic<bool> used_{false};
};

template <class T>
struct WakeAllocator {
  using value_type = T;
  explicit WakeAllocator(WakeMemory* memory) noexcept : memory(memory) {}
  template <class U>
  WakeAllocator(const WakeAllocator<U>& other) noexcept : memory(other.memory) {}
  T* allocate(size_t n) { return static_cast<T*>(memory->take(n * sizeof(T))); }
  void deallocate(T* pointer, size_t) noexcept { memory->give_back(pointer); }
  template <class U>
  bool operator==(const WakeAllocator<U>& other) const noexcept {
    return memory == other.memory;
  }
  WakeMemory* memory;
};

struct Waiter;

// A wait of a task's own that the wake-ups of one slot also end, for a task
// that waits for the slot and for something else at once. Loop thread only.
struct Watcher {
  Waiter* waiter = nullptr;  // set while the task waits
  Watcher* prev = nullptr;
  Watcher* next = nullptr;
};

// The readers of one slot that wait on one loop. Those in `changed` all wait
// on the one timer, which never expires by itself; watchers wait on waits of
// their own. A publication posts one wake-up to the loop, which cancels the
// timer and runs the task of every watcher that waits.
struct LoopReaders {
  LoopReaders(std::weak_ptr<const void> slot, const asio::any_io_executor& executor,
              std::shared_ptr<LoopGate> gate)
      : slot(std::move(slot)), timer(std::in_place, executor, asio::steady_timer::time_point::max()),
        gate(std::move(gate)) {}

  // Loop thread.
  void wake();
  // Loop thread.
  void link(Watcher& watcher) noexcept {
    watcher.prev = watchers.prev;
    watcher.next = &watchers;
    watchers.prev->next = &watcher;
    watchers.prev = &watcher;
  }
  static void unlink(Watcher& watcher) noexcept {
    watcher.prev->next = watcher.next;
    watcher.next->prev = watcher.prev;
  }

  std::weak_ptr<const void> slot;
  std::optional<asio::steady_timer> timer;  // loop thread only; gone with the loop
  Watcher watchers{nullptr, &watchers, &watchers};  // list head; loop thread only
  std::shared_ptr<LoopGate> gate;
  std::atomic<unsigned> waiting{0};
  std::atomic<bool> posted{false};
  std::atomic<uint64_t> wakeups{0};
  WakeMemory memory;
};

// The queued wake-up: it keeps its loop's readers (and so its own memory)
// alive until it has run or been dropped with the loop.
struct WakeReaders {
  using allocator_type = WakeAllocator<void>;
  allocator_type get_allocator() const noexcept { return allocator_type(&readers->memory); }
  void operator()() const { readers->wake(); }
  std::shared_ptr<LoopReaders> readers;
};

// Owns the gate of one execution context and the waiting readers of every
// slot on it. Services are shut down in the reverse order of their
// creation, so this one closes the gate before the scheduler destroys the
// queued handlers, and its timers go while their service still exists.
class GateService : public asio::execution_context::service {
 public:
  using key_type = GateService;
  inline static asio::execution_context::id id;

  explicit GateService(asio::execution_context& context) : service(context) {}

  std::shared_ptr<LoopGate> gate(const asio::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    return gate_locked(executor);
  }

  // Loop thread. The readers of `slot` on this loop; `created` tells
  // whether they were made now (the slot must then learn of them).
  std::shared_ptr<LoopReaders> readers(const std::shared_ptr<const void>& slot, const asio::any_io_executor& executor,
                                       bool& created) {
    std::lock_guard lock(mutex_);
    created = false;
    for (auto it = readers_.begin(); it != readers_.end();) {
      auto owner = (*it)->slot.lock();
      if (!owner) {
        it = readers_.erase(it);
        continue;
      }
      if (owner == slot) return *it;
      ++it;
    }
    created = true;
    readers_.push_back(std::make_shared<LoopReaders>(slot, executor, gate_locked(executor)));
    return readers_.back();
  }

  // Loop thread. A waiter of this loop (a reader in `closed`, a LoopWake),
  // whose waiting coroutine is dropped with the loop if it still waits then.
  void add_waiter(std::weak_ptr<Waiter> waiter) {
    std::lock_guard lock(mutex_);
    std::erase_if(waiters_, [](const std::weak_ptr<Waiter>& old) { return old.expired(); });
    waiters_.push_back(std::move(waiter));
  }

 private:
  std::shared_ptr<LoopGate> gate_locked(const asio::any_io_executor& executor) {
    if (!gate_) gate_ = std::make_shared<LoopGate>(executor);
    return gate_;
  }

  void shutdown() override;

  std::mutex mutex_;
  std::shared_ptr<LoopGate> gate_;
  std::vector<std::shared_ptr<LoopReaders>> readers_;
  std::vector<std::weak_ptr<Waiter>> waiters_;
};

}  // namespace slot_detail

// The gate of the loop that runs `executor` (created on first use).
inline std::shared_ptr<LoopGate> loop_gate(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  return asio::use_service<slot_detail::GateService>(context).gate(executor);
}

namespace slot_detail {

// One wait on a loop: it keeps the completion of a suspended coroutine or
// the callback of a task (in room of its own, so a wait allocates nothing),
// which a wake-up calls on the loop thread. No timer, so a loop whose only wait is
// a shutdown watch holds no timer at all (on Windows a loop's first timer
// starts a thread of its own). The loop's shutdown drops a completion still
// kept, and the waiting coroutine with it.
struct Waiter : std::enable_shared_from_this<Waiter> {
  explicit Waiter(const asio::any_io_executor& executor) : gate(loop_gate(executor)), executor_(executor) {}
  ~Waiter() { drop(); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Any thread; at most one wake-up is in flight per wait.
  void ring() {
    if (rung.exchange(true)) return;
    gate->post([self = shared_from_this()] { self->resume(); });
  }
  // Loop thread: runs the kept completion here.
  void resume() {
    if (Kept* kept = take()) kept->run_and_destroy();
  }
  // Loop thread: queues the kept completion on its loop.
  void resume_later() {
    if (Kept* kept = take()) kept->post_and_destroy(executor_);
  }
  // Loop thread (or the loop's shutdown).
  void drop() noexcept {
    if (Kept* kept = take()) kept->~Kept();
  }

  // Loop thread. Keeps a nullary completion until it is resumed or dropped.
  template <class Handler>
  void keep(Handler handler) {
    static_assert(sizeof(KeptOf<Handler>) <= sizeof room_ && alignof(KeptOf<Handler>) <= alignof(std::max_align_t));
    drop();
    kept_ = new (room_) KeptOf<Handler>(std::move(handler));
  }
  bool keeping() const noexcept { return kept_ != nullptr; }

  std::shared_ptr<LoopGate> gate;
  std::atomic<bool> rung{false};

 private:
  struct Kept {
    virtual ~Kept() = default;
    // Both destroy the kept object first: the completion may keep another.
    virtual void run_and_destroy() = 0;
    // A completion with no executor of its own runs on `loop`.
    virtual void post_and_destroy(const asio::any_io_executor& loop) = 0;
  };
  template <class Handler>
  struct KeptOf final : Kept {
    explicit KeptOf(Handler handler) : handler(std::move(handler)) {}
    void run_and_destroy() override {
      Handler resume = std::move(handler);
      this->~KeptOf();
      std::move(resume)();
    }
    void post_and_destroy(const asio::any_io_executor& loop) override {
      Handler resume = std::move(handler);
      this->~KeptOf();
      auto executor = asio::get_associated_executor(resume, loop);
      asio::post(executor, std::move(resume));
    }
    Handler handler;
  };
  Kept* take() noexcept { return std::exchange(kept_, nullptr); }

  asio::any_io_executor executor_;
  alignas(std::max_align_t) unsigned char room_[64];
  Kept* kept_ = nullptr;  // in room_; loop thread only
};

// The watchers' tasks run here, one after the other, each until it waits
// again: a resumed task may end and take its own watcher off the list, so
// a cursor of ours marks the place.
inline void LoopReaders::wake() {
  posted.store(false);
  wakeups.fetch_add(1, std::memory_order_relaxed);
  if (timer) timer->cancel();
  Watcher cursor;
  for (Watcher* watcher = watchers.next; watcher != &watchers; watcher = cursor.next) {
    cursor.prev = watcher;
    cursor.next = watcher->next;
    watcher->next->prev = &cursor;
    watcher->next = &cursor;
    if (Waiter* waiter = watcher->waiter) waiter->resume();
    unlink(cursor);
  }
}

inline void GateService::shutdown() {
  std::vector<std::weak_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (gate_) gate_->close();
    for (auto& readers : readers_) readers->timer.reset();
    readers_.clear();
    waiters.swap(waiters_);
  }
  // Outside the lock: dropping a coroutine ends its registration.
  for (auto& weak : waiters) {
    if (auto waiter = weak.lock()) waiter->drop();
  }
}

// The slot's list of suspended readers: those waiting for the close only,
// and per loop those waiting for any change.
class WakeList {
 public:
  void add(std::shared_ptr<Waiter> waiter) {
    std::lock_guard lock(mutex_);
    waiters_.push_back(std::move(waiter));
  }
  void remove(const Waiter* waiter) {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->get() == waiter) {
        waiters_.erase(it);
        return;
      }
    }
  }
  void add_loop(std::weak_ptr<LoopReaders> readers) {
    std::lock_guard lock(mutex_);
    std::erase_if(loops_, [](const std::weak_ptr<LoopReaders>& loop) { return loop.expired(); });
    loops_.push_back(std::move(readers));
  }
  // A publication: one wake-up for each loop where a reader waits, unless
  // one is queued there already. Allocates nothing.
  void wake_loops() {
    std::lock_guard lock(mutex_);
    wake_loops_locked();
  }
  // The close: every reader, also those waiting for the close only.
  void wake_all() {
    std::lock_guard lock(mutex_);
    for (auto& waiter : waiters_) waiter->ring();
    close_rings_ += waiters_.size();
    wake_loops_locked();
  }
  size_t size_for_test() {
    std::lock_guard lock(mutex_);
    size_t count = waiters_.size();
    for (auto& loop : loops_) {
      if (auto readers = loop.lock()) count += readers->waiting.load();
    }
    return count;
  }
  // How often a loop was resumed for this slot's readers.
  uint64_t loop_wakeups_for_test() {
    std::lock_guard lock(mutex_);
    uint64_t count = close_rings_;
    for (auto& loop : loops_) {
      if (auto readers = loop.lock()) count += readers->wakeups.load();
    }
    return count;
  }

 private:
  void wake_loops_locked() {
    for (auto& loop : loops_) {
      auto readers = loop.lock();
      if (!readers || readers->waiting.load() == 0 || readers->posted.exchange(true)) continue;
      // A closed gate means the loop is gone, and its readers with it.
      auto& gate = *readers->gate;
      (void)gate.post(WakeReaders{std::move(readers)});
    }
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::vector<std::weak_ptr<LoopReaders>> loops_;
  uint64_t close_rings_ = 0;
};

// Counts a reader as waiting on its loop for as long as `changed` waits,
// also when its coroutine is destroyed while suspended.
class Waiting {
 public:
  explicit Waiting(LoopReaders& readers) : readers_(readers) { readers_.waiting.fetch_add(1); }
  ~Waiting() { readers_.waiting.fetch_sub(1); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  LoopReaders& readers_;
};

}  // namespace slot_detail

template <class E>
class EventReader;

// A wait on a loop, of a coroutine or of a callback task, that a handler of
// the same loop ends with wake(): no timer, and no allocation per wait. The
// loop's shutdown drops a wait still under way, and what it holds with it.
// Loop thread only.
class LoopWake {
 public:
  explicit LoopWake(const asio::any_io_executor& executor)
      : waiter_(std::make_shared<slot_detail::Waiter>(executor)) {
    auto& context = asio::query(executor, asio::execution::context);
    asio::use_service<slot_detail::GateService>(context).add_waiter(waiter_);
  }
  LoopWake(const LoopWake&) = delete;
  LoopWake& operator=(const LoopWake&) = delete;

  // Suspends the calling coroutine until wake(); one wait at a time.
  asio::awaitable<void> wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [waiter = waiter_.get()](auto resume) { waiter->keep(std::move(resume)); }, asio::use_awaitable);
  }
  // The same for a callback task: keeps `resume`, a nullary callable, until
  // wake(); one that names no executor runs on this loop.
  template <class Handler>
  void keep(Handler resume) {
    waiter_->keep(std::move(resume));
  }
  // Queues the resumption of what waits, if anything does.
  void wake() { waiter_->resume_later(); }
  bool waiting() const noexcept { return waiter_->keeping(); }

 private:
  friend class SlotWatch;
  template <class E>
  friend class EventReader;
  std::shared_ptr<slot_detail::Waiter> waiter_;
};

// A task's watch of one slot on its loop, for a task that waits for the
// slot's changes and for something else at once on one LoopWake of its own
// (no second task, no timer, no allocation per wait). Made by
// EventReader::watch on the loop thread; used and destroyed there.
class SlotWatch {
 public:
  SlotWatch(std::shared_ptr<slot_detail::LoopReaders> readers, const std::atomic<uint64_t>& version,
            const uint64_t& seen)
      : readers_(std::move(readers)), version_(version), seen_(seen) {
    readers_->link(watcher_);
  }
  ~SlotWatch() {
    disarm();
    slot_detail::LoopReaders::unlink(watcher_);
  }
  SlotWatch(const SlotWatch&) = delete;
  SlotWatch& operator=(const SlotWatch&) = delete;

  // Whether the reader has a publication not seen yet, or the slot closed.
  bool ready() const noexcept {
    const uint64_t version = version_.load();
    return (version & 1) != 0 || (version & ~uint64_t{1}) != seen_;
  }

  // From arm() to disarm() the slot's wake-ups end a wait on `wake`. Arm,
  // then look at ready() once more, then wait: a publication that comes in
  // between still ends the wait.
  void arm(LoopWake& wake) noexcept {
    if (watcher_.waiter) return;
    watcher_.waiter = wake.waiter_.get();
    readers_->waiting.fetch_add(1);
  }
  void disarm() noexcept {
    if (!watcher_.waiter) return;
    readers_->waiting.fetch_sub(1);
    watcher_.waiter = nullptr;
  }

  // Armed for as long as it lives.
  class Armed {
   public:
    Armed(SlotWatch& watch, LoopWake& wake) : watch_(watch) { watch_.arm(wake); }
    ~Armed() { watch_.disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

   private:
    SlotWatch& watch_;
  };

 private:
  std::shared_ptr<slot_detail::LoopReaders> readers_;
  const std::atomic<uint64_t>& version_;
  const uint64_t& seen_;
  slot_detail::Watcher watcher_;
};

namespace slot_detail {

// Keeps a waiter on the list for as long as `changed` runs, also when its
// coroutine is destroyed while suspended.
class Registration {
 public:
  Registration(WakeList& list, std::shared_ptr<Waiter> waiter) : list_(list), waiter_(waiter.get()) {
    list_.add(std::move(waiter));
  }
  ~Registration() { list_.remove(waiter_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  WakeList& list_;
  const Waiter* waiter_;
};

}  // namespace slot_detail

enum class SlotChange { changed, closed };

// The shared slot. Bit 0 of the version is the closed flag; every
// publication adds 2, also when the value is unchanged.
template <class E>
class EventSlot {
 public:
  explicit EventSlot(E initial) : record_(std::move(initial)) {}
  EventSlot(const EventSlot&) = delete;
  EventSlot& operator=(const EventSlot&) = delete;

  void publish(E value) {
    {
      std::unique_lock lock(mutex_);
      record_ = std::move(value);
      version_.fetch_add(2);
    }
    wakers_.wake_loops();
  }

  template <class F>
  void modify(F&& change) {
    {
      std::unique_lock lock(mutex_);
      std::forward<F>(change)(record_);
      version_.fetch_add(2);
    }
    wakers_.wake_loops();
  }

  void close() {
    version_.fetch_or(1);
    wakers_.wake_all();
  }

  // Copies the record and stores the version it belongs to in `seen`.
  E read(uint64_t& seen) const {
    std::shared_lock lock(mutex_);
    seen = version_.load() & ~uint64_t{1};
    return record_;
  }

  uint64_t version() const noexcept { return version_.load(); }
  const std::atomic<uint64_t>& version_atomic() const noexcept { return version_; }
  std::atomic<unsigned>& readers() noexcept { return readers_; }
  std::atomic<unsigned>& writers() noexcept { return writers_; }
  slot_detail::WakeList& wakers() noexcept { return wakers_; }

 private:
  mutable std::shared_mutex mutex_;
  E record_;
  std::atomic<uint64_t> version_{0};
  std::atomic<unsigned> readers_{1};
  std::atomic<unsigned> writers_{1};
  slot_detail::WakeList wakers_;
};

// The writing side of a slot: move-only; destroying it closes the slot.
// Any thread, but one at a time (the UI thread in practice).
template <class E>
class LinkHandle {
 public:
  explicit LinkHandle(std::shared_ptr<EventSlot<E>> slot) : slot_(std::move(slot)) {}
  LinkHandle(LinkHandle&& other) noexcept : slot_(std::move(other.slot_)) {}
  LinkHandle& operator=(LinkHandle&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  LinkHandle(const LinkHandle&) = delete;
  LinkHandle& operator=(const LinkHandle&) = delete;
  ~LinkHandle() { release(); }

  // Replaces the record and wakes every reader; never waits for them.
  void publish(E value) { slot_->publish(std::move(value)); }
  // Edits the record in place under the lock, then wakes every reader.
  template <class F>
  void modify(F&& change) {
    slot_->modify(std::forward<F>(change));
  }

  unsigned reader_count() const noexcept { return slot_->readers().load(); }
  const std::shared_ptr<EventSlot<E>>& slot() const noexcept { return slot_; }

 private:
  void release() {
    if (slot_ && slot_->writers().fetch_sub(1) == 1) slot_->close();
    slot_.reset();
  }

  std::shared_ptr<EventSlot<E>> slot_;
};

// A reading side. Copies share the slot and start from the same `seen`.
// A reader is used on one thread at a time.
template <class E>
class EventReader {
 public:
  explicit EventReader(std::shared_ptr<EventSlot<E>> slot) : slot_(std::move(slot)) {}
  EventReader(const EventReader& other) : slot_(other.slot_), seen_(other.seen_) {
    if (slot_) slot_->readers().fetch_add(1);
  }
  EventReader(EventReader&& other) noexcept : slot_(std::move(other.slot_)), seen_(other.seen_) {}
  EventReader& operator=(EventReader other) noexcept {
    std::swap(slot_, other.slot_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~EventReader() {
    if (slot_) slot_->readers().fetch_sub(1);
  }

  // Loop thread. Ends with `changed` when a publication not seen yet exists
  // (also after the slot has closed), else with `closed` once the writer is
  // gone. A cancelled wait throws operation_aborted, as Asio's own waits do.
  // Only the first wait of a slot on a loop allocates (that loop's readers).
  asio::awaitable<SlotChange> changed() {
    if (auto change = try_changed()) co_return *change;
    auto loop = loop_readers(co_await asio::this_coro::executor);
    for (;;) {
      slot_detail::Waiting waiting(*loop);
      if (auto change = try_changed()) co_return *change;
      boost::system::error_code ignored;
      co_await loop->timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
    }
  }

  // Loop thread. Ends once the writer is gone; publications do not resume
  // it, so a server's shutdown watch costs nothing while the slot is busy.
  // Not cancellable: it ends with the close, or is dropped with the loop.
  asio::awaitable<void> closed() {
    LoopWake wake(co_await asio::this_coro::executor);
    slot_detail::Registration registration(slot_->wakers(), wake.waiter_);
    for (;;) {
      wake.waiter_->rung.store(false);
      if (slot_->version() & 1) co_return;
      // A wake-up after the look above runs once this has suspended.
      co_await wake.wait();
    }
  }

  // What `changed` would end with at once, without waiting; none while
  // there is nothing new and the slot is open.
  std::optional<SlotChange> try_changed() noexcept {
    const uint64_t version = slot_->version();
    if ((version & ~uint64_t{1}) != seen_) {
      seen_ = version & ~uint64_t{1};
      return SlotChange::changed;
    }
    if (version & 1) return SlotChange::closed;
    return std::nullopt;
  }

  // Loop thread (the loop of `executor`). A watch of this reader for a task
  // that waits on a LoopWake of its own; the reader must outlive it. Only the
  // first watch or wait of a slot on a loop allocates (that loop's readers).
  SlotWatch watch(const asio::any_io_executor& executor) {
    return SlotWatch(loop_readers(executor), slot_->version_atomic(), seen_);
  }

  // A copy of the current record; `seen` becomes its version.
  E read_and_mark_seen() { return slot_->read(seen_); }

  uint64_t seen() const noexcept { return seen_; }
  const std::shared_ptr<EventSlot<E>>& slot() const noexcept { return slot_; }

 private:
  // The readers of the slot on the loop of `executor`, made on first use.
  std::shared_ptr<slot_detail::LoopReaders> loop_readers(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    bool created = false;
    auto loop = asio::use_service<slot_detail::GateService>(context).readers(slot_, executor, created);
    if (created) slot_->wakers().add_loop(loop);
    return loop;
  }

  std::shared_ptr<EventSlot<E>> slot_;
  uint64_t seen_ = 0;
};

// A new slot holding `initial`: version 0, one writer, one reader.
template <class E>
std::pair<LinkHandle<E>, EventReader<E>> make_event_slot(E initial) {
  auto slot = std::make_shared<EventSlot<E>>(std::move(initial));
  return {LinkHandle<E>(slot), EventReader<E>(slot)};
}

}  // namespace vantro
