#include "scorer/dispatcher.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scorer/into_reply.h"
#include "scorer/worker.h"
#include "scorer_fixture.h"

// Thread creation fails on a thread that sets this, so that a test can make
// the dispatcher's own thread impossible to start. Every other call goes on
// to the next definition: the C library's, or a sanitizer's in front of it.
namespace {
thread_local bool refuse_thread_creation = false;
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (refuse_thread_creation) return EAGAIN;
  return next(thread, attributes, start, argument);
}

namespace kestrune::scorer {
namespace {

namespace fs = std::filesystem;
using testing::Assets;
using testing::Await;
using testing::ErrorOf;
using testing::Runtime;
using testing::Timeouts;
using testing::WriteFile;

std::unique_ptr<ScorerDispatcher> Make(const Assets& assets, size_t capacity = 8,
                                       uint64_t queue_timeout_ms = 60000) {
  auto dispatcher = ScorerDispatcher::Create(assets.config(), capacity, queue_timeout_ms);
  EXPECT_TRUE(dispatcher.ok());
  return dispatcher.ok() ? std::move(*dispatcher) : nullptr;
}

OriginalScoringRequest Request(const std::string& query, size_t groups = 2) {
  OriginalScoringRequest request;
  request.query = query;
  for (size_t i = 0; i < groups; ++i) {
    request.groups.push_back({"g" + std::to_string(i), "text of group " + std::to_string(i)});
  }
  return request;
}

MonotonicInstant Later() { return MonotonicClock::now() + std::chrono::minutes(5); }

ScoreTicket Submit(ScorerDispatcher& dispatcher, const OriginalScoringRequest& request,
                   CancellationToken token = CancellationToken()) {
  auto ticket = dispatcher.submit(request, std::move(token), Later());
  EXPECT_TRUE(ticket.ok());
  return ticket.ok() ? std::move(*ticket)
                     : ScoreTicket(std::make_shared<TicketInner>(CancellationToken()));
}

// Threads of this process whose name starts with "kestrune-select" (Linux
// keeps 15 bytes of a name, so all three scorer threads show as that).
int ScorerThreads() {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name = testing::ReadFile(task.path().string() + "/comm");
    if (name.rfind("kestrune-select", 0) == 0) ++count;
  }
  return count;
}

bool ScorerThreadsEnd() {
  for (int i = 0; i < 10000; ++i) {
    if (ScorerThreads() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Waits (generously) until the scratch root is empty: no work directory left.
bool ScratchEmpties(const Assets& assets) {
  for (int i = 0; i < 10000; ++i) {
    if (fs::is_empty(assets.scratch())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(DispatcherTest, ReferenceRuntimeWarmsUpAndScores) {
  Assets assets(Runtime::kReference);
  auto dispatcher = Make(assets);
  auto first = dispatcher->warmup();
  ASSERT_TRUE(first.ok());
  ScoreCompletion warm = Await(*first);
  ASSERT_FALSE(ErrorOf(warm));
  EXPECT_TRUE(std::get<std::vector<GroupScore>>(warm.result).empty());
  EXPECT_TRUE(warm.startup_ms.has_value());
  EXPECT_TRUE(warm.score_queue_ms.has_value());
  EXPECT_EQ(ScorerThreads(), 3);  // dispatcher, writer, reader

  auto second = dispatcher->warmup();
  ASSERT_TRUE(second.ok());
  ScoreCompletion again = Await(*second);
  ASSERT_FALSE(ErrorOf(again));
  EXPECT_FALSE(again.startup_ms.has_value());

  OriginalScoringRequest request;
  request.query = "how to fit prompts into a token budget";
  request.groups = {
      {"recipe", "Boil the pasta for nine minutes and add tomato sauce."},
      {"budget", "Fitting prompts into a token budget drops the least relevant context."},
      {"empty-ish", "unrelated words only"}};
  ScoreTicket ticket = Submit(*dispatcher, request);
  ScoreCompletion done = Await(ticket);
  ASSERT_FALSE(ErrorOf(done));
  const auto& scores = std::get<std::vector<GroupScore>>(done.result);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores[0].id, "recipe");
  EXPECT_EQ(scores[1].id, "budget");
  EXPECT_GT(scores[1].score, scores[0].score);
  EXPECT_GT(scores[1].score, scores[2].score);
  EXPECT_FALSE(done.startup_ms.has_value());
  EXPECT_TRUE(done.scoring_ms.has_value());
  EXPECT_EQ(done.scorer, dispatcher->scorer_info());

  auto reply = into_reply(done, 41);
  ASSERT_TRUE(reply.ok());
  auto* result = std::get_if<ScoreResultReply>(&*reply);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->action_id, 41u);
  auto* scored = std::get_if<ScoredGroups>(&result->outcome);
  ASSERT_NE(scored, nullptr);
  EXPECT_EQ(scored->scores, scores);
  EXPECT_EQ(scored->scorer, dispatcher->scorer_info());

  dispatcher->close();
  EXPECT_TRUE(fs::is_empty(assets.scratch()));
  EXPECT_EQ(ScorerThreads(), 0);
}

TEST(DispatcherTest, FreshWorkerChargesStartupToTheFirstJobOnly) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets);
  ScoreTicket first = Submit(*dispatcher, Request("normal"));
  ScoreCompletion one = Await(first);
  ASSERT_FALSE(ErrorOf(one));
  EXPECT_TRUE(one.startup_ms.has_value());
  EXPECT_TRUE(one.scoring_ms.has_value());
  // The test worker reports this flag; it is passed through.
  EXPECT_TRUE(one.cross_window_context_unqualified);
  ScoreTicket second = Submit(*dispatcher, Request("normal"));
  ScoreCompletion two = Await(second);
  ASSERT_FALSE(ErrorOf(two));
  EXPECT_FALSE(two.startup_ms.has_value());
  EXPECT_EQ(std::get<std::vector<GroupScore>>(two.result),
            (std::vector<GroupScore>{{"g0", 1.0}, {"g1", 0.5}}));
}

TEST(DispatcherTest, RequestLimitsAndSecretsAreCheckedBeforeQueueing) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets, 0);
  auto with = [](auto change) {
    OriginalScoringRequest request = Request("query");
    change(request);
    return request;
  };
  struct Case {
    const char* what;
    OriginalScoringRequest request;
    RuntimeError error;
  };
  const std::vector<Case> cases = {
      {"blank query", with([](auto& r) { r.query = " \t\xe3\x80\x80\n"; }),
       RuntimeError::kRequestLimit},
      {"4097-byte query", with([](auto& r) { r.query = std::string(4097, 'q'); }),
       RuntimeError::kRequestLimit},
      {"no groups", with([](auto& r) { r.groups.clear(); }), RuntimeError::kRequestLimit},
      {"513 groups", Request("query", 513), RuntimeError::kRequestLimit},
      {"empty text", with([](auto& r) { r.groups[1].text.clear(); }), RuntimeError::kRequestLimit},
      {"empty id", with([](auto& r) { r.groups[0].id.clear(); }), RuntimeError::kRequestLimit},
      {"257-byte id", with([](auto& r) { r.groups[0].id = std::string(257, 'i'); }),
       RuntimeError::kRequestLimit},
      {"equal ids", with([](auto& r) { r.groups[1].id = r.groups[0].id; }),
       RuntimeError::kRequestLimit},
      {"invalid UTF-8", with([](auto& r) { r.groups[0].text = "\xff"; }),
       RuntimeError::kRequestLimit},
      {"body over 1 MiB", with([](auto& r) { r.groups[0].text = std::string(1048576, 't'); }),
       RuntimeError::kRequestLimit},
      {"secret in a group", with([](auto& r) { r.groups[1].text = "key AKIAIOSFODNN7EXAMPLE"; }),
       RuntimeError::kConfig},
      {"secret in the query", with([](auto& r) { r.query = "AKIAIOSFODNN7EXAMPLE"; }),
       RuntimeError::kConfig},
      // The body escapes these white spaces; the texts still hold them.
      {"bearer after a tab in a group",
       with([](auto& r) { r.groups[1].text = "Authorization: Bearer\tabc123"; }),
       RuntimeError::kConfig},
      {"bearer after a line feed in the query", with([](auto& r) { r.query = "Bearer\nabc123"; }),
       RuntimeError::kConfig},
  };
  for (const Case& c : cases) {
    auto ticket = dispatcher->submit(c.request, CancellationToken(), Later());
    ASSERT_FALSE(ticket.ok()) << c.what;
    EXPECT_EQ(ticket.error(), c.error) << c.what;
  }
  // Nothing was queued: capacity 0 still admits one job.
  EXPECT_TRUE(dispatcher->submit(Request("query", 512), CancellationToken(), Later()).ok());
  CancellationToken cancelled;
  cancelled.cancel();
  auto refused = dispatcher->submit(Request("query"), cancelled, Later());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), RuntimeError::kCancelled);
}

