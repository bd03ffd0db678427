/*
 * Keeps the original input in a retrieval store and shrinks JSON arrays by replacing elements with
 * markers. The lossy stage runs the deferred folds on a work copy, prunes the unfolded text
 * separately, and commits one of the two to the shared TransformState. Dropped elements are stored
 * before the output is accepted, and those that could not be stored are put back, after which size
 * and safety are judged on the final text. keep_original should run first, because the lossy stage
 * adds its storage counts to the same retrieval record.
 */
#include "compress/optional_stages.h"

#include <map>

#include "compress/json_redaction.h"
#include "compress/protected_segments.h"
#include "json/reader.h"
#include "json/writer.h"
#include "secrets/secrets.h"
#include "transforms/json_error.h"
#include "transforms/json_prune.h"

namespace kestrune {
namespace {

constexpr std::string_view kPruneName = "json_prune";
constexpr std::string_view kPruneVersion = "1.0.0";

TransformReport PruneReport(uint64_t before, uint64_t after, TransformStatus status) {
  TransformReport report;
  report.name = std::string(kPruneName);
  report.version = std::string(kPruneVersion);
  report.tokens_before = before;
  report.tokens_after = after;
  report.tokens_saved = before > after ? before - after : 0;
  report.reduction = before == 0 ? 0.0 : static_cast<double>(report.tokens_saved) / before;
  report.status = status;
  return report;
}

std::optional<json::Value> ReadLenient(std::string_view text) {
  json::ReadOptions options;
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  auto read = json::Read(text, options);
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

// Each array adds its own length and then its elements' totals: [[1,2],3] gives 2 + 2 = 4.
uint64_t ArrayItems(const json::Value& value) {
  uint64_t total = 0;
  if (value.is_array()) {
    total += value.as_array().size();
    for (const json::Value& item : value.as_array()) total += ArrayItems(item);
  } else if (value.is_object()) {
    for (const json::Member& member : value.as_object()) total += ArrayItems(member.value);
  }
  return total;
}

uint64_t Markers(const json::Value& value) {
  uint64_t total = 0;
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) total += Markers(item);
  } else if (value.is_object()) {
    // The walk goes on into a marker's own members, so markers nested inside one another are each
    // counted.
    if (value.find(json_prune::kMarkerKey) != nullptr) ++total;
    for (const json::Member& member : value.as_object()) total += Markers(member.value);
  }
  return total;
}

// What became of the dropped elements: the ones to put back, by pointer.
struct Stored {
  std::map<std::string, json::Value> reverted;
  uint64_t items = 0;
  uint64_t bytes = 0;
};

// The bytes came from the pruner itself, so a read failure is an internal error and not a fault of
// the input.
KestruneResult<json::Value> ReadDropped(const json_prune::DroppedItem& item) {
  json::ReadOptions options;
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  auto read = json::Read(item.bytes, options);
  if (!read.ok()) {
    return KestruneError::Internal("json_prune produced a dropped item that isn't valid JSON: " +
                                   DescribeReadError(read.error()));
  }
  return std::move(read).value();
}

KestruneResult<Stored> StoreDropped(const std::vector<json_prune::DroppedItem>& dropped,
                                    const CompressionPolicy& policy) {
  const uint64_t ttl = policy.effective_ttl_seconds();
  // Starts as all false, so a store that cannot be opened, or a budget set with in-memory
  // retrieval, leads to each element being put back.
  std::vector<bool> kept(dropped.size(), false);
  if (policy.in_memory_retrieval) {
    // A budget cannot be honoured item by item, so it keeps nothing here.
    if (!policy.retrieval_budget_bytes) {
      RetrievalStore& store = process_local_store();
      for (size_t i = 0; i < dropped.size(); ++i) {
        // Elements succeed or fail one by one here; the durable branch below gives a single result
        // for the whole batch.
        kept[i] = store.store(dropped[i].bytes, policy.retrieval_holder, ttl).ok();
      }
    }
  } else {
    auto store = RetrievalStore::open(policy.retrieval_backend, policy.retrieval_root, "sha256");
    if (store.ok()) {
      std::vector<StoreItem> items;
      items.reserve(dropped.size());
      for (const auto& item : dropped) items.push_back({item.bytes, policy.retrieval_holder, ttl});
      const bool stored = store->store_batch_within(items, policy.retrieval_budget_bytes).ok();
      kept.assign(dropped.size(), stored);
    }
  }
  Stored result;
  for (size_t i = 0; i < dropped.size(); ++i) {
    if (kept[i]) {
      ++result.items;
      result.bytes += dropped[i].bytes.size();
      continue;
    }
    auto original = ReadDropped(dropped[i]);
    if (!original.ok()) return original.error();
    result.reverted.emplace(dropped[i].pointer, std::move(original).value());
  }
  return result;
}

// Appends the work copy's reports and warnings and makes it current.
void AdoptWorkCopy(TransformState work, TransformState* state) {
  state->current = std::move(work.current);
  state->tokens = work.tokens;
  // Appended, not assigned: the work copy began with empty lists, and the state already holds
  // reports from earlier steps.
  for (TransformReport& report : work.reports) state->reports.push_back(std::move(report));
  for (PipelineWarning& warning : work.warnings) state->warnings.push_back(std::move(warning));
}

PruningReport FinalPruningReport(const CompressionPolicy& policy, bool applied,
                                 std::string_view output) {
  PruningReport report;
  report.preserve_paths = policy.preserve_paths;
  report.lossy = true;
  report.applied = applied;
  report.in_memory = policy.in_memory_retrieval;
  // Counted on the text that is really output, so elements put back after a failed store show up
  // as kept.
  report.array_items = count_array_items(output);
  report.retrieval_markers = count_retrieval_markers(output);
  // Ten items with four markers give six kept. Markers are counted anywhere in the document but
  // items only inside arrays, so markers can outnumber items and the result is held at zero.
  report.kept_items = report.array_items > report.retrieval_markers
                          ? report.array_items - report.retrieval_markers
                          : 0;
  // Markers that point into process memory stop resolving when the process ends, so none of them
  // counts as durable.
  report.durable_markers = policy.in_memory_retrieval ? 0 : report.retrieval_markers;
  return report;
}

}  // namespace

