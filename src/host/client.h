// Client: the state behind one NativeClient — the registry of running
// fits' cancellation handles, the closed flag, and the scorer dispatcher
// when an approval file was given.
//
// Every running fit holds an Owner, which keeps the client alive and, when
// released, cancels the fit's handle and unregisters it. Releasing the last
// reference to the client cancels every registered handle and closes the
// dispatcher.
//
// Thread-safe. Lock order: a fit's lock, then the client's state lock,
// then a handle's lock; the state lock is never held while calling out.
#ifndef KESTRUNE_HOST_CLIENT_H_
#define KESTRUNE_HOST_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "host/cancel.h"
#include "host/error_code.h"
#include "scorer/dispatcher.h"

namespace kestrune::host {

inline constexpr uint32_t kMaxQueueCapacity = scorer::kMaxQueueCapacity;
inline constexpr uint32_t kMaxQueueTimeoutMs = 120000;

class Client;

// A running fit's hold on its client; releasing it cancels the fit's
// handle and removes it from the registry. Move-only.
class Owner {
 public:
  Owner(std::shared_ptr<Client> client, std::shared_ptr<Cancel> cancel, uint64_t number)
      : client_(std::move(client)), cancel_(std::move(cancel)), number_(number) {}
  Owner(Owner&& other) noexcept = default;
  Owner& operator=(Owner&& other) noexcept;
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { release(); }

  Client& client() const { return *client_; }
  Cancel& cancel() const { return *cancel_; }

 private:
  void release();

  std::shared_ptr<Client> client_;
  std::shared_ptr<Cancel> cancel_;
  uint64_t number_ = 0;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // "ConfigError" for a capacity above 128 or a timeout of 0 or above
  // 120000 ms; with an approval path, the code of the approval's or the
  // dispatcher's error.
  static HostResult<std::shared_ptr<Client>> Create(const std::optional<std::string>& approval_path,
                                                    uint32_t queue_capacity,
                                                    uint32_t queue_timeout_ms);
  ~Client();

  // Registers a fit: "ClosedError" once closed, "CancelledError" when the
  // handle is cancelled already or serves another fit.
  HostResult<Owner> begin_fit(std::shared_ptr<Cancel> cancel);

  // Marks the client closed and cancels every registered handle. Fits keep
  // their registration until they release their owners.
  void mark_closed();

  // Closes the dispatcher, if any; blocks until its thread has finished.
  void close_dispatcher();

  // Queues a warm-up job: "ClosedError" when closed, "ConfigError" without
  // a dispatcher, or the code of an immediate failure.
  HostResult<scorer::ScoreTicket> warmup();

  scorer::ScorerDispatcher* dispatcher() const { return dispatcher_.get(); }
  uint32_t queue_timeout_ms() const { return queue_timeout_ms_; }

 private:
  friend class Owner;
  Client(std::unique_ptr<scorer::ScorerDispatcher> dispatcher, uint32_t queue_timeout_ms)
      : dispatcher_(std::move(dispatcher)), queue_timeout_ms_(queue_timeout_ms) {}

  void unregister(uint64_t number);

  std::mutex lock_;
  std::unordered_map<uint64_t, std::shared_ptr<Cancel>> cancels_;
  bool closed_ = false;
  std::unique_ptr<scorer::ScorerDispatcher> dispatcher_;
  const uint32_t queue_timeout_ms_;
};

}  // namespace kestrune::host

#endif  // KESTRUNE_HOST_CLIENT_H_