TEST(DispatcherTest, CreateRejectsImpossibleSettings) {
  Assets assets(Runtime::kFake);
  auto over = ScorerDispatcher::Create(assets.config(), 129, 1000);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), RuntimeError::kConfig);
  auto forever = ScorerDispatcher::Create(assets.config(), 1, UINT64_MAX);
  ASSERT_FALSE(forever.ok());
  EXPECT_EQ(forever.error(), RuntimeError::kConfig);
}

TEST(DispatcherTest, CreateFailsWhenItsThreadCannotStart) {
  Assets assets(Runtime::kFake);
  // Created on a thread of its own, so that a Create that never returns
  // fails the test instead of hanging it.
  std::promise<std::optional<RuntimeError>> outcome;
  std::future<std::optional<RuntimeError>> result = outcome.get_future();
  std::thread creator([config = assets.config(), outcome = std::move(outcome)]() mutable {
    refuse_thread_creation = true;
    auto dispatcher = ScorerDispatcher::Create(std::move(config), 8, 1000);
    outcome.set_value(dispatcher.ok() ? std::nullopt : std::optional(dispatcher.error()));
  });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    creator.detach();
    FAIL() << "Create did not return";
  }
  creator.join();
  EXPECT_EQ(result.get(), std::optional(RuntimeError::kFailure));
  EXPECT_EQ(ScorerThreads(), 0);
}

