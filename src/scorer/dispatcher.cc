/*
 * Runs scoring jobs one at a time on its own thread, which keeps a worker alive between jobs.
 * Callers queue a job under the shared lock and get a ticket; the thread takes the front job,
 * exchanges messages with the worker and completes the ticket with scores or an error. The queue
 * is pruned during an exchange too, so waiting jobs still expire on time. A job that fails once
 * started costs the worker, and the next one spawns another. Closing has a fixed order: mark
 * closing, complete the queued jobs, stop the worker, mark stopped.
 */
#include "scorer/dispatcher.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "scorer/reply_rules.h"
#include "scorer/score_body.h"
#include "scorer/worker.h"

namespace kestrune::scorer {

namespace {

// The wait in one polling round. Nothing here signals the thread when a token is cancelled or a
// deadline passes, so this step sets how soon a polling loop notices either.
constexpr std::chrono::milliseconds kPollStep(2);

// One unit of work, moved from the queue to the dispatcher thread. The deadline limits only the
// wait in the queue; once the job is taken, the worker's startup deadline and the inference
// timeout apply instead.
struct Job {
  std::optional<json::Value> body;  // absent for a warm-up job
  std::vector<std::string> ids;     // the body's group ids, in order
  MonotonicInstant enqueued_at;
  MonotonicInstant deadline;
  std::shared_ptr<TicketInner> ticket;
};

// Once set, closing is never cleared: it turns new jobs away and makes the thread leave its loop.
// stopped follows when the worker is gone and the queue is empty, or at once when no thread could
// be started.
struct Queue {
  std::deque<Job> jobs;
  bool in_flight = false;
  bool closing = false;
  bool stopped = false;
};

using Completions = std::vector<std::pair<std::shared_ptr<TicketInner>, ScoreCompletion>>;

// Seconds plus nanoseconds over 10^9, times 1000.
double Milliseconds(MonotonicClock::duration elapsed) {
  // For example, 1500000250 ns splits into 1 s and 500000250 ns and gives 1500.00025.
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  auto seconds = nanoseconds / 1000000000;
  auto rest = nanoseconds % 1000000000;
  return (static_cast<double>(seconds) + static_cast<double>(rest) / 1e9) * 1000.0;
}

// `from` plus `span`, or the clock's last instant if that is not
// representable (a timeout near the limit, taken much later than Create).
MonotonicInstant SaturatingAdd(MonotonicInstant from, std::chrono::milliseconds span) {
  auto room = MonotonicInstant::max() - from;
  // Compared in milliseconds, because converting a huge span to a finer clock unit could itself
  // overflow. Truncation errs towards the maximum: with 5.9 ms of room, a span of 5 ms already
  // saturates.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(room) <= span) {
    return MonotonicInstant::max();
  }
  return from + span;
}

}  // namespace

// Owned jointly by the ScorerDispatcher and its thread, so the state outlives whichever ends
// first. The configuration and limits are const and are read without the lock.
struct DispatcherShared {
  DispatcherShared(SelectRuntimeConfig c, size_t limit, std::chrono::milliseconds timeout)
      : config(std::move(c)), capacity(limit), queue_timeout(timeout) {}

  const SelectRuntimeConfig config;
  const size_t capacity;
  const std::chrono::milliseconds queue_timeout;
  std::mutex lock;  // guards queue
  std::condition_variable wake;
  Queue queue;
  std::thread::id thread_id;  // set once by Create, before anyone reads it
  // The warm worker. Only the dispatcher thread touches it, also when that
  // thread runs the exit handler.
  std::unique_ptr<Worker> worker;
};