RetrievalStore& process_local_store() {
  // Allocated once and never deleted, so no destructor runs at exit while another thread may still
  // use the store. Initialisation of a function-local static is thread-safe.
  static RetrievalStore* const store = new RetrievalStore(RetrievalStore::memory());
  return *store;
}

uint64_t count_array_items(std::string_view text) {
  const auto value = ReadLenient(text);
  return value ? ArrayItems(*value) : 0;
}

uint64_t count_retrieval_markers(std::string_view text) {
  const auto value = ReadLenient(text);
  return value ? Markers(*value) : 0;
}

// With low = 0.2 the first probe is 0.6; if it fits the next is 0.8, otherwise 0.4. Twelve
// halvings leave an interval of (1 - low) / 4096, about 0.0002 here. The search relies on smaller
// ratios fitting whenever a larger one does, and 1.0 itself is never probed.
double bisect_keep_ratio(double low, const std::function<bool(double)>& fits) {
  double high = 1.0;
  double best = low;
  for (int round = 0; round < kKeepRatioSearchRounds; ++round) {
    const double mid = (low + high) / 2;
    if (fits(mid)) {
      best = mid;
      low = mid;
    } else {
      high = mid;
    }
  }
  return best;
}

std::optional<RetrievalReport> keep_original(const CompressionInput& input,
                                             const CompressionPolicy& policy) {
  if (policy.in_memory_retrieval) return std::nullopt;
  // Lossy runs on plain JSON keep the original even when retain_original is off, since pruning may
  // remove data from the output. The chat JSON kinds need the explicit request.
  if (!policy.retain_original && !(policy.lossy && input.kind == ContentKind::kJson)) {
    return std::nullopt;
  }
  RetrievalReport report;
  report.ttl_seconds = policy.effective_ttl_seconds();
  report.holder = policy.retrieval_holder;
  auto store = RetrievalStore::open(policy.retrieval_backend, policy.retrieval_root, "sha256");
  if (!store.ok()) {
    report.outcome = RetentionOutcome::kStoreUnavailable;
    return report;
  }
  // The store refuses bytes that show a secret; JSON can hide one behind
  // string escapes (\u0073k-...), which decoding writes out.
  if (IsJsonKind(input.kind)) {
    json::ReadOptions options;
    options.duplicate_keys = json::DuplicateKeys::kLastWins;
    options.max_nesting = json::kNestingCeiling;
    auto parsed = json::Read(input.content, options);
    if (parsed.ok() && json_strings_hold_secret(*parsed)) {
      // Recorded as a failure without calling the store, and the run goes on.
      report.outcome = RetentionOutcome::kStoreFailed;
      return report;
    }
  }
  const bool stored =
      store
          ->store_batch_within({{input.content, policy.retrieval_holder, report.ttl_seconds}},
                               policy.retrieval_budget_bytes)
          .ok();
  report.outcome = stored ? RetentionOutcome::kStored : RetentionOutcome::kStoreFailed;
  return report;
}