TEST(DispatcherTest, MisbehavingWorkersEndTheJobWithTheirKind) {
  Assets assets(Runtime::kFake, Timeouts{4000, 1000, 100});
  auto dispatcher = Make(assets);
  struct Case {
    const char* load_mode;
    const char* query;
    std::optional<RuntimeError> error;
  };
  const std::vector<Case> cases = {
      {"normal", "exit", RuntimeError::kFailure},
      {"normal", "hang-scores", RuntimeError::kTimeout},
      {"normal", "hang-first", RuntimeError::kTimeout},
      {"normal", "direct-scores", RuntimeError::kInvalidResponse},
      {"normal", "reorder", RuntimeError::kInvalidResponse},
      {"normal", "schema-2", RuntimeError::kInvalidResponse},
      {"normal", "upper-revision", RuntimeError::kInvalidResponse},
      {"normal", "extra-diagnostic", RuntimeError::kInvalidResponse},
      {"normal", "fifth-key", RuntimeError::kInvalidResponse},
      {"normal", "old-id", RuntimeError::kInvalidResponse},
      {"normal", "huge-number", RuntimeError::kInvalidResponse},
      {"normal", "large-ready", RuntimeError::kInvalidResponse},
      {"normal", "error:selection_limit", RuntimeError::kSelectionLimit},
      {"normal", "error:failure", RuntimeError::kFailure},
      {"normal", "error:out_of_memory", RuntimeError::kInvalidResponse},
      {"normal", "error-extra-key", RuntimeError::kInvalidResponse},
      // Load behaviours need a fresh worker: each follows a failed job.
      {"wrong-id", "normal", RuntimeError::kInvalidResponse},
      {"zero-length", "normal", RuntimeError::kInvalidResponse},
      {"oversize", "normal", RuntimeError::kInvalidResponse},
      {"garbage", "normal", RuntimeError::kInvalidResponse},
      {"short", "normal", RuntimeError::kFailure},
      {"swapped-phase", "normal", RuntimeError::kInvalidResponse},
      {"hang-load", "normal", RuntimeError::kTimeout},
      {"exit-load", "normal", RuntimeError::kFailure},
      {"normal", "large-scores", std::nullopt},
      {"normal", "normal", std::nullopt},
  };
  for (const Case& c : cases) {
    assets.set_fake_mode(c.load_mode);
    ScoreTicket ticket = Submit(*dispatcher, Request(c.query));
    ScoreCompletion completion = Await(ticket);
    EXPECT_EQ(ErrorOf(completion), c.error) << c.load_mode << " " << c.query;
    if (c.error) {
      // A failed job leaves no worker behind, and the next starts afresh.
      EXPECT_TRUE(fs::is_empty(assets.scratch())) << c.query;
      EXPECT_FALSE(completion.cross_window_context_unqualified);
    }
  }
  // Job-ending kinds reach the fit as a failed ScoreResult.
  assets.set_fake_mode("normal");
  ScoreTicket ticket = Submit(*dispatcher, Request("hang-scores"));
  auto reply = into_reply(Await(ticket), 7);
  ASSERT_TRUE(reply.ok());
  auto& result = std::get<ScoreResultReply>(*reply);
  EXPECT_EQ(std::get<ScoreFailure>(result.outcome), ScoreFailure::kTimeout);
  EXPECT_TRUE(result.scoring_ms.has_value());
  EXPECT_FALSE(result.startup_ms.has_value());  // the worker was warm
}