namespace {

// For a job that leaves the queue without being started: the whole wait counts as queue time, and
// no startup or scoring time is reported.
ScoreCompletion FailedCompletion(const DispatcherShared& shared, const Job& job,
                                 MonotonicInstant now, RuntimeError error) {
  ScoreCompletion completion;
  completion.score_queue_ms = Milliseconds(now - job.enqueued_at);
  completion.scorer = shared.config.scorer_info();
  completion.result = error;
  return completion;
}

// REQUIRES: shared.lock held. Removes closed, cancelled and expired jobs;
// the caller completes them after releasing the lock.
Completions Prune(DispatcherShared& shared) {
  Completions removed;
  MonotonicInstant now = MonotonicClock::now();
  // Survivors are moved across in order, which keeps the queue first-in first-out.
  std::deque<Job> kept;
  for (Job& job : shared.queue.jobs) {
    std::optional<RuntimeError> error;
    // The order picks the error when several apply: a cancelled job past its deadline reports
    // kCancelled, and closing outranks both.
    if (shared.queue.closing) {
      error = RuntimeError::kClosed;
    } else if (job.ticket->token().is_cancelled()) {
      error = RuntimeError::kCancelled;
    } else if (now >= job.deadline) {
      error = RuntimeError::kQueueTimeout;
    }
    if (error) {
      removed.emplace_back(job.ticket, FailedCompletion(shared, job, now, *error));
    } else {
      kept.push_back(std::move(job));
    }
  }
  shared.queue.jobs.swap(kept);
  return removed;
}

// REQUIRES: shared.lock not held. Completing a ticket can run a callback, and one that submits or
// closes takes that lock.
void CompleteAll(Completions completions) {
  for (auto& [ticket, completion] : completions) ticket->complete(std::move(completion));
}

// The next reply for `request_id`, pruning the queue every pass so waiting
// jobs expire on time while this one is in flight.
WorkerReply Receive(Worker& worker, DispatcherShared& shared, const TicketInner& ticket,
                    uint64_t request_id, MonotonicInstant deadline) {
  for (;;) {
    bool closing;
    Completions removed;
    {
      std::lock_guard<std::mutex> guard(shared.lock);
      removed = Prune(shared);
      closing = shared.queue.closing;
    }
    CompleteAll(std::move(removed));
    // These come before the read, so closing, cancellation or a passed deadline wins over a reply
    // that has already arrived.
    if (closing) return RuntimeError::kClosed;
    if (ticket.token().is_cancelled()) return RuntimeError::kCancelled;
    if (MonotonicClock::now() >= deadline) return RuntimeError::kTimeout;
    std::optional<WorkerReply> reply;
    ReceiveStatus status = worker.receive(kPollStep, &reply);
    if (status == ReceiveStatus::kEmpty) continue;
    if (status == ReceiveStatus::kDisconnected) return RuntimeError::kFailure;
    if (!reply->ok()) return std::move(*reply);
    // The reply has to pass the envelope check for this request id before an error inside it is
    // taken as the answer.
    if (auto envelope = CheckEnvelope(reply->value(), request_id); !envelope.ok()) {
      return envelope.error();
    }
    if (auto error = CheckError(reply->value()); !error.ok()) return error.error();
    return std::move(*reply);
  }
}

// The phase expected back follows the flag: "loaded" for a warm load, "initialized" for a plain
// one. After a plain load the worker still counts as unloaded, and the score exchange that follows
// waits for the rest.
RuntimeStatus Load(Worker& worker, DispatcherShared& shared, const TicketInner& ticket, bool warm) {
  json::Object body;
  body.push_back({"config", shared.config.to_json()});
  body.push_back({"warmup", json::Value(warm)});
  auto id = worker.send("load", json::Value(std::move(body)));
  if (!id.ok()) return id.error();
  WorkerReply reply = Receive(worker, shared, ticket, *id, worker.startup_deadline());
  if (!reply.ok()) return reply.error();
  if (auto ready = ExpectReady(*reply, warm ? "loaded" : "initialized"); !ready.ok()) {
    return ready.error();
  }
  worker.set_loaded(warm);
  return {};
}

// Filled in by Score, on failure as well. If the exchange ends before the "loaded" reply,
// loaded_at stays empty and startup_end equals ended_at, so the whole time counts as startup and
// none as scoring.
struct ScoreExchange {
  RuntimeResult<ScoreSet> result = RuntimeError::kFailure;
  bool was_loaded = false;
  MonotonicInstant sent_at;
  MonotonicInstant startup_end;  // the "loaded" reply, or the failure before it
  std::optional<MonotonicInstant> loaded_at;
  MonotonicInstant ended_at;
};

void Score(Worker& worker, DispatcherShared& shared, const TicketInner& ticket, json::Value body,
           const std::vector<std::string>& ids, ScoreExchange* exchange) {
  const auto inference = std::chrono::milliseconds(shared.config.inference_timeout_ms);
  // Read before sending, since the "loaded" reply sets the flag and would hide that this job
  // waited for the load.
  exchange->was_loaded = worker.loaded();
  exchange->sent_at = MonotonicClock::now();
  auto finish = [&](RuntimeError error) {
    exchange->ended_at = MonotonicClock::now();
    if (!exchange->loaded_at) exchange->startup_end = exchange->ended_at;
    exchange->result = error;
  };
  auto id = worker.send("score", std::move(body));
  if (!id.ok()) return finish(id.error());
  // One request gets three replies in a fixed order: admitted, loaded, scores. A loaded worker has
  // a single inference timeout, counted from the sending, for all three; an unloaded one has until
  // its startup deadline for the first two.
  MonotonicInstant deadline =
      exchange->was_loaded ? exchange->sent_at + inference : worker.startup_deadline();
  WorkerReply admitted = Receive(worker, shared, ticket, *id, deadline);
  if (!admitted.ok()) return finish(admitted.error());
  if (auto ready = ExpectReady(*admitted, "admitted"); !ready.ok()) return finish(ready.error());
  WorkerReply loaded = Receive(worker, shared, ticket, *id, deadline);
  if (!loaded.ok()) return finish(loaded.error());
  if (auto ready = ExpectReady(*loaded, "loaded"); !ready.ok()) return finish(ready.error());
  worker.set_loaded(true);
  exchange->loaded_at = MonotonicClock::now();
  exchange->startup_end = *exchange->loaded_at;
  // Loading is not charged to inference. With a timeout of 5000 ms and the "loaded" reply 20 s
  // after sending, the scores are due at 25 s.
  if (!exchange->was_loaded) deadline = *exchange->loaded_at + inference;
  WorkerReply scores = Receive(worker, shared, ticket, *id, deadline);
  if (!scores.ok()) return finish(scores.error());
  exchange->ended_at = MonotonicClock::now();
  // The body was moved into the request, so the ids come from the copy made when the job was
  // queued.
  exchange->result = ReadScores(*scores, shared.config.revision, ids);
}

// Takes one job to its completion. Without a worker it spawns and loads one first; a warm-up that
// finds a loaded worker exchanges nothing and succeeds with an empty score list.
void Process(DispatcherShared& shared, Job job, std::unique_ptr<Worker>& worker) {
  MonotonicInstant start = MonotonicClock::now();
  ScoreCompletion completion;
  completion.score_queue_ms = Milliseconds(start - job.enqueued_at);
  const TicketInner& ticket = *job.ticket;
  bool warm = !job.body.has_value();
  bool run_score = false;
  std::variant<std::vector<GroupScore>, RuntimeError> result = std::vector<GroupScore>{};

  if (!worker) {
    auto spawned = Worker::spawn(shared.config);
    if (!spawned.ok()) {
      result = spawned.error();
    } else {
      worker = std::move(*spawned);
      if (auto loaded = Load(*worker, shared, ticket, warm); !loaded.ok()) {
        result = loaded.error();
      } else {
        completion.startup_ms = Milliseconds(MonotonicClock::now() - start);
        run_score = !warm;
      }
    }
  } else if (!warm) {
    run_score = true;
  } else if (!worker->loaded()) {
    if (auto loaded = Load(*worker, shared, ticket, true); !loaded.ok()) {
      result = loaded.error();
    } else {
      completion.startup_ms = Milliseconds(MonotonicClock::now() - start);
    }
  }

  if (run_score) {
    ScoreExchange exchange;
    Score(*worker, shared, ticket, std::move(*job.body), job.ids, &exchange);
    // Adds the wait for the "loaded" reply to the time already spent on spawning and initializing:
    // 300 ms and then 1200 ms are reported as 1500 ms.
    if (!exchange.was_loaded) {
      completion.startup_ms = completion.startup_ms.value_or(0.0) +
                              Milliseconds(exchange.startup_end - exchange.sent_at);
    }
    if (exchange.loaded_at)
      completion.scoring_ms = Milliseconds(exchange.ended_at - *exchange.loaded_at);
    if (exchange.result.ok()) {
      completion.outside_training_group_counts = exchange.result->outside_training_group_counts;
      completion.cross_window_context_unqualified =
          exchange.result->cross_window_context_unqualified;
      result = std::move(exchange.result->scores);
    } else {
      result = exchange.result.error();
    }
  }

  // Looked at once more, because either state can change after the last poll. Finished scores are
  // then replaced by the error, and the worker goes too.
  bool closing;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    closing = shared.queue.closing;
  }
  if (closing) {
    result = RuntimeError::kClosed;
  } else if (ticket.token().is_cancelled()) {
    result = RuntimeError::kCancelled;
  }
  if (std::holds_alternative<RuntimeError>(result)) {
    completion.outside_training_group_counts = false;
    completion.cross_window_context_unqualified = false;
    // Must come before the reset, as it asks the worker whether loading had finished. After a
    // failed spawn there is no worker, and startup_ms stays empty.
    if (!completion.startup_ms && worker && !worker->loaded()) {
      completion.startup_ms = Milliseconds(MonotonicClock::now() - start);
    }
    // An exchange that was broken off may leave replies under way, so the worker is not kept for
    // the next job.
    worker.reset();
  }
  completion.scorer = shared.config.scorer_info();
  completion.result = std::move(result);
  job.ticket->complete(std::move(completion));

