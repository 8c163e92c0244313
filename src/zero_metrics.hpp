#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "browser_record.hpp"
#include "launch_url.hpp"

namespace vantro {

// The browser slot of the zero-metrics server: the latest optional Browser,
// a version that changes on every publish, and a closed flag. Shared by the
// handle (the only writer) and the server's readers.
class BrowserSlot {
 public:
  void publish(std::optional<Browser> browser);
  void close();
  std::optional<Browser> current() const;
  uint64_t version() const;
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Browser> value_;
  uint64_t version_ = 0;
  bool closed_ = false;
};

// The sending side of the zero-metrics server's browser slot, owned by the
// UI thread's state. Dropping it closes the slot, which stops the server.
class ZeroMetricsHandle {
 public:
  // A handle with a fresh, empty slot.
  ZeroMetricsHandle();
  ZeroMetricsHandle(ZeroMetricsHandle&&) noexcept = default;
  ZeroMetricsHandle& operator=(ZeroMetricsHandle&& other) noexcept;
  ZeroMetricsHandle(const ZeroMetricsHandle&) = delete;
  ZeroMetricsHandle& operator=(const ZeroMetricsHandle&) = delete;
  ~ZeroMetricsHandle();

  // Replaces the value and wakes every reader, whether or not one waits.
  void publish(const Browser& browser);
  // The receiving side, for the server.
  std::shared_ptr<const BrowserSlot> slot() const { return slot_; }

 private:
  std::shared_ptr<BrowserSlot> slot_;
};

// Starts the zero-metrics server and appends "zeroPort=…&zeroToken=…" to
// the fragment. The server itself is not built yet: no server starts, the
// URL stays unchanged and the result is none. UI thread.
std::optional<ZeroMetricsHandle> start_zero_metrics(LaunchUrl& url);

}  // namespace vantro