TEST(DispatcherTest, WarmupAnsweredWithTheWrongPhaseIsInvalid) {
  Assets assets(Runtime::kFake);
  assets.set_fake_mode("swapped-phase");
  auto dispatcher = Make(assets);
  auto ticket = dispatcher->warmup();
  ASSERT_TRUE(ticket.ok());
  EXPECT_EQ(ErrorOf(Await(*ticket)), RuntimeError::kInvalidResponse);
}

TEST(DispatcherTest, CapacityCountsWaitingAndInFlightJobs) {
  Assets assets(Runtime::kFake);
  for (size_t capacity : {0, 2}) {
    auto dispatcher = Make(assets, capacity);
    std::vector<ScoreTicket> accepted;
    for (size_t i = 0; i <= capacity; ++i) {
      accepted.push_back(Submit(*dispatcher, Request("hang-scores")));
    }
    auto refused = dispatcher->submit(Request("hang-scores"), CancellationToken(), Later());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), RuntimeError::kBusy);
    dispatcher->close();
    for (ScoreTicket& ticket : accepted) EXPECT_EQ(ErrorOf(Await(ticket)), RuntimeError::kClosed);
  }
}

TEST(DispatcherTest, WaitingJobExpiresWhileTheRunningJobContinues) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets, 8, 300);
  ScoreTicket running = Submit(*dispatcher, Request("hang-scores"));
  ScoreTicket waiting = Submit(*dispatcher, Request("normal"));
  ScoreCompletion expired = Await(waiting);
  EXPECT_EQ(ErrorOf(expired), RuntimeError::kQueueTimeout);
  EXPECT_FALSE(expired.startup_ms.has_value());
  EXPECT_GE(*expired.score_queue_ms, 300.0);
  auto reply = into_reply(expired, 1);
  EXPECT_EQ(std::get<ScoreFailure>(std::get<ScoreResultReply>(*reply).outcome),
            ScoreFailure::kQueueTimeout);
  EXPECT_FALSE(running.try_take().has_value());  // still in flight
  dispatcher->close();
  EXPECT_EQ(ErrorOf(Await(running)), RuntimeError::kClosed);
}