  // in_flight is cleared only after the ticket is completed, so a job submitted from the
  // completion callback still counts this one as occupying a place.
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.queue.in_flight = false;
  shared.wake.notify_all();
}

void Shutdown(DispatcherShared& shared, std::unique_ptr<Worker>& worker) {
  if (worker) {
    // The grace period applies only if the close request could be sent. It ends early when the
    // worker exits, and the reset below discards the worker either way.
    if (worker->send("close", json::Value(json::Object{})).ok()) {
      MonotonicInstant sent = MonotonicClock::now();
      auto grace = std::chrono::milliseconds(shared.config.cleanup_timeout_ms);
      while (!worker->has_exited() && MonotonicClock::now() - sent < grace) {
        std::this_thread::sleep_for(kPollStep);
      }
    }
    worker.reset();
  }
  Completions removed;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    removed = Prune(shared);
  }
  CompleteAll(std::move(removed));
  // Set last, because close() and the exit handler wait for this mark: when it appears, the worker
  // is gone and the queued jobs are completed.
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.queue.stopped = true;
  shared.wake.notify_all();
}

// Holds its own share of the state by value, which keeps the state valid after the
// ScorerDispatcher is destroyed and the thread detached.
void Dispatch(std::shared_ptr<DispatcherShared> shared) {
  pthread_setname_np(pthread_self(), "kestrune-select");
  std::unique_ptr<Worker>& worker = shared->worker;
  for (;;) {
    std::optional<Job> job;
    bool closing;
    Completions removed;
    {
      // Pruning and taking share one hold of the lock, so the job taken has just passed the
      // checks, and no submit can count the queue between the pop and the raising of in_flight.
      std::unique_lock<std::mutex> guard(shared->lock);
      removed = Prune(*shared);
      closing = shared->queue.closing;
      if (!closing) {
        if (!shared->queue.jobs.empty()) {
          job = std::move(shared->queue.jobs.front());
          shared->queue.jobs.pop_front();
          shared->queue.in_flight = true;
        } else if (removed.empty()) {
          // Waits only when nothing was pruned, so completions are not held back. A wake-up
          // without cause merely leads to another pass.
          shared->wake.wait_for(guard, kPollStep);
        }
      }
    }
    CompleteAll(std::move(removed));
    if (closing) break;
    if (job) Process(*shared, std::move(*job), worker);
  }
  Shutdown(*shared, worker);
}

