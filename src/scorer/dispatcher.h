// ScorerDispatcher: serialises scoring jobs from many fits onto one warm
// scorer worker.
//
// Fits submit a request and get a ScoreTicket back at once; the dispatcher
// thread ("kestrune-select") takes jobs one at a time in queue order,
// starts and loads a worker when there is none, runs the score exchange,
// and completes the ticket (its callback runs on the dispatcher thread
// with no lock held). A worker survives only jobs that succeed.
//
// Thread safety: submit, warmup, enqueue, close and scorer_info may be
// called from any thread. The queue lock guards the queue only; it is
// never held together with a ticket lock, while talking to a worker, or
// while a callback runs. close() is idempotent; called from the dispatcher
// thread itself (inside a callback) it returns at once. Destroying the
// dispatcher closes it. A process that exits without destroying it (a
// host's process.exit()) still closes it, and waits for its worker to be
// discarded, before the exit's other clean-up runs.
#ifndef KESTRUNE_SCORER_DISPATCHER_H_
#define KESTRUNE_SCORER_DISPATCHER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/runtime_error.h"
#include "fit/cancellation_token.h"
#include "fit/scorer_info.h"
#include "json/value.h"
#include "scorer/score_ticket.h"
#include "scorer/scoring_request.h"
#include "scorer/select_runtime_config.h"

namespace kestrune::scorer {

inline constexpr size_t kMaxQueueCapacity = 128;

struct DispatcherShared;

class ScorerDispatcher {
 public:
  // Starts the dispatcher thread. Config when `capacity` is above 128 or
  // now plus `queue_timeout_ms` is not representable; Failure when the
  // thread cannot be started.
  static RuntimeResult<std::unique_ptr<ScorerDispatcher>> Create(SelectRuntimeConfig config,
                                                                 size_t capacity,
                                                                 uint64_t queue_timeout_ms);

  ScorerDispatcher(const ScorerDispatcher&) = delete;
  ScorerDispatcher& operator=(const ScorerDispatcher&) = delete;
  ~ScorerDispatcher();

  // Checks the request limits (RequestLimit) and secrets (Config), then
  // queues a scoring job under the fit's token, leaving the queue by
  // `deadline` at the latest.
  RuntimeResult<ScoreTicket> submit(const OriginalScoringRequest& request, CancellationToken token,
                                    MonotonicInstant deadline);

  // Queues a job that starts and loads the worker ahead of the first fit.
  RuntimeResult<ScoreTicket> warmup();

  // Queues a job (a warm-up job when `body` is absent). Cancelled, Closed
  // or Busy when it cannot be accepted.
  RuntimeResult<ScoreTicket> enqueue(std::optional<json::Value> body, CancellationToken token,
                                     MonotonicInstant deadline);

  // Stops the dispatcher: waiting jobs complete as Closed, the in-flight job
  // soon after, the worker is asked to close and then killed. On any thread
  // but the dispatcher's, returns once the dispatcher thread has finished.
  void close();

  ScorerInfo scorer_info() const;

 private:
  explicit ScorerDispatcher(std::shared_ptr<DispatcherShared> shared);

  std::shared_ptr<DispatcherShared> shared_;
  std::mutex thread_lock_;
  std::optional<std::thread> thread_;
};

// Closes every dispatcher of this process and waits until each has
// discarded its worker and work directory. Runs at exit; a program that is
// about to end by a signal calls it first. Safe from any thread, and a
// no-op in a child forked from a process with dispatchers.
void StopLiveDispatchers();

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_DISPATCHER_H_