TEST(DispatcherTest, CancellingAWaitingJobKeepsTheWorker) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets);
  ScoreTicket running = Submit(*dispatcher, Request("sleep:400"));
  CancellationToken token;
  ScoreTicket waiting = Submit(*dispatcher, Request("normal"), token);
  token.cancel();
  EXPECT_EQ(ErrorOf(Await(waiting)), RuntimeError::kCancelled);
  EXPECT_FALSE(ErrorOf(Await(running)));
  ScoreTicket next = Submit(*dispatcher, Request("normal"));
  ScoreCompletion completion = Await(next);
  EXPECT_FALSE(ErrorOf(completion));
  EXPECT_FALSE(completion.startup_ms.has_value());  // same warm worker
}

TEST(DispatcherTest, CancellingTheRunningJobReplacesTheWorker) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets);
  CancellationToken token;
  ScoreTicket running = Submit(*dispatcher, Request("hang-scores"), token);
  // Let it reach the worker before cancelling.
  while (fs::is_empty(assets.scratch())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  running.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(ErrorOf(Await(running)), RuntimeError::kCancelled);
  ScoreTicket next = Submit(*dispatcher, Request("normal"));
  ScoreCompletion completion = Await(next);
  EXPECT_FALSE(ErrorOf(completion));
  EXPECT_TRUE(completion.startup_ms.has_value());  // a new worker
}

TEST(DispatcherTest, DroppingAnIncompleteTicketCancelsItsToken) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets);
  CancellationToken dropped;
  { ScoreTicket ticket = Submit(*dispatcher, Request("hang-scores"), dropped); }
  EXPECT_TRUE(dropped.is_cancelled());
  CancellationToken kept;
  {
    ScoreTicket ticket = Submit(*dispatcher, Request("normal"), kept);
    Await(ticket);
  }
  EXPECT_FALSE(kept.is_cancelled());
}

TEST(DispatcherTest, JobsRunInSubmissionOrder) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets);
  std::vector<int> order;
  std::mutex order_lock;
  ScoreTicket first = Submit(*dispatcher, Request("sleep:200"));
  ScoreTicket second = Submit(*dispatcher, Request("normal"));
  for (auto [ticket, label] : {std::pair{&first, 1}, std::pair{&second, 2}}) {
    ticket->on_complete([&order, &order_lock, label = label] {
      std::lock_guard<std::mutex> guard(order_lock);
      order.push_back(label);
    });
  }
  for (int i = 0; i < 30000; ++i) {
    {
      std::lock_guard<std::mutex> guard(order_lock);
      if (order.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  auto one = first.try_take();
  auto two = second.try_take();
  ASSERT_TRUE(one && two);
  ASSERT_TRUE(one->scoring_ms && two->score_queue_ms);
  // The second waited through the first's scoring.
  EXPECT_GE(*two->score_queue_ms, *one->scoring_ms);
}

TEST(DispatcherTest, CloseFailsEveryJobAndStopsTheWorker) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets);
  ScoreTicket running = Submit(*dispatcher, Request("hang-scores"));
  ScoreTicket waiting1 = Submit(*dispatcher, Request("normal"));
  ScoreTicket waiting2 = Submit(*dispatcher, Request("normal"));
  while (fs::is_empty(assets.scratch())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  dispatcher->close();
  // Every ticket is complete once close returns.
  for (ScoreTicket* ticket : {&running, &waiting1, &waiting2}) {
    auto completion = ticket->try_take();
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(ErrorOf(*completion), RuntimeError::kClosed);
  }
  EXPECT_TRUE(fs::is_empty(assets.scratch()));
  dispatcher->close();  // idempotent
  auto late = dispatcher->submit(Request("normal"), CancellationToken(), Later());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), RuntimeError::kClosed);
  EXPECT_EQ(dispatcher->warmup().error(), RuntimeError::kClosed);
  EXPECT_EQ(dispatcher->scorer_info(), assets.config().scorer_info());
}

