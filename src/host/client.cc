/*
 * Ties running fits to their client. begin_fit() claims a cancellation handle, registers it under
 * a fresh number and returns an Owner; releasing that Owner cancels the handle and removes the
 * entry. Closing takes two steps, mark_closed() to refuse new fits and cancel the registered ones,
 * then close_dispatcher() to stop scoring.
 */
#include "host/client.h"

#include <vector>

#include "scorer/select_runtime_config.h"

namespace kestrune::host {
namespace {

// Numbers fits for the registry only; never shown to the host.
std::atomic<uint64_t> next_fit_number{1};

}  // namespace

// The fit held so far is released before the other's is taken over; without the self test,
// self-assignment would cancel its own fit.
Owner& Owner::operator=(Owner&& other) noexcept {
  if (this != &other) {
    release();
    client_ = std::move(other.client_);
    cancel_ = std::move(other.cancel_);
    number_ = other.number_;
  }
  return *this;
}

void Owner::release() {
  // A moved-from Owner has a null client, so its destructor stops here and the fit is released
  // just once.
  if (!client_) return;
  cancel_->cancel();
  client_->unregister(number_);
  // This may drop the last reference and destroy the client, so unregister() has to come first.
  client_.reset();
  cancel_.reset();
}

HostResult<std::shared_ptr<Client>> Client::Create(const std::optional<std::string>& approval_path,
                                                   uint32_t queue_capacity,
                                                   uint32_t queue_timeout_ms) {
  if (queue_capacity > kMaxQueueCapacity || queue_timeout_ms == 0 ||
      queue_timeout_ms > kMaxQueueTimeoutMs) {
    return ErrorCode("ConfigError");
  }
  std::unique_ptr<scorer::ScorerDispatcher> dispatcher;
  if (approval_path) {
    auto config = scorer::SelectRuntimeConfig::from_path(*approval_path);
    if (!config.ok()) return runtime_error(config.error());
    auto created = scorer::ScorerDispatcher::Create(std::move(config).value(), queue_capacity,
                                                    queue_timeout_ms);
    if (!created.ok()) return runtime_error(created.error());
    dispatcher = std::move(created).value();
  }
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<Client>(new Client(std::move(dispatcher), queue_timeout_ms));
}

Client::~Client() {
  mark_closed();
  close_dispatcher();
}

HostResult<Owner> Client::begin_fit(std::shared_ptr<Cancel> cancel) {
  std::lock_guard<std::mutex> guard(lock_);
  // Tested before the claim, which cannot be undone, so a closed client does not use up the
  // handle.
  if (closed_) return ErrorCode("ClosedError");
  // A handle already serving a fit is spent for any other: finishing that
  // fit will cancel it.
  if (cancel->cancelled() || !cancel->claim()) return ErrorCode("CancelledError");
  // Relaxed order is enough because the numbers need only be distinct.
  const uint64_t number = next_fit_number.fetch_add(1, std::memory_order_relaxed);
  cancels_.emplace(number, cancel);
  return Owner(shared_from_this(), std::move(cancel), number);
}

void Client::mark_closed() {
  std::vector<std::shared_ptr<Cancel>> handles;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Setting the flag and copying the handles under one lock leaves no gap: an earlier fit is in
    // the copy, a later one is refused.
    closed_ = true;
    for (const auto& [number, handle] : cancels_) handles.push_back(handle);
  }
  // Each cancel takes the handle's own lock; the client lock is not held.
  for (const auto& handle : handles) handle->cancel();
}

void Client::close_dispatcher() {
  if (dispatcher_) dispatcher_->close();
}

HostResult<scorer::ScoreTicket> Client::warmup() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return ErrorCode("ClosedError");
  }
  if (!dispatcher_) return ErrorCode("ConfigError");
  auto ticket = dispatcher_->warmup();
  if (!ticket.ok()) return runtime_error(ticket.error());
  return std::move(ticket).value();
}

void Client::unregister(uint64_t number) {
  std::lock_guard<std::mutex> guard(lock_);
  cancels_.erase(number);
}

}  // namespace kestrune::host
