// kestrune fit --target N [--mode M] [--no-selection] [--counter C]
//              [--approval FILE] [--queue-capacity N] [--queue-timeout-ms N] [FILE]
// kestrune receipt [FILE]
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "cli/commands.h"
#include "cli/input.h"
#include "fit/receipt.h"
#include "host/fit_driver.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kestrune::cli {
namespace {

// Blocks until the scoring job in flight completes.
host::HostStatus WaitForScore(host::FitDriver& driver) {
  struct Signal {
    std::mutex lock;
    std::condition_variable done;
    bool fired = false;
  };
  // Shared with the callback, which holds its own reference: the waiter can wake and return while
  // the callback is still inside notify_all or releasing the lock, and a Signal on this stack
  // would be gone by then.
  auto signal = std::make_shared<Signal>();
  host::HostStatus registered = driver.on_score([signal] {
    std::lock_guard<std::mutex> guard(signal->lock);
    signal->fired = true;
    signal->done.notify_all();
  });
  if (!registered.ok()) return registered;
  // Locked only after registration. If on_score ran the callback on this thread, holding the lock
  // across the call would deadlock.
  std::unique_lock<std::mutex> guard(signal->lock);
  // The predicate covers both a job that finished before the wait began, whose notification nobody
  // heard, and spurious wakeups.
  signal->done.wait(guard, [&] { return signal->fired; });
  return {};
}

// {"payload":P,"receipt":R} from a done action, R the receipt object.
std::optional<std::string> Output(const std::string& done_text) {
  // The receipt arrives as a string holding JSON text, so it is parsed a second time to nest as an
  // object: {"payload":"hi","receipt":"{\"a\":1}"} becomes {"payload":"hi","receipt":{"a":1}}. An
  // action that lacks either member, or whose receipt does not parse, gives nullopt, which RunFit
  // reports as an internal error.
  auto done = json::Read(done_text);
  if (!done.ok()) return std::nullopt;
  const json::Value* payload = done->find("payload");
  const json::Value* receipt_text = done->find("receipt");
  if (payload == nullptr || receipt_text == nullptr || !receipt_text->is_string()) return std::nullopt;
  auto receipt = json::Read(receipt_text->as_string());
  if (!receipt.ok()) return std::nullopt;
  json::Object out;
  out.push_back({"payload", *payload});
  out.push_back({"receipt", std::move(receipt).value()});
  return json::ToCompact(json::Value(std::move(out)));
}

int Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : Fail("InternalError");
}

}  // namespace

// Works in three stages: check the arguments, read the document and pack the options as JSON, then
// drive the fit by waiting and stepping until the action is no longer a score request. Each stage
// returns at its first failure, so no client is created for a bad command line or unreadable
// input.
int RunFit(const Arguments& args) {
  // Optional so that a missing --target can be told from --target 0, which is accepted here.
  std::optional<uint64_t> target;
  std::string mode = "strict", counter = "encoding:o200k_base";
  InputPath input;
  std::optional<std::string> approval;
  bool allow_selection = true;
  uint64_t capacity = 8, timeout_ms = 30000;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--no-selection") {
      allow_selection = false;
      continue;
    }
    // This list guards every args[++i] below. An option that takes a value must be named here as
    // well as in its own branch, or it would read past the end when it comes last.
    const bool takes_value = arg == "--target" || arg == "--mode" || arg == "--counter" ||
                             arg == "--approval" || arg == "--queue-capacity" ||
                             arg == "--queue-timeout-ms";
    if (takes_value && i + 1 == args.size()) return UsageError(arg + " needs a value");
    if (arg == "--target") {
      target = ParseUnsigned(args[++i]);
      if (!target) return UsageError("--target needs a non-negative 64-bit integer");
    } else if (arg == "--mode") {
      mode = args[++i];
    } else if (arg == "--counter") {
      counter = args[++i];
    } else if (arg == "--approval") {
      approval = args[++i];
    } else if (arg == "--queue-capacity" || arg == "--queue-timeout-ms") {
      auto number = ParseUnsigned(args[++i]);
      // 4294967295 is accepted and 4294967296 refused, which keeps the narrowing casts passed to
      // Client::Create lossless.
      if (!number || *number > UINT32_MAX) return UsageError(arg + " needs a 32-bit unsigned integer");
      (arg == "--queue-capacity" ? capacity : timeout_ms) = *number;
    } else if (IsOption(arg)) {
      return UsageError("unknown option " + arg);
    } else if (!input.Take(arg)) {
      return UsageError("fit takes at most one FILE");
    }
  }
  if (!target) return UsageError("fit needs --target");
  // Splits at the first colon only, so a value may contain more of them: "openai:a:b" gives kind
  // "openai" and value "a:b".
  const size_t colon = counter.find(':');
  if (colon == std::string::npos) return UsageError("--counter is KIND:VALUE, e.g. encoding:o200k_base");
  // A custom counter's counts come from its host, which a command has not.
  if (counter.compare(0, colon, "custom") == 0) {
    return UsageError("a custom counter needs a host to count; use encoding:NAME or openai:MODEL");
  }

  auto document = input.Read();
  if (!document) return 1;
  // Mode and counter names go in as typed; nothing above checks them except for the custom kind.
  json::Object options;
  options.push_back({"target", json::Value(*target)});
  options.push_back({"mode", json::Value(mode)});
  options.push_back({"allow_selection", json::Value(allow_selection)});
  options.push_back({"counter_kind", json::Value(counter.substr(0, colon))});
  options.push_back({"counter_value", json::Value(counter.substr(colon + 1))});

  auto client = host::Client::Create(approval, static_cast<uint32_t>(capacity),
                                     static_cast<uint32_t>(timeout_ms));
  if (!client.ok()) return Fail(client.error());
  auto owner = (*client)->begin_fit(std::make_shared<host::Cancel>());
  if (!owner.ok()) return Fail(owner.error());
  auto driver = host::FitDriver::Begin(std::move(owner).value(), *document,
                                       json::ToCompact(json::Value(std::move(options))));
  if (!driver.ok()) return Fail(driver.error());

  std::string action = driver->action();
  // Compares the whole action text, so this exact spelling is what keeps the loop going; any other
  // action ends it and goes to Output.
  while (action == "{\"action\":\"score\"}") {
    host::HostStatus waited = WaitForScore(*driver);
    if (!waited.ok()) return Fail(waited.error());
    // Stepped only after WaitForScore reports the job complete, and the new action may ask for
    // another round of scoring.
    auto next = driver->step(std::nullopt, std::nullopt);
    if (!next.ok()) return Fail(next.error());
    action = std::move(next).value();
  }
  auto output = Output(action);
  if (!output) return Fail("InternalError");
  return Print(*output);
}

int RunReceipt(const Arguments& args) {
  InputPath input;
  for (const std::string& arg : args) {
    if (IsOption(arg)) return UsageError("unknown option " + arg);
    if (!input.Take(arg)) return UsageError("receipt takes at most one FILE");
  }
  auto text = input.Read();
  if (!text) return 1;
  // Prints the normalised text, not the input, so a receipt that fails to normalise produces no
  // output on stdout.
  auto normalized = normalize_receipt_json(*text);
  if (!normalized.ok()) return Fail(normalized.error());
  return Print(*normalized);
}

}  // namespace kestrune::cli
