// A bounded first-in-first-out channel between two threads.
//
// MakeChannel returns one Sender and one Receiver sharing a queue of fixed
// capacity. Either end may be dropped (or reset): the other end then sees
// the channel as disconnected, so threads stop by closing ends, never by
// being interrupted. Each end is used by one thread; the ends synchronise
// through the channel's own lock.
#ifndef KESTRUNE_SCORER_CHANNEL_H_
#define KESTRUNE_SCORER_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrune::scorer {

template <typename T>
struct ChannelState {
  explicit ChannelState(size_t limit) : capacity(limit) {}
  std::mutex lock;
  std::condition_variable changed;
  std::deque<T> items;
  size_t capacity;
  bool sender_alive = true;
  bool receiver_alive = true;
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `item` only if there is room now and a receiver; never waits.
  bool try_send(T item) {
    if (!state_) return false;
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->receiver_alive || state_->items.size() >= state_->capacity) return false;
    state_->items.push_back(std::move(item));
    state_->changed.notify_all();
    return true;
  }

  // Queues `item`, waiting while the channel is full; false once the
  // receiver is gone.
  bool send(T item) {
    if (!state_) return false;
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->changed.wait(
        guard, [&] { return !state_->receiver_alive || state_->items.size() < state_->capacity; });
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(item));
    state_->changed.notify_all();
    return true;
  }

  // Disconnects this end.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->sender_alive = false;
      state_->changed.notify_all();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

enum class ReceiveStatus { kItem, kEmpty, kDisconnected };

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // The next item, waiting for one; nothing once the sender is gone and
  // the queue is drained.
  std::optional<T> receive() {
    if (!state_) return std::nullopt;
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->changed.wait(guard, [&] { return !state_->items.empty() || !state_->sender_alive; });
    return TakeLocked();
  }

  // Waits at most `limit` for an item. kDisconnected only when the sender
  // is gone and nothing is left (an end never connected counts as gone).
  ReceiveStatus receive_for(std::chrono::nanoseconds limit, std::optional<T>* item) {
    if (!state_) return ReceiveStatus::kDisconnected;
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->changed.wait_for(guard, limit,
                             [&] { return !state_->items.empty() || !state_->sender_alive; });
    *item = TakeLocked();
    if (item->has_value()) return ReceiveStatus::kItem;
    return state_->sender_alive ? ReceiveStatus::kEmpty : ReceiveStatus::kDisconnected;
  }

  // Disconnects this end; queued items are dropped.
  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      state_->changed.notify_all();
    }
    state_.reset();
  }

 private:
  std::optional<T> TakeLocked() {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    state_->changed.notify_all();
    return item;
  }

  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> MakeChannel(size_t capacity) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_CHANNEL_H_