void MarkClosing(DispatcherShared& shared) {
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.queue.closing = true;
  shared.wake.notify_all();
}

// REQUIRES: closing already marked, and a caller other than the dispatcher thread. The running
// thread sets stopped only on its way out, so the wait would not end otherwise.
void AwaitStopped(DispatcherShared& shared) {
  std::unique_lock<std::mutex> guard(shared.lock);
  shared.wake.wait(guard, [&] { return shared.queue.stopped; });
}

// Dispatchers whose threads may still run when the process exits. exit()
// runs the process's exit handlers (the host's OpenSSL and simdjson clean-up
// among them) while those threads go on; this handler, registered after
// them, runs first and stops every dispatcher, its worker and work directory.
struct LiveDispatchers {
  std::mutex lock;
  // Weak, so that being listed does not keep a finished dispatcher's state alive.
  std::vector<std::weak_ptr<DispatcherShared>> all;
  // The process whose threads these are; read without the lock, because a
  // forked child's copy of the lock may have been held at the fork.
  std::atomic<pid_t> process{0};
};

// Leaving the object allocated lets the exit handler use it whatever the order in which statics
// are destroyed.
LiveDispatchers& Live() {
  static auto* live = new LiveDispatchers();  // never destroyed
  return *live;
}

}  // namespace

