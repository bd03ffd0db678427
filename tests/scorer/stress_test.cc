// Many fits scoring at once: 1,000 jobs from 8 threads against a queue of
// 16, with random cancels and a worker that dies at random. Every accepted
// job must complete exactly once, and nothing may be left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "scorer/dispatcher.h"
#include "scorer_fixture.h"

namespace kestrune::scorer {
namespace {

namespace fs = std::filesystem;

// Child processes of this process, from every thread's children list.
size_t ChildProcesses() {
  // The kernel lists a child under the thread that created it, so one thread's file would miss
  // workers started by another.
  size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    std::string pid;
    while (children >> pid) ++count;
  }
  return count;
}

template <typename Predicate>
bool Eventually(Predicate done) {
  // 15,000 tries with 2 ms sleeps give the condition at least 30 seconds before false is returned;
  // a true result comes back at once.
  for (int i = 0; i < 15000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Per-job counters catch a callback that runs twice and the totals catch one that never runs. Both
// are needed, since one missing and one repeated callback would cancel out in the totals.
TEST(DispatcherStressTest, EveryAcceptedJobCompletesExactlyOnce) {
  testing::Assets assets(testing::Runtime::kFake);
  auto created = ScorerDispatcher::Create(assets.config(), 16, 60000);
  ASSERT_TRUE(created.ok());
  std::unique_ptr<ScorerDispatcher> dispatcher = std::move(created).value();

  constexpr int kThreads = 8;
  constexpr int kJobsPerThread = 125;
  std::atomic<int> accepted{0}, busy{0}, completions{0}, other{0};
  // An atomic can be neither copied nor moved, so the vector holds pointers to them.
  std::vector<std::unique_ptr<std::atomic<int>>> calls;
  for (int i = 0; i < kThreads * kJobsPerThread; ++i) {
    calls.push_back(std::make_unique<std::atomic<int>>(0));
  }

  // Each thread appends only to its own inner vector, and the outer one is sized up front, so no
  // lock is needed.
  std::vector<std::vector<ScoreTicket>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(1234 + t);
      for (int j = 0; j < kJobsPerThread; ++j) {
        // Thread 2, job 5 gets index 2 * 125 + 5 = 255, so no two jobs share a counter.
        const int index = t * kJobsPerThread + j;
        OriginalScoringRequest request;
        request.query = random() % 10 == 0 ? "exit" : "normal";  // "exit" kills the worker
        request.groups = {{"a", "alpha"}, {"b", "beta"}};
        // A full queue refuses at once; the fit would retry, and so do we.
        auto ticket = dispatcher->submit(request, CancellationToken(),
                                         MonotonicClock::now() + std::chrono::seconds(60));
        while (!ticket.ok() && ticket.error() == RuntimeError::kBusy) {
          busy++;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ticket = dispatcher->submit(request, CancellationToken(),
                                      MonotonicClock::now() + std::chrono::seconds(60));
        }
        if (!ticket.ok()) {
          other++;
          continue;
        }
        accepted++;
        ticket->on_complete([&, index] {
          calls[index]->fetch_add(1);
          completions++;
        });
        const unsigned fate = random() % 8;
        if (fate == 0) continue;            // dropped: cancels the job unless it is done
        if (fate == 1) ticket->cancel();
        kept[t].push_back(std::move(*ticket));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Callbacks may still be running after the submitting threads have joined, so the totals are
  // polled rather than compared once.
  ASSERT_TRUE(Eventually([&] { return completions.load() == accepted.load(); }))
      << completions.load() << " of " << accepted.load();
  // At most one, because a refused job leaves its counter at zero.
  for (const auto& count : calls) EXPECT_LE(count->load(), 1);
  std::map<std::string, int> outcomes;
  for (auto& tickets : kept) {
    for (ScoreTicket& ticket : tickets) {
      auto completion = ticket.try_take();
      ASSERT_TRUE(completion.has_value());
      auto error = testing::ErrorOf(*completion);
      outcomes[error ? std::to_string(static_cast<int>(*error)) : "scores"]++;
    }
  }
  EXPECT_GT(outcomes["scores"], 0);
  // The child and scratch checks come after the dispatcher is gone, so that they see what is left
  // behind rather than a worker still in use.
  dispatcher->close();
  dispatcher.reset();
  EXPECT_EQ(other.load(), 0);
  // Busy refusals are retried, so with no other refusal the accepted count must be the full 8 *
  // 125 = 1000.
  EXPECT_EQ(accepted.load(), kThreads * kJobsPerThread);
  EXPECT_TRUE(Eventually([] { return ChildProcesses() == 0; }));
  EXPECT_TRUE(Eventually([&] { return fs::is_empty(assets.scratch()); }));
  std::printf("stress: %d accepted, %d busy, %d completions; kept tickets:", accepted.load(),
              busy.load(), completions.load());
  for (const auto& [outcome, count] : outcomes) std::printf(" %s=%d", outcome.c_str(), count);
  std::printf("\n");
}

}  // namespace
}  // namespace kestrune::scorer
