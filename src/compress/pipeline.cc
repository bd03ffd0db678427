/*
 * Turns one input into a compressed output and a report of each step. compress_with_estimator
 * checks the policy and the JSON, counts the original and calls apply_transforms, which redacts,
 * fixes the protected segments and passes the selected mode-table entries to run_transform_entry.
 * The steps share one TransformState: the text accepted so far, its token count, and the growing
 * lists of reports and warnings. A transform sees only the text accepted before it, so the order
 * of entries matters. An explicit TOON step may re-encode the finished output, after which the
 * totals are computed again.
 */
#include "compress/pipeline.h"

#include <algorithm>

#include "base/utf8.h"
#include "compress/codec.h"
#include "compress/json_redaction.h"
#include "compress/json_safety.h"
#include "compress/mode_table.h"
#include "compress/optional_stages.h"
#include "compress/protected_segments.h"
#include "compress/transform_step.h"
#include "secrets/secrets.h"
#include "transforms/diff.h"
#include "transforms/json_dict.h"
#include "transforms/json_error.h"
#include "transforms/json_fold.h"
#include "transforms/json_minify.h"
#include "transforms/log_fold.h"
#include "transforms/logs.h"
#include "transforms/schema.h"

namespace kestrune {
namespace {

// An empty input gives 0.0 instead of a division by zero.
double Ratio(uint64_t saved, uint64_t before) {
  return before == 0 ? 0.0 : static_cast<double>(saved) / static_cast<double>(before);
}

// The saving is clamped at zero because the counts are unsigned: a redaction that turns 100 tokens
// into 103 reports 0 saved, not a huge wrapped number. Version and skip reason are left to the
// callers that have them.
TransformReport Measured(std::string name, uint64_t before, uint64_t after,
                         TransformStatus status) {
  TransformReport report;
  report.name = std::move(name);
  report.tokens_before = before;
  report.tokens_after = after;
  report.tokens_saved = before > after ? before - after : 0;
  report.reduction = Ratio(report.tokens_saved, before);
  report.status = status;
  return report;
}

}  // namespace

// The current count stands on both sides, so the saving and the reduction come out as 0.
TransformReport skipped_at(std::string name, std::string_view version, uint64_t tokens,
                           SkipReason reason) {
  TransformReport report = Measured(std::move(name), tokens, tokens, TransformStatus::kSkipped);
  report.version = std::string(version);
  report.skip_reason = reason;
  return report;
}

PipelineWarning safety_downgrade_warning(std::string_view name) {
  return {std::string(name) + " was rolled back: a safety invariant would have been violated",
          std::string(name), WarningSeverity::kWarning, WarningCode::kSafety};
}

namespace {

// The candidate of one table transform, or nullopt when it does not apply
// (the failure's own message is of no use to the report).
std::optional<std::string> RunTransform(TransformKind transform, std::string_view text,
                                        const CompressionPolicy& policy) {
  switch (transform) {
    case TransformKind::kJsonMinify: {
      auto out = minify_json(text);
      if (!out.ok()) return std::nullopt;
      return std::move(out).value();
    }
    case TransformKind::kJsonFieldFold: {
      auto out = json_fold::fold_json(text);
      if (!out.ok()) return std::nullopt;
      return std::move(out).value();
    }
    case TransformKind::kJsonValueDict: {
      auto out = json_dict::dict_json(text);
      if (!out.ok()) return std::nullopt;
      return std::move(out).value();
    }
    case TransformKind::kSchemaCompaction: {
      auto out = compact_schema(text, 1);
      if (!out.ok()) return std::nullopt;
      return std::move(out).value();
    }
    case TransformKind::kLogFieldFold:
      // The log and diff cases test the encoding themselves before the call, so invalid UTF-8 ends
      // as not applicable and never reaches the transform.
      if (!IsValidUtf8(text)) return std::nullopt;
      return log_fold::fold_log(text);
    case TransformKind::kLogCompaction:
      // Folded text is records, not log lines: collapsing its repeated
      // records would leave text that no longer unfolds.
      if (!IsValidUtf8(text) || log_fold::starts_with_header(text)) return std::nullopt;
      return logs::compact(text, /*strip_timestamps=*/false);
    case TransformKind::kDiffCompaction:
      if (!IsValidUtf8(text)) return std::nullopt;
      return diff::compact_diff(text, policy.task_profile != TaskProfile::kChangeSummary);
  }
  // Reached only by a value outside the enumerators above; the entry is then reported as not
  // applicable.
  return std::nullopt;
}

// The checks a candidate of `transform` must pass besides the protected
// segments.
bool PassesTransformChecks(TransformKind transform, ContentKind kind, std::string_view current,
                           std::string_view candidate) {
  switch (transform) {
    case TransformKind::kJsonMinify:
    case TransformKind::kSchemaCompaction:
      return !IsJsonKind(kind) ||
             (json_still_valid(candidate) && json_key_order_preserved(current, candidate));
    case TransformKind::kJsonFieldFold:
      // The folds are held to a round trip instead of to key order. `current` is the text before
      // this step, which an earlier entry may already have changed, not the original input.
      return json_still_valid(candidate) && json_fold::round_trips(current, candidate);
    case TransformKind::kJsonValueDict:
      return json_still_valid(candidate) && json_dict::round_trips(current, candidate);
    case TransformKind::kLogFieldFold:
      return log_fold::round_trips(current, candidate);
    case TransformKind::kLogCompaction:
    case TransformKind::kDiffCompaction:
      // No check of their own here; the caller still tests these candidates for the protected
      // segments.
      return true;
  }
  // A transform added to RunTransform but not here is reverted rather than applied.
  return false;
}

}  // namespace

// Tries one table entry on the accepted text. Each way out adds exactly one report, and only the
// last one changes `current` and `tokens`. The two must change together, because later entries
// compare against the stored count without recounting. The order of the tests decides the reason
// given: a candidate that is both over the cap and unsafe is reported as over the cap, with no
// warning.
void run_transform_entry(const ModeEntry& entry, const TransformContext& context,
                         TransformState* state) {
  const std::string name(Name(entry.transform));
  const CompressionPolicy& policy = context.policy;
  // Equality meets the target: at 500 tokens with a target of 500 nothing more is tried. Later
  // entries still come through here, so each gets its own skip report.
  if (policy.target_tokens && state->tokens <= *policy.target_tokens) {
    state->reports.push_back(skipped_at(name, entry.version, state->tokens, SkipReason::kTargetMet));
    return;
  }
  // The level's numeric value is the index into max_reduction, so the enumeration and that array
  // must keep the same order.
  const double cap = entry.max_reduction[static_cast<size_t>(policy.level)];
  std::optional<std::string> candidate = RunTransform(entry.transform, state->current, policy);
  if (!candidate) {
    state->reports.push_back(
        skipped_at(name, entry.version, state->tokens, SkipReason::kNotApplicable));
    return;
  }
  const uint64_t count = context.estimator.count_bytes(*candidate);
  // Growth leaves here and equality just below, so from there on count is less than tokens and the
  // unsigned subtraction cannot wrap.
  if (count > state->tokens) {
    state->reports.push_back(skipped_at(name, entry.version, state->tokens, SkipReason::kOutputGrew));
    return;
  }
  if (count == state->tokens) {
    // The old text stays even if the candidate's bytes differ, since there is no saving to justify
    // the change.
    TransformReport report = Measured(name, state->tokens, state->tokens, TransformStatus::kUnchanged);
    report.version = std::string(entry.version);
    state->reports.push_back(std::move(report));
    return;
  }
  // One division of whole numbers: 1 - count / tokens would round a saving
  // of exactly 0.3 (40 tokens to 28) to just above the 0.3 cap.
  const double saving = static_cast<double>(state->tokens - count) /
                        static_cast<double>(std::max<uint64_t>(state->tokens, 1));
  // The cap itself is allowed: at 0.3, 40 tokens to 28 saves 0.3 and goes on, while 40 to 27 saves
  // 0.325 and is skipped.
  if (saving > cap) {
    state->reports.push_back(
        skipped_at(name, entry.version, state->tokens, SkipReason::kOverReductionCap));
    return;
  }
  // Redaction saw the raw text, so a secret hidden behind JSON string
  // escapes survives it; a fresh serialisation would then write it out in
  // the clear. A look-alike that only the new layout forms (a reference
  // between a URL and an address) is no secret, but a fit refuses every
  // rendering that shows one, so the candidate must not bring one in
  // either. Such a candidate fails its checks like any other unsafe one.
  const bool reveals_secret =
      IsJsonKind(context.kind) && contains_secret(*candidate) &&
      (!contains_secret(state->current) || json_strings_hold_secret(std::string_view(*candidate)));
  // The state is still untouched here, so a rollback only means not taking the candidate, and the
  // next entry starts from the same text. Unlike a skip, it also adds a warning.
  if (reveals_secret ||
      !PassesTransformChecks(entry.transform, context.kind, state->current, *candidate) ||
      !protected_segments_present(context.segments, *candidate)) {
    TransformReport report = Measured(name, state->tokens, state->tokens, TransformStatus::kReverted);
    report.version = std::string(entry.version);
    state->reports.push_back(std::move(report));
    state->warnings.push_back(safety_downgrade_warning(name));
    return;
  }
  // Built before `tokens` is overwritten, because the report needs the old count.
  TransformReport report = Measured(name, state->tokens, count, TransformStatus::kApplied);
  report.version = std::string(entry.version);
  state->reports.push_back(std::move(report));
  state->current = std::move(*candidate);
  state->tokens = count;
}

namespace {

// The floor is tested before the result, so an unreachable target is named as such: target 50,
// floor 80 and final 90 is kBelowFloor, not kOverTarget. With target 100 and floor 80, a final
// count of 120 is kOverTarget and one of 100 is kMet.
BudgetOutcome Outcome(const BudgetCheck& budget) {
  if (!budget.target) return BudgetOutcome::kNoTarget;
  if (*budget.target < budget.protected_floor) return BudgetOutcome::kBelowFloor;
  if (*budget.target < budget.final_tokens) return BudgetOutcome::kOverTarget;
  return BudgetOutcome::kMet;
}

// Recomputes everything derived from the final count, so it can run again when TOON replaces the
// output. original_tokens, the budget's target and its protected floor must be set before the
// first call, because the saving and the outcome are worked out from them.
void SetFinalTokens(uint64_t final_tokens, CompressionReport* report) {
  report->final_tokens = final_tokens;
  report->tokens_saved =
      report->original_tokens > final_tokens ? report->original_tokens - final_tokens : 0;
  report->reduction = Ratio(report->tokens_saved, report->original_tokens);
  report->reduction_percent = report->reduction * 100.0;
  report->budget.final_tokens = final_tokens;
  report->budget.outcome = Outcome(report->budget);
}

// `original_tokens` must be the count of input.content by this same estimator, as it is reused for
// the current text when redaction changes nothing.
KestruneResult<CompressionOutput> apply_transforms(const CompressionInput& input,
                                                   const CompressionPolicy& policy,
                                                   const TokenEstimator& estimator,
                                                   uint64_t original_tokens,
                                                   std::optional<RetrievalReport> retrieval) {
  CompressionReport report;
  report.original_tokens = original_tokens;
  report.estimator = estimator.info();
  report.level = std::string(Name(policy.level));
  report.kind = std::string(Name(input.kind));
  report.profile = std::string(Name(policy.task_profile));
  report.budget.target = policy.target_tokens;
  report.retrieval = std::move(retrieval);

  TransformState state;
  if (!report.estimator.exact) {
    state.warnings.push_back({"token counts are heuristic estimates (~bytes/4), not exact",
                              std::nullopt, WarningSeverity::kNotice, WarningCode::kEstimate});
  }
  Redaction redacted =
      IsJsonKind(input.kind) ? redact_json_strings(input.content) : redact(input.content);
  state.current = std::move(redacted.text);
  // A match can still start or end inside an escape; output that no longer
  // parses must not pass as JSON.
  if (IsJsonKind(input.kind) && redacted.matches > 0 && !json_still_valid(state.current)) {
    return KestruneError::InvalidInput("secret redaction left the JSON input unparseable");
  }
  // The usual input holds no secret and is valid UTF-8; its count is then
  // the original's, exactly, and need not be taken twice.
  state.tokens = state.current == input.content ? original_tokens
                                                : estimator.count_bytes(state.current);
  state.warnings.push_back({"redaction is best-effort; it is not a guarantee that no secret survives",
                            "secret_redaction", WarningSeverity::kNotice, WarningCode::kRedaction});
  // Covers the way from the raw input to the redacted text, so the table entries that follow start
  // from state.tokens. The status tells whether a match was found, not whether the count moved.
  state.reports.push_back(Measured("secret_redaction", original_tokens, state.tokens,
                                   redacted.matches > 0 ? TransformStatus::kApplied
                                                        : TransformStatus::kUnchanged));

  // The segments come from the redacted text. Taken from the raw input, a protected message that
  // held a secret could be missing from the candidates, and the transforms would be rolled back
  // for it.
  const TransformContext context{policy, estimator, input.kind,
                                 protected_segments(state.current, input.kind, policy)};
  // Counted as one joined string, so the floor is a single measurement and not a sum of separately
  // rounded ones.
  std::string floor_text;
  for (const std::string& segment : context.segments) floor_text += segment;
  report.budget.protected_floor = estimator.count_bytes(floor_text);

  // A target below the floor stops the table transforms altogether: with target 50 and floor 80
  // the output is just the redacted text. That is a warning and not an error. A target equal to
  // the floor still goes on.
  if (policy.target_tokens && *policy.target_tokens < report.budget.protected_floor) {
    state.warnings.push_back({"target " + std::to_string(*policy.target_tokens) +
                                  " tokens is below the protected floor of " +
                                  std::to_string(report.budget.protected_floor) + " tokens",
                              std::nullopt, WarningSeverity::kWarning, WarningCode::kBudget});
  } else {
    std::vector<const ModeEntry*> deferred;
    // Under a lossy policy the two JSON folds are held back and handed to apply_lossy_reduction in
    // table order, while the other entries run at once.
    for (const ModeEntry* entry : pipeline_for(input.kind, policy)) {
      if (policy.lossy && (entry->transform == TransformKind::kJsonFieldFold ||
                           entry->transform == TransformKind::kJsonValueDict)) {
        deferred.push_back(entry);
      } else {
        run_transform_entry(*entry, context, &state);
      }
    }
    if (policy.lossy) {
      // The retrieval report is passed by address, so it must already have been moved into
      // `report`. A failure here ends the whole run, unlike a table transform that does not apply.
      auto pruning = apply_lossy_reduction(deferred, context, &state, &report.retrieval);
      if (!pruning.ok()) return pruning.error();
      report.pruning = std::move(pruning).value();
    }
  }

  // Must come before `current` is moved into the output. The comparison is with the raw input, so
  // a redaction alone makes it false.
  report.identical = state.current == input.content;
  report.transforms = std::move(state.reports);
  report.warnings = std::move(state.warnings);
  SetFinalTokens(state.tokens, &report);
  return CompressionOutput{std::move(report), std::move(state.current)};
}

// Re-encodes the JSON output as TOON; the TOON replaces the output even
// when it is larger, with a warning saying by how much.
KestruneStatus ExplicitToon(const CompressionInput& input, const TokenEstimator& estimator,
                            CompressionOutput* out) {
  const std::string_view input_content = input.content;
  // The chat payload kinds are refused too. The transforms have already run by now, but the caller
  // drops their output and returns this error.
  if (input.kind != ContentKind::kJson) {
    return KestruneError::InvalidInput("TOON encoding is only valid for generic JSON input");
  }
  // Measured on the transforms' output, so the delta shows the effect of the encoding alone and
  // not the savings made before it.
  const uint64_t json_tokens = estimator.count_bytes(out->output);
  auto toon = codec::encode_toon(out->output);
  if (!toon.ok()) return toon.error();
  // TOON writes strings without JSON's \u escapes, so a secret the input
  // spelled with escapes would appear in the clear.
  if (contains_secret(*toon) && json_strings_hold_secret(std::string_view(out->output))) {
    return KestruneError::InvalidInput("TOON encoding would reveal a secret the input escaped");
  }
  const uint64_t toon_tokens = estimator.count_bytes(*toon);
  EncodingReport encoding;
  encoding.tokens_before = json_tokens;
  encoding.tokens_after = toon_tokens;
  // Made signed before subtracting, since TOON may be smaller: 120 to 100 gives -20, while 120 to
  // 131 gives 11 and the warning below.
  encoding.delta = static_cast<int64_t>(toon_tokens) - static_cast<int64_t>(json_tokens);
  encoding.applied = true;
  if (encoding.delta > 0) {
    PipelineWarning warning{"explicit TOON encoding increased output by " +
                                std::to_string(encoding.delta) + " tokens",
                            std::nullopt, WarningSeverity::kWarning, WarningCode::kEncoding};
    // Copied into the report first and moved into the encoding's list second; the other order
    // would copy a moved-from warning.
    out->report.warnings.push_back(warning);
    encoding.warnings.push_back(std::move(warning));
  }
  out->output = std::move(toon).value();
  out->report.identical = out->output == input_content;
  out->report.output_encoding = "toon";
  out->report.encoding = std::move(encoding);
  // Only the totals switch to the TOON count; the reports of the single transforms keep the counts
  // of their own step.
  SetFinalTokens(toon_tokens, &out->report);
  return {};
}

}  // namespace

// The policy and the JSON are checked before anything is counted or given to keep_original, so
// refused input reaches neither. `input` is only read from here on, which lets later steps still
// compare against its content.
KestruneResult<CompressionOutput> compress_with_estimator(CompressionInput input,
                                                          const CompressionPolicy& policy,
                                                          const TokenEstimator& estimator) {
  KestruneStatus valid = validate(policy);
  if (!valid.ok()) return valid.error();
  if (IsJsonKind(input.kind)) {
    json::ReadOptions options;
    // A repeated key does not make the input invalid; the last value counts. The parsed value
    // serves these checks only, as the transforms work from the bytes.
    options.duplicate_keys = json::DuplicateKeys::kLastWins;
    auto parsed = json::Read(input.content, options);
    if (!parsed.ok()) {
      return KestruneError::InvalidInput("invalid JSON: " + json::DescribeReadError(parsed.error()));
    }
    // Output of the JSON kind is read back by decode_json, which would undo
    // frames the input already held, so such input has no output to give.
    if (input.kind == ContentKind::kJson && codec::contains_folded_frame(*parsed)) {
      return KestruneError::InvalidInput("data collides with folded codec syntax");
    }
  }
  const uint64_t original_tokens = estimator.count_bytes(input.content);
  // Called before the transforms so that its report can go into apply_transforms, where the lossy
  // step needs it.
  std::optional<RetrievalReport> retrieval = keep_original(input, policy);
  auto out = apply_transforms(input, policy, estimator, original_tokens, std::move(retrieval));
  if (!out.ok()) return out.error();
  if (policy.explicit_toon) {
    KestruneStatus toon = ExplicitToon(input, estimator, &*out);
    if (!toon.ok()) return toon.error();
  } else {
    // Only the generic JSON kind is labelled json; the chat payloads count as native like the
    // rest.
    out->report.output_encoding = input.kind == ContentKind::kJson ? "json" : "native";
  }
  return out;
}

}  // namespace kestrune