TEST(DispatcherTest, SecondCloseFromAnotherThreadWaitsForTheStop) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets);
  ScoreTicket running = Submit(*dispatcher, Request("hang-scores"));
  std::thread other([&] { dispatcher->close(); });
  dispatcher->close();
  other.join();
  EXPECT_TRUE(running.try_take().has_value());
  EXPECT_TRUE(fs::is_empty(assets.scratch()));
}

TEST(DispatcherTest, IdleWorkerIsAskedToCloseThenKilled) {
  for (const char* mode : {"normal", "linger"}) {
    Assets assets(Runtime::kFake, Timeouts{30000, 10000, 50});
    assets.set_fake_mode(mode);
    auto dispatcher = Make(assets);
    auto ticket = dispatcher->warmup();
    ASSERT_TRUE(ticket.ok());
    EXPECT_FALSE(ErrorOf(Await(*ticket))) << mode;
    dispatcher->close();
    EXPECT_TRUE(fs::is_empty(assets.scratch())) << mode;
  }
}

TEST(DispatcherTest, CloseFromInsideACallbackReturnsAtOnce) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets);
  auto ticket = dispatcher->warmup();
  ASSERT_TRUE(ticket.ok());
  ScoreTicket waiting = Submit(*dispatcher, Request("normal"));
  std::atomic<bool> returned{false};
  // The callback drops the last owner on the dispatcher thread itself.
  ticket->on_complete([&] {
    dispatcher.reset();
    returned = true;
  });
  ScoreCompletion completion = Await(waiting);
  EXPECT_EQ(ErrorOf(completion), RuntimeError::kClosed);
  EXPECT_TRUE(returned);
  EXPECT_TRUE(ScratchEmpties(assets));
  // The dispatcher thread finishes on its own.
  EXPECT_TRUE(ScorerThreadsEnd());
}

// Waits up to `seconds` for `child`; a child still running then is killed.
bool EndsWithin(pid_t child, int seconds, int* status) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (::waitpid(child, status, WNOHANG) == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, status, 0);
  return false;
}

// A process that calls exit() with a dispatcher alive (as a host's
// process.exit() does) stops it and its worker first, and the exit ends
// however it is made: from the main thread, from a completion callback on
// the dispatcher's own thread, and in a child forked while one runs.
TEST(DispatcherTest, ExitWithALiveDispatcherStopsItAndEnds) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer reports every thread left unjoined at exit(), which is
  // what these exits are, and changes the children's exit status.
  GTEST_SKIP() << "exit() without joins is not for ThreadSanitizer";
#endif
  enum class Exit { kFromMain, kFromACallback, kInAForkedChild };
  for (Exit how : {Exit::kFromMain, Exit::kFromACallback, Exit::kInAForkedChild}) {
    SCOPED_TRACE(static_cast<int>(how));
    Assets assets(Runtime::kFake);
    const pid_t child = ::fork();
    if (child == 0) {
      auto dispatcher = ScorerDispatcher::Create(assets.config(), 4, 60000);
      if (!dispatcher.ok()) ::_exit(3);
      auto ticket = (*dispatcher)->warmup();
      if (!ticket.ok()) ::_exit(4);
      if (how == Exit::kFromACallback) {
        ticket->on_complete([] { std::exit(0); });
        std::this_thread::sleep_for(std::chrono::seconds(30));
        ::_exit(5);
      }
      if (ErrorOf(Await(*ticket)).has_value()) ::_exit(6);  // the worker is up
      if (how == Exit::kInAForkedChild) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) std::exit(0);
        // Only the ending matters: a leak checker may report the parent's
        // threads' memory as lost in the copy, and change its status.
        int status = 0;
        ::_exit(EndsWithin(grandchild, 5, &status) ? 0 : 7);
      }
      std::exit(0);
    }
    int status = 0;
    ASSERT_TRUE(EndsWithin(child, 15, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (how != Exit::kInAForkedChild) {
      EXPECT_TRUE(ScratchEmpties(assets));
    }
  }
}

