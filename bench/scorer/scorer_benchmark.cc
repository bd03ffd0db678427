// Scorer runtime costs: parsing reply frames, building score bodies (limits
// and secret scan), verifying the pinned assets, and one warm scoring
// round trip through the dispatcher and the reference Python worker.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "scorer/dispatcher.h"
#include "scorer/frame.h"
#include "scorer/score_body.h"
#include "scorer/select_runtime_config.h"

namespace kestrune::scorer {
namespace {

// Builds a complete scores reply as JSON text. std::to_string writes six decimals, so group 2
// becomes ["group-2",0.002000], and with 512 groups the highest score is 0.511000.
std::string ScoresPayload(size_t groups) {
  std::string scores;
  for (size_t i = 0; i < groups; ++i) {
    if (i) scores += ",";
    scores += "[\"group-" + std::to_string(i) + "\"," + std::to_string(0.001 * i) + "]";
  }
  return R"({"protocol_version":2,"request_id":3,"op":"scores","body":{"response":)"
         R"({"schema_version":1,"model_revision":")" +
         std::string(64, 'a') + R"(","scores":[)" + scores +
         R"(]},"diagnostics":{"outside_training_group_counts":false,)"
         R"("cross_window_context_unqualified":false}}})";
}

void BM_ParseScoresReply(benchmark::State& state) {
  // Built once, so only parsing is timed.
  std::string payload = ScoresPayload(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto reply = ParseReply(payload);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ParseScoresReply)->Arg(16)->Arg(512);

// All groups share one text and differ only in id, so the size of the request follows directly
// from the two arguments.
OriginalScoringRequest Request(size_t groups, size_t text_bytes) {
  OriginalScoringRequest request;
  request.query = "which context explains the token budget?";
  std::string text;
  while (text.size() < text_bytes) text += "the budget keeps the most relevant groups of context ";
  // The loop overshoots by less than one phrase; cutting to the exact length keeps the throughput
  // figures right.
  text.resize(text_bytes);
  for (size_t i = 0; i < groups; ++i)
    request.groups.push_back({"group-" + std::to_string(i), text});
  return request;
}

void BM_BuildScoreBody(benchmark::State& state) {
  OriginalScoringRequest request = Request(static_cast<size_t>(state.range(0)), 1024);
  std::string revision(64, 'a');
  for (auto _ : state) {
    auto body = BuildScoreBody(request, revision);
    benchmark::DoNotOptimize(body);
  }
  // Counts group text only, 16 * 1024 = 16384 bytes per iteration for 16 groups, leaving out the
  // query and the ids.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * 1024));
}
BENCHMARK(BM_BuildScoreBody)->Arg(16)->Arg(512);

// Provisions the reference runtime once into a temporary directory.
class Provisioned {
 public:
  Provisioned() {
    // mkdtemp replaces the X's in this buffer, so afterwards it holds the real path.
    std::string pattern = "/tmp/kestrune-scorer-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern.data()) ? pattern : "";
    std::string command = std::string("/usr/bin/python3 -I -S -B '") + KESTRUNE_SCORER_RUNTIME +
                          "/provision.py' --bundle '" + dir_ + "/bundle' --scratch '" + dir_ +
                          "/scratch' --approval '" + dir_ + "/approval.json'";
    // The approval file is loaded only after the script exits with 0, and ok_ becomes true only if
    // loading succeeds too.
    if (std::system(command.c_str()) == 0) {
      auto config = SelectRuntimeConfig::from_path(dir_ + "/approval.json");
      if (config.ok()) config_ = *config;
      ok_ = config.ok();
    }
  }
  ~Provisioned() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return ok_; }
  const SelectRuntimeConfig& config() const { return config_; }

 private:
  std::string dir_;
  SelectRuntimeConfig config_;
  bool ok_ = false;
};

// Provisioning runs on the first call, and both benchmarks share the result. They check ok()
// before their loops, which keeps it out of the timing, and a failed attempt is not repeated.
Provisioned& Assets() {
  static Provisioned* assets = new Provisioned();
  return *assets;
}

void BM_ValidateAssets(benchmark::State& state) {
  if (!Assets().ok()) return state.SkipWithError("provisioning failed");
  for (auto _ : state) {
    auto status = Assets().config().validate_assets();
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_ValidateAssets)->Unit(benchmark::kMillisecond);

// Turns the ticket's callback into a blocking call. The flag covers a callback that fires before
// the wait begins, and notifying under the lock keeps this function from returning, and destroying
// `done`, during the notify.
ScoreCompletion Wait(ScoreTicket& ticket) {
  std::mutex lock;
  std::condition_variable done;
  bool fired = false;
  ticket.on_complete([&] {
    std::lock_guard<std::mutex> guard(lock);
    fired = true;
    done.notify_all();
  });
  std::unique_lock<std::mutex> guard(lock);
  done.wait(guard, [&] { return fired; });
  guard.unlock();
  // Taken only after the callback has fired, when the completion is expected to be there.
  return *ticket.try_take();
}

void BM_WarmScoreRoundTrip(benchmark::State& state) {
  if (!Assets().ok()) return state.SkipWithError("provisioning failed");
  auto dispatcher = ScorerDispatcher::Create(Assets().config(), 8, 60000);
  if (!dispatcher.ok()) return state.SkipWithError("no dispatcher");
  auto warm = (*dispatcher)->warmup();
  // Waiting here keeps the warmup out of the timed loop.
  Wait(*warm);
  OriginalScoringRequest request = Request(static_cast<size_t>(state.range(0)), 512);
  for (auto _ : state) {
    auto ticket =
        (*dispatcher)
            ->submit(request, CancellationToken(), MonotonicClock::now() + std::chrono::minutes(1));
    if (!ticket.ok()) return state.SkipWithError("submit failed");
    // Requests go one at a time: each is finished before the next is submitted, so this measures
    // latency, not parallel throughput.
    ScoreCompletion completion = Wait(*ticket);
    if (std::holds_alternative<RuntimeError>(completion.result)) {
      return state.SkipWithError("scoring failed");
    }
  }
  (*dispatcher)->close();
}
// This thread sleeps while the worker scores, so its CPU time would miss most of the round trip;
// wall time is used instead.
BENCHMARK(BM_WarmScoreRoundTrip)->Arg(16)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrune::scorer
