// ScoreTicket: the holder's end of one queued scoring (or warm-up) job.
//
// The dispatcher completes a job exactly once through its TicketInner; the
// holder learns of it through an on_complete callback or by polling
// try_take. Dropping a ticket whose job has not completed cancels the
// job's token (for a scoring job that is the fit's own token).
//
// Thread safety: any thread may use a ticket and the dispatcher thread
// completes it concurrently. The ticket lock guards the state only and is
// never held while a callback runs.
#ifndef KESTRUNE_SCORER_SCORE_TICKET_H_
#define KESTRUNE_SCORER_SCORE_TICKET_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "base/runtime_error.h"
#include "fit/cancellation_token.h"
#include "fit/group_score.h"
#include "fit/scorer_info.h"

namespace kestrune::scorer {

struct ScoreCompletion {
  std::optional<double> score_queue_ms;  // always set by the dispatcher
  std::optional<double> startup_ms;      // a worker was started or loaded for this job
  std::optional<double> scoring_ms;      // from the "loaded" reply to the scores (or their failure)
  bool outside_training_group_counts = false;
  bool cross_window_context_unqualified = false;
  ScorerInfo scorer;
  // The scores in request order (empty for a warm-up), or why there are none.
  std::variant<std::vector<GroupScore>, RuntimeError> result;
};

// The state a job and its ticket share.
class TicketInner {
 public:
  explicit TicketInner(CancellationToken token) : token_(std::move(token)) {}

  const CancellationToken& token() const { return token_; }

  // Stores `completion`, marks the ticket completed and runs the callback,
  // if one is registered, on this thread after the lock is released.
  void complete(ScoreCompletion completion);

  void on_complete(std::function<void()> callback);
  std::optional<ScoreCompletion> try_take();
  void cancel();

 private:
  CancellationToken token_;
  std::mutex lock_;
  std::optional<ScoreCompletion> completion_;
  std::function<void()> callback_;
  bool completed_ = false;
};

class ScoreTicket {
 public:
  explicit ScoreTicket(std::shared_ptr<TicketInner> inner) : inner_(std::move(inner)) {}
  ScoreTicket(ScoreTicket&&) noexcept = default;
  ScoreTicket& operator=(ScoreTicket&& other) noexcept;
  ScoreTicket(const ScoreTicket&) = delete;
  ScoreTicket& operator=(const ScoreTicket&) = delete;
  ~ScoreTicket();

  // Runs `callback` at once (on this thread) when a completion is stored;
  // otherwise keeps it, replacing an earlier one, for the completing thread.
  void on_complete(std::function<void()> callback) { inner_->on_complete(std::move(callback)); }

  // The completion, leaving none behind; nothing if there is none.
  std::optional<ScoreCompletion> try_take() { return inner_->try_take(); }

  // Sets the job's token unless the job has completed.
  void cancel() { inner_->cancel(); }

 private:
  std::shared_ptr<TicketInner> inner_;
};

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_SCORE_TICKET_H_