TEST(DispatcherTest, EditedRuntimeFailsTheNextStartWithoutAProcess) {
  Assets assets(Runtime::kFake);
  auto dispatcher = Make(assets);
  WriteFile(assets.runtime() + "/worker.py", "# edited\n");
  uint64_t named = WorkDirectoriesNamed();
  ScoreTicket ticket = Submit(*dispatcher, Request("normal"));
  ScoreCompletion completion = Await(ticket);
  EXPECT_EQ(ErrorOf(completion), RuntimeError::kConfig);
  EXPECT_EQ(WorkDirectoriesNamed(), named);
  EXPECT_FALSE(into_reply(completion, 1).ok());
  EXPECT_EQ(into_reply(completion, 1).error(), RuntimeError::kConfig);
}

TEST(IntoReplyTest, MapsEveryKind) {
  struct Case {
    RuntimeError error;
    std::optional<ScoreFailure> failure;
  };
  const std::vector<Case> cases = {
      {RuntimeError::kConfig, std::nullopt},
      {RuntimeError::kBusy, std::nullopt},
      {RuntimeError::kClosed, std::nullopt},
      {RuntimeError::kCancelled, std::nullopt},
      {RuntimeError::kQueueTimeout, ScoreFailure::kQueueTimeout},
      {RuntimeError::kRequestLimit, ScoreFailure::kRequestLimit},
      {RuntimeError::kSelectionLimit, ScoreFailure::kSelectionLimit},
      {RuntimeError::kTimeout, ScoreFailure::kTimeout},
      {RuntimeError::kFailure, ScoreFailure::kFailure},
      {RuntimeError::kInvalidResponse, ScoreFailure::kInvalidResponse},
  };
  for (const Case& c : cases) {
    ScoreCompletion completion;
    completion.score_queue_ms = 1.5;
    completion.startup_ms = 2.5;
    completion.result = c.error;
    auto reply = into_reply(completion, 3);
    if (!c.failure) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), c.error);
      continue;
    }
    ASSERT_TRUE(reply.ok());
    const auto& result = std::get<ScoreResultReply>(*reply);
    EXPECT_EQ(std::get<ScoreFailure>(result.outcome), *c.failure);
    EXPECT_EQ(result.action_id, 3u);
    EXPECT_EQ(result.score_queue_ms, 1.5);
    EXPECT_EQ(result.startup_ms, 2.5);
    EXPECT_FALSE(result.scoring_ms.has_value());
  }
}

TEST(ScoreTicketTest, CallbacksRunOnceAndOutsideTheLock) {
  auto inner = std::make_shared<TicketInner>(CancellationToken());
  ScoreTicket ticket(inner);
  int calls = 0;
  ticket.on_complete([&] { calls += 100; });  // replaced, never called
  ticket.on_complete([&] {
    ++calls;
    // Re-entering the ticket from its own callback must not deadlock.
    ticket.cancel();
  });
  inner->complete(ScoreCompletion{});
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(inner->token().is_cancelled());  // completed: cancel does nothing
  // A stored completion runs a new callback at once on the caller's thread.
  ticket.on_complete([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(ticket.try_take().has_value());
  EXPECT_FALSE(ticket.try_take().has_value());
  ticket.on_complete([&] { ++calls; });  // taken: kept, not called
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kestrune::scorer