void StopLiveDispatchers() {
  // A forked child has none of its parent's threads.
  if (Live().process.load() != ::getpid()) return;
  // Strong references are collected first, so each state stays valid during the wait and the
  // list's lock is free again by then.
  std::vector<std::shared_ptr<DispatcherShared>> running;
  {
    std::lock_guard<std::mutex> guard(Live().lock);
    for (auto& weak : Live().all) {
      if (auto shared = weak.lock()) running.push_back(std::move(shared));
    }
  }
  // All are marked before the first wait, so the dispatchers shut down side by side and their
  // grace periods overlap instead of adding up.
  for (auto& shared : running) MarkClosing(*shared);
  for (auto& shared : running) {
    // exit() from a completion callback runs on the dispatcher's thread,
    // which cannot wait for itself to stop; it discards its worker here,
    // since the exit never returns to the loop that would.
    if (shared->thread_id == std::this_thread::get_id()) {
      shared->worker.reset();
      continue;
    }
    AwaitStopped(*shared);
  }
}

namespace {

void RegisterLive(const std::shared_ptr<DispatcherShared>& shared) {
  // A forked child inherits both the flag and the registered handler, so it does not register a
  // second time.
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(StopLiveDispatchers); });
  std::lock_guard<std::mutex> guard(Live().lock);
  if (Live().process.load() != ::getpid()) {
    // The first dispatcher of this process; those listed were a parent's.
    Live().all.clear();
    Live().process.store(::getpid());
  }
  // Dropping expired entries at each registration keeps the list from growing as dispatchers come
  // and go.
  std::erase_if(Live().all, [](const auto& weak) { return weak.expired(); });
  Live().all.push_back(shared);
}

}  // namespace

ScorerDispatcher::ScorerDispatcher(std::shared_ptr<DispatcherShared> shared)
    : shared_(std::move(shared)) {}

RuntimeResult<std::unique_ptr<ScorerDispatcher>> ScorerDispatcher::Create(
    SelectRuntimeConfig config, size_t capacity, uint64_t queue_timeout_ms) {
  if (capacity > kMaxQueueCapacity) return RuntimeError::kConfig;
  // Deadlines are instants of the monotonic clock; now plus the timeout
  // must stay within its range.
  using Nanos = std::chrono::nanoseconds;
  auto now = std::chrono::duration_cast<Nanos>(MonotonicClock::now().time_since_epoch()).count();
  auto headroom = static_cast<uint64_t>(std::numeric_limits<Nanos::rep>::max() - now);
  // The headroom is in nanoseconds, hence the division. With a 64-bit count and the clock at zero,
  // the largest accepted timeout would be 9223372036854 ms.
  if (queue_timeout_ms > headroom / 1000000) return RuntimeError::kConfig;
  auto shared = std::make_shared<DispatcherShared>(
      std::move(config), capacity,
      std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(queue_timeout_ms)));
  std::unique_ptr<ScorerDispatcher> dispatcher(new ScorerDispatcher(shared));
  try {
    dispatcher->thread_.emplace(Dispatch, shared);
  } catch (const std::system_error&) {
    // No thread will ever mark the queue stopped, and the destructor's
    // close() waits for that mark.
    {
      std::lock_guard<std::mutex> guard(shared->lock);
      shared->queue.stopped = true;
    }
    return RuntimeError::kFailure;
  }
  // Stored before the exit handler or the caller can reach the dispatcher. The new thread could
  // need it only in a callback, and no job can be queued before Create returns.
  shared->thread_id = dispatcher->thread_->get_id();
  RegisterLive(shared);
  return dispatcher;
}

