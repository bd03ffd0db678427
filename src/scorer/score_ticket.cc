/*
 * Passes one completion from the finishing thread to the holder through state under one lock. A
 * callback runs once, from whichever of complete or on_complete comes second, and may call back
 * into the ticket.
 */
#include "scorer/score_ticket.h"

#include <utility>

namespace kestrune::scorer {

void TicketInner::complete(ScoreCompletion completion) {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> guard(lock_);
    completed_ = true;
    completion_ = std::move(completion);
    callback = std::exchange(callback_, nullptr);
  }
  if (callback) callback();
}

void TicketInner::on_complete(std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!completion_) {
      callback_ = std::move(callback);
      return;
    }
  }
  if (callback) callback();
}

std::optional<ScoreCompletion> TicketInner::try_take() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::exchange(completion_, std::nullopt);
}

void TicketInner::cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  // Tests completed_ rather than completion_, because try_take empties the latter; dropping a
  // ticket after taking its result must not cancel the token.
  if (!completed_) token_.cancel();
}

ScoreTicket& ScoreTicket::operator=(ScoreTicket&& other) noexcept {
  if (this != &other) {
    if (inner_) inner_->cancel();
    inner_ = std::move(other.inner_);
  }
  return *this;
}

ScoreTicket::~ScoreTicket() {
  if (inner_) inner_->cancel();
}

}  // namespace kestrune::scorer