KestruneResult<PruningReport> apply_lossy_reduction(const std::vector<const ModeEntry*>& deferred,
                                                    const TransformContext& context,
                                                    TransformState* state,
                                                    std::optional<RetrievalReport>* retrieval) {
  const CompressionPolicy& policy = context.policy;
  const TokenEstimator& estimator = context.estimator;
  // The folds run on a copy because pruning has to start from the unfolded text, and the state
  // must stay untouched until one side wins.
  TransformState work{state->current, state->tokens, {}, {}};
  for (const ModeEntry* entry : deferred) run_transform_entry(*entry, context, &work);
  // Pruning's report measures against the count before the folds, while the bar it has to beat is
  // work.tokens, the count after them.
  const uint64_t tokens = state->tokens;

  // Ends the stage with the folded text as the result. It moves `work` away, so it may be called
  // once and its value must be returned at once. Pruning's own report goes in ahead of the folds'
  // reports.
  auto without_pruning = [&](TransformReport report) -> PruningReport {
    state->reports.push_back(std::move(report));
    AdoptWorkCopy(std::move(work), state);
    return FinalPruningReport(policy, false, state->current);
  };

  // When the lossless folds meet the target on their own, no data is dropped.
  if (policy.target_tokens && work.tokens <= *policy.target_tokens) {
    return without_pruning(
        skipped_at(std::string(kPruneName), kPruneVersion, tokens, SkipReason::kTargetMet));
  }
  if (context.kind != ContentKind::kJson) {
    return without_pruning(
        skipped_at(std::string(kPruneName), kPruneVersion, tokens, SkipReason::kNotApplicable));
  }
  // A keep ratio of 1.0 or more leaves nothing to drop.
  if (state->current.empty() || policy.lossy_ratio >= 1.0) {
    return without_pruning(PruneReport(tokens, tokens, TransformStatus::kUnchanged));
  }
  const json_prune::LossyOptions options{policy.preserve_paths, policy.retrieval_holder,
                                         policy.lossy_ratio};
  // Prepared once from the unfolded text, then run at as many ratios as the search needs.
  auto plan = json_prune::PrunePlan::Prepare(state->current, estimator, options);
  if (!plan.ok()) {
    return without_pruning(
        skipped_at(std::string(kPruneName), kPruneVersion, tokens, SkipReason::kNotApplicable));
  }

  std::optional<json_prune::PruneOutcome> best = plan->Run(policy.lossy_ratio);
  if (!best) return without_pruning(PruneReport(tokens, tokens, TransformStatus::kUnchanged));
  std::string best_text = json::ToCompact(best->value);
  uint64_t best_tokens = estimator.count_bytes(best_text);
  // The policy's ratio is the lowest allowed. If it fits the target there is room to keep more, so
  // the search looks for a higher ratio that still fits. If it misses, searching upward is
  // pointless and this result stands.
  if (policy.target_tokens && best_tokens <= *policy.target_tokens) {
    const uint64_t target = *policy.target_tokens;
    // The returned ratio is ignored because the callback saves the outcome, text and count
    // together. Each probe after a success is at a higher ratio, so the last one saved is also the
    // one that keeps the most. With a target of 500, a ratio of 0.3 giving 420 tokens leads to a
    // probe at 0.65.
    bisect_keep_ratio(policy.lossy_ratio, [&](double ratio) {
      std::optional<json_prune::PruneOutcome> outcome = plan->Run(ratio);
      if (!outcome) return false;
      std::string text = json::ToCompact(outcome->value);
      const uint64_t count = estimator.count_bytes(text);
      if (count > target) return false;
      best = std::move(outcome);
      best_text = std::move(text);
      best_tokens = count;
      return true;
    });
  }
  // A tie goes to the folds, which lose nothing.
  if (best_tokens >= work.tokens) {
    // Pruning must beat what the lossless folds reach on their own.
    return without_pruning(PruneReport(tokens, tokens, TransformStatus::kReverted));
  }

  // Storing waits until the search is over, so elements dropped only by rejected candidates are
  // not written.
  auto stored = StoreDropped(best->dropped, policy);
  if (!stored.ok()) return stored.error();
  const std::string output =
      stored->reverted.empty()
          ? std::move(best_text)
          : json::ToCompact(json_prune::revert_markers(best->value, stored->reverted));
  // Putting elements back changes the text, so the count from the search no longer holds and the
  // size has to be tested again below.
  const uint64_t count = stored->reverted.empty() ? best_tokens : estimator.count_bytes(output);
  const bool segments = protected_segments_present(context.segments, output);
  // Kept elements are serialised afresh, which can write out in the clear a
  // secret that hid behind string escapes from redaction.
  const bool reveals_secret =
      contains_secret(output) && json_strings_hold_secret(std::string_view(output));

  // Creates the record when keep_original left none, as it does for in-memory retrieval, and
  // otherwise adds to the existing one without touching its outcome.
  auto count_storage = [&]() {
    if (!retrieval->has_value()) {
      RetrievalReport record;
      record.ttl_seconds = policy.effective_ttl_seconds();
      record.holder = policy.retrieval_holder;
      *retrieval = std::move(record);
    }
    (*retrieval)->items_stored += stored->items;
    (*retrieval)->bytes_stored += stored->bytes;
    (*retrieval)->markers_reverted += stored->reverted.size();
  };

  // With elements put back, the output can turn out identical to the starting text, in which case
  // the folds are used.
  if (output == state->current) {
    count_storage();
    return without_pruning(PruneReport(tokens, tokens, TransformStatus::kUnchanged));
  }
  // Pruning wins only if it is still smaller than the folds after elements were put back, keeps
  // the protected segments and shows no secret.
  if (count < work.tokens && segments && !reveals_secret) {
    count_storage();
    state->reports.push_back(PruneReport(tokens, count, TransformStatus::kApplied));
    state->current = output;
    state->tokens = count;
    // The work copy is dropped here along with its reports, so each deferred fold gets a skip
    // report in its place; otherwise it would vanish from the run's record.
    for (const ModeEntry* entry : deferred) {
      state->reports.push_back(skipped_at(std::string(Name(entry->transform)), entry->version,
                                          count, SkipReason::kSupersededByPruning));
    }
    return FinalPruningReport(policy, true, state->current);
  }
  // Losing on size alone is an ordinary outcome and gives no warning; only a missing segment or a
  // revealed secret does.
  const bool unsafe = !segments || reveals_secret;
  state->reports.push_back(PruneReport(tokens, tokens, TransformStatus::kReverted));
  if (unsafe) state->warnings.push_back(safety_downgrade_warning(kPruneName));
  AdoptWorkCopy(std::move(work), state);
  return FinalPruningReport(policy, false, state->current);
}

}  // namespace kestrune