ScorerDispatcher::~ScorerDispatcher() {
  // Called from another thread, this leaves thread_ empty, and there is nothing to detach below.
  close();
  // Destroyed from its own thread (a callback dropped the last owner): the
  // thread cannot join itself, and finishes on its own with its share of
  // the state.
  std::lock_guard<std::mutex> guard(thread_lock_);
  if (thread_ && thread_->joinable()) thread_->detach();
}

RuntimeResult<ScoreTicket> ScorerDispatcher::submit(const OriginalScoringRequest& request,
                                                    CancellationToken token,
                                                    MonotonicInstant deadline) {
  // Built on the caller's thread, so a request that cannot be turned into a body fails here and
  // takes no place in the queue.
  auto body = BuildScoreBody(request, shared_->config.revision);
  if (!body.ok()) return body.error();
  return enqueue(std::move(*body), std::move(token), deadline);
}

RuntimeResult<ScoreTicket> ScorerDispatcher::warmup() {
  // A job without a body is a warm-up. It gets a token of its own that nobody else holds, and
  // waits at most the queue timeout.
  return enqueue(std::nullopt, CancellationToken(),
                 SaturatingAdd(MonotonicClock::now(), shared_->queue_timeout));
}

RuntimeResult<ScoreTicket> ScorerDispatcher::enqueue(std::optional<json::Value> body,
                                                     CancellationToken token,
                                                     MonotonicInstant deadline) {
  if (token.is_cancelled()) return RuntimeError::kCancelled;
  MonotonicInstant now = MonotonicClock::now();
  std::vector<std::string> ids;
  if (body) {
    // Done before taking the lock, to keep the locked part short. A group without a string id
    // yields an empty string, so positions still match the groups.
    if (const json::Value* groups = body->find("groups"); groups && groups->is_array()) {
      for (const json::Value& group : groups->as_array()) {
        const json::Value* id = group.find("id");
        ids.push_back(id && id->is_string() ? id->as_string() : std::string());
      }
    }
  }
  std::lock_guard<std::mutex> guard(shared_->lock);
  Queue& queue = shared_->queue;
  if (queue.closing) return RuntimeError::kClosed;
  // The job in flight counts, and the capacity is what may be ahead of a new job. At capacity 2,
  // one in flight and one waiting admits another; one in flight and two waiting gives kBusy.
  // Capacity 0 still admits a job when idle.
  size_t occupied = queue.jobs.size() + (queue.in_flight ? 1 : 0);
  if (occupied > shared_->capacity) return RuntimeError::kBusy;
  auto inner = std::make_shared<TicketInner>(std::move(token));
  Job job;
  job.body = std::move(body);
  job.ids = std::move(ids);
  job.enqueued_at = now;
  // The earlier limit wins: a caller's deadline can shorten the queue timeout but not extend it.
  job.deadline = std::min(SaturatingAdd(now, shared_->queue_timeout), deadline);
  job.ticket = inner;
  queue.jobs.push_back(std::move(job));
  // One wake-up is enough. Threads waiting for stopped come only after closing is set, and then
  // this point is not reached.
  shared_->wake.notify_one();
  return ScoreTicket(std::move(inner));
}

// May be called repeatedly and from several threads. On the dispatcher's own thread it only marks
// closing and returns, since that thread can neither join itself nor wait for its own end.
void ScorerDispatcher::close() {
  MarkClosing(*shared_);
  if (std::this_thread::get_id() == shared_->thread_id) return;
  std::optional<std::thread> thread;
  {
    std::lock_guard<std::mutex> guard(thread_lock_);
    // Whoever swaps the thread out joins it, outside the lock. A later caller finds nothing here
    // and waits for the stopped mark instead.
    thread.swap(thread_);
  }
  if (thread) {
    if (thread->joinable()) thread->join();
    return;
  }
  AwaitStopped(*shared_);
}

ScorerInfo ScorerDispatcher::scorer_info() const { return shared_->config.scorer_info(); }

}  // namespace kestrune::scorer
