/*
 * Runs one fit as a resumable state machine: advance() takes the reply to the action last handed
 * out and returns the next count, score or done action. The path goes from the original rendering
 * to the compressed core, then the required groups alone, then scoring and the selected groups,
 * and it falls back to the baseline when a stage cannot go on. Renderings and their counts sit in
 * a small cache addressed by index, where original_, baseline_ and required_ mark slots that must
 * not be reused. drive() answers count actions itself, leaving its caller the score and done
 * actions.
 */
#include "fit/session.h"

#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "fit/allocation.h"
#include "fit/receipt.h"
#include "fit/request_checks.h"
#include "secrets/secrets.h"
#include "tokenizer/bundled_encoding.h"

namespace kestrune {
namespace {

// An absent timing passes. So does -0.0, which is not below 0.0, while NaN and the infinities fail
// isfinite().
bool ValidTiming(const std::optional<double>& timing) {
  return !timing || (std::isfinite(*timing) && !(*timing < 0.0));
}

// A selection that renders to nothing is no fit, however small.
bool NonEmpty(const RenderedPayload& payload) {
  // A JSON payload must be an object with at least one member; an array or a scalar is treated
  // like empty text.
  if (payload.is_text()) return !payload.text().empty();
  return payload.json().is_object() && !payload.json().as_object().empty();
}

}  // namespace

// Checks options and request once, before any rendering, so later steps can rely on unique group
// identifiers, bounded texts and a usable query. A session exists only when all of it passed.
FitResult<FitSession> FitSession::New(std::unique_ptr<FitRequest> request, FitOptions options) {
  if (request == nullptr) return FitError::Internal();
  if (options.target_tokens > kMaxSafeInteger) return FitError::InvalidInput("unsafe target");

  const std::string& counter_id = options.counter_id;
  if (counter_id.empty() || counter_id.size() > 256 || !IsPrintableText(counter_id)) {
    return FitError::Config("invalid counter ID");
  }
  if (contains_secret(counter_id)) return FitError::Safety();

  // The scorer's own error is replaced by one fixed Config message, so the caller does not learn
  // which field failed.
  if (options.scorer && !options.scorer->validate().ok()) {
    return FitError::Config("invalid scorer pin");
  }

  const std::vector<SourceGroup>& groups = request->source_groups();
  if (groups.size() > kMaxGroups) return FitError::InvalidInput("too many groups");
  // Holds views into the group identifiers, which works because the groups stay in place while the
  // loop runs.
  std::unordered_set<std::string_view> seen;
  for (const SourceGroup& group : groups) {
    // Source groups may carry the reserved "__kr_" prefix, hence `true`.
    if (FitStatus status = validate_id(group.id, true); !status) return std::move(status).error();
    if (group.text.size() > kMaxSourceBytes) return FitError::InvalidInput("source exceeds 2 MiB");
    if (contains_secret(group.text)) return FitError::Safety();
    // Uniqueness is what validate_survivors() requires, and it lets HandleScores() match groups to
    // the allocation by identifier alone.
    if (!seen.insert(group.id).second) return FitError::InvalidInput("duplicate group ID");
  }

  // A missing query is accepted here and becomes an error in finish_core() once selection needs
  // it. Empty text passes validate_text(), so it is refused separately; a query of 4096 bytes
  // passes and one of 4097 does not.
  if (std::optional<std::string_view> query = request->scoring_query()) {
    if (FitStatus status = validate_text(*query); !status) return std::move(status).error();
    if (query->empty() || query->size() > kMaxScoringQueryBytes) {
      return FitError::InvalidInput("invalid scoring query");
    }
  }

  // Guide counts need o200k_base whatever counter the fit uses; fail now
  // rather than after the counts were spent.
  if (auto encoding = bundled_encoding("o200k_base"); !encoding.ok()) return encoding.error();

  FitSession session(std::move(request), std::move(options));
  // `groups` is still usable after the move above, since moving the unique_ptr hands over
  // ownership and leaves the request object where it was.
  session.selected_.assign(groups.size(), false);
  return session;
}

// A reply has to fit both the phase and pending_id_. A mismatch returns Internal before any member
// is changed, so the pending action can still be answered correctly afterwards.
FitResult<FitAction> FitSession::advance(std::optional<FitReply> reply) {
  if (cancel_.is_cancelled()) return FitError::Cancelled();

  if (reply) {
    if (const auto* result = std::get_if<ScoreResultReply>(&*reply)) {
      // All checks come before the first store, so a rejected result leaves no timings or warning
      // flags behind for the receipt.
      if (result->action_id != pending_id_ || phase_ != SessionPhase::kAwaitingScore ||
          !ValidTiming(result->score_queue_ms) || !ValidTiming(result->startup_ms) ||
          !ValidTiming(result->scoring_ms)) {
        return FitError::Internal();
      }
      score_queue_ms_ = result->score_queue_ms;
      startup_ms_ = result->startup_ms;
      scoring_ms_ = result->scoring_ms;
      outside_training_group_counts_ = result->outside_training_group_counts;
      cross_window_context_unqualified_ = result->cross_window_context_unqualified;
      // A result may itself carry a failure. It ends at the baseline like a ScoreFailureReply,
      // except that its timings and warning flags are already recorded.
      if (const auto* failure = std::get_if<ScoreFailure>(&result->outcome)) {
        scorer_attempted_ = ScorerAttempted(*failure);
        return finish_baseline(ReasonFor(*failure));
      }
      return HandleScores(std::get<ScoredGroups>(result->outcome));
    }
  }

  switch (phase_) {
    case SessionPhase::kIdle: {
      if (reply) return FitError::Internal();
      FitResult<size_t> index = prepare(AllGroupIds(), false);
      if (!index.ok()) return index.error();
      // Set after prepare(), which compares format and scope with the original once this index
      // exists; the first rendering has nothing to be compared with. If prepare() fails, the phase
      // is still kIdle and the call can be repeated.
      original_ = *index;
      return count_action(*index, CountPurpose::kOriginal);
    }
    case SessionPhase::kAwaitingCount: {
      const CountReply* count = reply ? std::get_if<CountReply>(&*reply) : nullptr;
      if (count == nullptr || count->action_id != pending_id_) return FitError::Internal();
      return HandleCount(*count);
    }
    case SessionPhase::kAwaitingScore: {
      const ScoreFailureReply* failure = reply ? std::get_if<ScoreFailureReply>(&*reply) : nullptr;
      if (failure == nullptr || failure->action_id != pending_id_) return FitError::Internal();
      scorer_attempted_ = ScorerAttempted(failure->failure);
      return finish_baseline(ReasonFor(failure->failure));
    }
    case SessionPhase::kDone:
      return FitError::Internal();
  }
  return FitError::Internal();
}

// Feeds counts back into advance() until the next action is not a count or something fails. The
// counter's identifier is compared before the session is touched and again after each count, so a
// count taken under a changed identifier is not used.
FitResult<FitAction> FitSession::drive(TokenCounter& counter, std::optional<FitReply> reply) {
  if (counter.id() != options_.counter_id) return FitError::Accounting("counter ID changed");
  FitResult<FitAction> action = advance(std::move(reply));
  while (action.ok() && std::holds_alternative<CountAction>(*action) && !cancel_.is_cancelled()) {
    // `pending` refers into `action`, so everything the reply needs is put into `next` before
    // `action` is overwritten.
    const CountAction& pending = std::get<CountAction>(*action);
    FitResult<TokenCount> counted = counter.count(pending.rendered);
    if (!counted.ok()) return counted.error();
    if (cancel_.is_cancelled()) return FitError::Cancelled();
    std::string counter_id = counter.id();
    if (counter_id != options_.counter_id) return FitError::Accounting("counter ID changed");
    CountReply next{*counted, std::move(counter_id), pending.action_id, pending.rendered.scope};
    action = advance(FitReply(std::move(next)));
  }
  if (!action.ok()) return action;
  // Cancellation wins even over an action that is already complete, including a done action.
  if (cancel_.is_cancelled()) return FitError::Cancelled();
  return action;
}

FitResult<FitAction> FitSession::HandleCount(const CountReply& reply) {
  // This reference must not be used once prepare() has run below, because prepare() can overwrite
  // or extend the cache.
  CachedCandidate& pending = candidates_[pending_candidate_];
  if (reply.counter_id != options_.counter_id || reply.scope != pending.rendered.scope) {
    return FitError::Accounting("counter ID or scope changed");
  }
  if (FitStatus status = reply.count.validate(); !status) return std::move(status).error();
  // An unavailable count is stored too, so a candidate being counted means that it was answered,
  // not that its token number is known.
  pending.count = reply.count;

  switch (purpose_) {
    case CountPurpose::kOriginal: {
      FitResult<size_t> core = prepare(AllGroupIds(), true);
      if (!core.ok()) return core.error();
      // When compression changes neither the bytes nor the transforms, prepare() returns the
      // original's slot, which already has a count, and no second count is requested.
      if (!candidates_[*core].count) return count_action(*core, CountPurpose::kCore);
      return finish_core(*core);
    }
    case CountPurpose::kCore: return finish_core(pending_candidate_);
    case CountPurpose::kRequired: return finish_required(pending_candidate_);
    case CountPurpose::kSelected: return finish_selected(pending_candidate_);
  }
  return FitError::Internal();
}

// Accepts scores only from the pinned scorer, with one finite score per group in source order.
// Otherwise the fit ends at the baseline, with the scorer marked as attempted but not succeeded.
FitResult<FitAction> FitSession::HandleScores(const ScoredGroups& scored) {
  scorer_attempted_ = true;
  const std::vector<SourceGroup>& groups = request_->source_groups();
  bool accepted = options_.scorer.has_value() && scored.scorer == *options_.scorer &&
                  scored.scores.size() == groups.size();
  // The size comparison above is part of `accepted`, so the loop does not index past the end of a
  // short score list.
  for (size_t i = 0; accepted && i < groups.size(); ++i) {
    accepted = scored.scores[i].id == groups[i].id && std::isfinite(scored.scores[i].score);
  }
  if (!accepted) return finish_baseline(FitReason::kScorerResponseInvalid);

  scorer_succeeded_ = true;
  // Kept in the same order as the source groups; settle_selected() uses it by index to choose what
  // to drop.
  scores_ = scored.scores;
  std::vector<Group> allocation_groups;
  allocation_groups.reserve(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    // Guide counts only steer the first selection. Whether a selection fits is decided later from
    // the session counter's counts of the full rendering.
    FitResult<uint64_t> tokens = guide_count(groups[i].text);
    if (!tokens.ok()) return tokens.error();
    allocation_groups.push_back(
        Group{groups[i].id, {ScoringWindow{groups[i].id, *tokens, scores_[i].score}},
              groups[i].required});
  }
  FitResult<uint64_t> fixed = guide_count(request_->fixed_guide_bytes());
  if (!fixed.ok()) return fixed.error();
  const uint64_t target = options_.target_tokens;
  // The subtraction is unsigned, so a fixed part at or above the target must give 0. A target of
  // 1000 with 120 fixed tokens leaves 880; a target of 100 with 120 would otherwise wrap to a huge
  // budget.
  const uint64_t budget = *fixed < target ? target - *fixed : 0;
  const Allocation allocation = allocate(allocation_groups, budget);

  // The allocation lists its selection in source order.
  selected_.assign(groups.size(), false);
  // Walks both lists once. For groups a, b, c, d and the selection b, d the flags become false,
  // true, false, true and `next` ends at 2. A selection listed as d, b stops at 1 and is reported
  // as Internal below.
  size_t next = 0;
  for (size_t i = 0; i < groups.size() && next < allocation.selected.size(); ++i) {
    if (groups[i].id == allocation.selected[next]) {
      selected_[i] = true;
      ++next;
    }
  }
  if (next != allocation.selected.size()) return FitError::Internal();
  return selected_action();
}

// Renders a selection and returns its cache index, reusing an earlier equal rendering where there
// is one. The returned candidate may still lack a count, so callers look before asking for one. An
// unpinned index holds only until a later call reuses its slot.
FitResult<size_t> FitSession::prepare(const std::vector<std::string>& selection, bool compress) {
  if (cancel_.is_cancelled()) return FitError::Cancelled();
  FitResult<RenderedRequest> rendered = request_->render(selection, compress);
  if (!rendered.ok()) return rendered.error();
  if (cancel_.is_cancelled()) return FitError::Cancelled();
  // JSON bytes are produced once here, then compared, scanned and stored with the candidate; text
  // is viewed in place instead.
  std::string json_bytes;
  if (!rendered->payload.is_text()) json_bytes = rendered->payload.bytes();
  // Valid until `rendered` is moved into the cache below.
  const std::string_view bytes =
      rendered->payload.is_text() ? std::string_view(rendered->payload.text()) : json_bytes;

  // Counts are compared across candidates, which makes sense only while format and scope stay
  // those of the original.
  if (original_) {
    const RenderedRequest& first = candidates_[*original_].rendered;
    if (rendered->format != first.format || rendered->scope != first.scope) {
      return FitError::Accounting("renderer format or scope changed");
    }
  }

  // Equal bytes of the same payload kind mean an equal payload, so the
  // earlier candidate and its count stand for this rendering.
  for (size_t i = 0; i < candidates_.size(); ++i) {
    const CachedCandidate& cached = candidates_[i];
    // Transforms take part in the match because the receipt reports them: the same bytes reached
    // by other transforms form a separate candidate.
    if (cached.bytes() == bytes && cached.rendered.format == rendered->format &&
        cached.rendered.scope == rendered->scope &&
        cached.rendered.payload.is_text() == rendered->payload.is_text() &&
        cached.rendered.transforms == rendered->transforms) {
      // The cached bytes passed the checks below when first stored, but this selection may differ
      // from the one that produced them, so its order and required groups are still checked.
      if (FitStatus status = validate_survivors(request_->source_groups(), selection); !status) {
        return std::move(status).error();
      }
      return i;
    }
  }

  // Both gates run before the candidate is stored, so whatever a count action or the final output
  // takes from the cache has passed them.
  if (FitStatus status = request_->validate(*rendered, selection); !status) {
    return std::move(status).error();
  }
  if (FitStatus status = scan_rendered(*rendered, bytes); !status) {
    return std::move(status).error();
  }

  CachedCandidate fresh{std::nullopt, std::move(rendered).value(), std::move(json_bytes)};
  for (size_t i = 0; i < candidates_.size(); ++i) {
    // An unset mark equals no index and so protects nothing. At most three slots are pinned, and
    // the cache grows only when all are, so it needs no more than four. With 0, 1 and 2 pinned,
    // the first selected rendering goes to 3 and later ones overwrite it.
    if (i != original_ && i != baseline_ && i != required_) {
      candidates_[i] = std::move(fresh);
      return i;
    }
  }
  if (candidates_.size() >= kMaxCachedCandidates) return FitError::Internal();
  candidates_.push_back(std::move(fresh));
  return candidates_.size() - 1;
}

FitAction FitSession::count_action(size_t index, CountPurpose purpose) {
  // A fresh number for each action makes a late reply to an earlier one fail the identifier check.
  // Score actions draw from the same sequence, so the two kinds cannot collide.
  pending_id_ = next_action_id_++;
  phase_ = SessionPhase::kAwaitingCount;
  purpose_ = purpose;
  pending_candidate_ = index;
  return FitAction(CountAction{candidates_[index].rendered, pending_id_, purpose});
}

// Chooses the baseline from the original and the core, ends the fit if that is within the target
// or selection cannot help, and otherwise moves on to the required groups.
FitResult<FitAction> FitSession::finish_core(size_t core) {
  if (cancel_.is_cancelled()) return FitError::Cancelled();
  if (!Counted(original_) || !Counted(core)) return FitError::Internal();
  const TokenCount original = *candidates_[*original_].count;
  const TokenCount compressed = *candidates_[core].count;

  // On equal counts the core wins.
  const bool comparable =
      original.basis != CountBasis::kUnavailable && original.basis == compressed.basis;
  // Counts are weighed only on the same basis. Exact 900 against exact 700 makes the core the
  // baseline; exact 900 against estimated 700 keeps the original, and later selections are then
  // rendered uncompressed as well.
  if (comparable && *compressed.tokens <= *original.tokens) {
    baseline_ = core;
    compressed_ = true;
  } else {
    baseline_ = original_;
    compressed_ = false;
  }
  // The receipt reads kept groups from selected_, and the direct finish() below does not pass
  // through finish_baseline(), which would set them.
  SelectAll();

  const TokenCount baseline = *candidates_[*baseline_].count;
  const bool strict = options_.budget_mode == BudgetMode::kStrict;
  // Strict mode does not settle for an estimate: an estimated 10 tokens against a target of 100
  // still ends as unknown accounting.
  if (baseline.basis == CountBasis::kUnavailable ||
      (baseline.basis == CountBasis::kEstimated && strict)) {
    return finish_baseline(FitReason::kUnknownAccounting);
  }
  // No reason is passed for a baseline that fits; finish() supplies kEstimatedFit itself when the
  // count is an estimate.
  if (baseline.tokens && *baseline.tokens <= options_.target_tokens) {
    return finish(*baseline_, std::nullopt, false);
  }
  if (!comparable) return finish_baseline(FitReason::kUnknownAccounting);

  const std::vector<SourceGroup>& groups = request_->source_groups();
  bool any_optional = false;
  std::vector<std::string> required_ids;
  for (const SourceGroup& group : groups) {
    if (group.required) {
      required_ids.push_back(group.id);
    } else {
      any_optional = true;
    }
  }
  // The order of these tests decides the reported reason: with selection disabled and no optional
  // group, the receipt says kSelectionDisabled. The missing query comes last and is an error, so a
  // fit that ends earlier does not need one.
  if (!options_.allow_selection) return finish_baseline(FitReason::kSelectionDisabled);
  if (!any_optional) return finish_baseline(FitReason::kNoOptionalGroups);
  if (!request_->selection_supported()) return finish_baseline(FitReason::kUnsupportedSelection);
  if (!request_->scoring_query()) {
    return FitError::InvalidInput("selection requires an explicit query");
  }

  // The required groups alone are the smallest selection allowed, and an empty list is valid when
  // none is required. Counting them first shows whether selection can succeed before a scorer is
  // asked.
  FitResult<size_t> index = prepare(required_ids, compressed_);
  if (!index.ok()) return index.error();
  // Pins the slot, so that renderings of later selections do not overwrite this count.
  required_ = *index;
  if (!candidates_[*index].count) return count_action(*index, CountPurpose::kRequired);
  return finish_required(*index);
}

FitResult<FitAction> FitSession::finish_required(size_t required) {
  if (!Counted(required) || !Counted(baseline_)) return FitError::Internal();
  const TokenCount count = *candidates_[required].count;
  const TokenCount baseline = *candidates_[*baseline_].count;
  if (count.basis == CountBasis::kUnavailable || count.basis != baseline.basis) {
    return finish_baseline(FitReason::kUnknownAccounting);
  }
  const bool strict = options_.budget_mode == BudgetMode::kStrict;
  const bool unusable = (count.basis == CountBasis::kEstimated && (!count.tokens || strict)) ||
                        (count.basis == CountBasis::kExact && !count.tokens);
  // The token number is read only when `unusable` is false, which rules out a missing one for
  // exact and estimated counts. With a target of 1000, a required part of 1000 goes on and one of
  // 1001 ends here without scoring.
  if (unusable || *count.tokens > options_.target_tokens) {
    return finish_baseline(FitReason::kRequiredOverBudget);
  }
  if (!options_.scorer) return finish_baseline(FitReason::kRuntimeUnavailable);
  std::optional<std::string_view> query = request_->scoring_query();
  if (!query) return FitError::Internal();

  pending_id_ = next_action_id_++;
  phase_ = SessionPhase::kAwaitingScore;
  return FitAction(ScoreAction{std::string(*query), request_->source_groups(), *options_.scorer,
                               pending_id_});
}

// Renders the current selection and either asks for its count or settles it from the cache. Each
// round that does not return has dropped one optional group, so the loop ends.
FitResult<FitAction> FitSession::selected_action() {
  // Renderings already counted are settled here without a count action; a
  // loop rather than recursion keeps the stack flat over up to 512 drops.
  for (;;) {
    FitResult<size_t> index = prepare(SelectedIds(), compressed_);
    if (!index.ok()) return index.error();
    if (!candidates_[*index].count) return count_action(*index, CountPurpose::kSelected);
    FitResult<std::optional<FitAction>> settled = settle_selected(*index);
    if (!settled.ok()) return settled.error();
    if (settled->has_value()) return std::move(**settled);
  }
}

FitResult<FitAction> FitSession::finish_selected(size_t selected) {
  // Settling drops groups before the next rendering, which may fail; a
  // failed step leaves the selection as it was, so that the same reply can
  // be given again.
  std::vector<bool> before = selected_;
  // The lambda gathers its several returns into one result, so the restore below covers every
  // failure. HandleScores() needs no such copy, as it rebuilds selected_ from the allocation.
  FitResult<FitAction> action = [&]() -> FitResult<FitAction> {
    FitResult<std::optional<FitAction>> settled = settle_selected(selected);
    if (!settled.ok()) return settled.error();
    if (settled->has_value()) return std::move(**settled);
    return selected_action();
  }();
  if (!action.ok()) selected_ = std::move(before);
  return action;
}

// Returns an action when the fit ends, or an empty optional after dropping one group, which tells
// the caller to render the smaller selection. It changes selected_ but does not render.
FitResult<std::optional<FitAction>> FitSession::settle_selected(size_t selected) {
  if (cancel_.is_cancelled()) return FitError::Cancelled();
  if (!Counted(selected) || !Counted(baseline_)) return FitError::Internal();
  const std::vector<SourceGroup>& groups = request_->source_groups();
  if (scores_.size() != groups.size()) return FitError::Internal();
  const CachedCandidate& candidate = candidates_[selected];
  const TokenCount count = *candidate.count;
  const TokenCount baseline = *candidates_[*baseline_].count;

  auto finished = [](FitResult<FitAction> action) -> FitResult<std::optional<FitAction>> {
    if (!action.ok()) return action.error();
    return std::optional<FitAction>(std::move(action).value());
  };

  if (count.basis == CountBasis::kUnavailable || count.basis != baseline.basis) {
    return finished(finish_baseline(FitReason::kUnknownAccounting));
  }
  const bool usable =
      count.tokens && (count.basis == CountBasis::kExact ||
                       (count.basis == CountBasis::kEstimated &&
                        options_.budget_mode == BudgetMode::kBestEffort));
  // A selection that keeps all groups is no selection, so it cannot finish as one, even when its
  // count is within the target.
  size_t kept = 0;
  for (bool flag : selected_) kept += flag ? 1 : 0;
  const bool smaller = count.tokens && baseline.tokens && *count.tokens < *baseline.tokens;
  // With a baseline of 1500 and a target of 1000, an exact count of 1100 leads to a drop and 950
  // finishes, provided the payload is not empty.
  if (usable && *count.tokens <= options_.target_tokens && kept < groups.size() &&
      NonEmpty(candidate.rendered.payload) && smaller) {
    return finished(finish(selected, std::nullopt, true));
  }

  // Drop the lowest-scored kept optional group; on ties the last one.
  std::optional<size_t> drop;
  for (size_t i = 0; i < groups.size(); ++i) {
    // Required groups are passed over, so the selection stays valid for validate_survivors()
    // however many drops follow.
    if (groups[i].required || !selected_[i]) continue;
    // The `<=` moves the choice to the later group on a tie: scores 0.9, 0.2, 0.2 drop the third
    // group, then the second.
    if (!drop || scores_[i].score <= scores_[*drop].score) drop = i;
  }
  if (drop) {
    selected_[*drop] = false;
    return std::optional<FitAction>();
  }
  // Reached when no optional group is left. If the last selection is empty and renders to empty
  // text of 0 tokens, it is smaller than a baseline of 1500 but not a fit, hence kNoValidFit.
  return finished(finish_baseline(smaller ? FitReason::kNoValidFit : FitReason::kNoGain));
}

// The baseline holds all source groups, so the flags are reset first; otherwise the receipt would
// list groups dropped on the way as missing from it.
FitResult<FitAction> FitSession::finish_baseline(FitReason reason) {
  SelectAll();
  if (!baseline_) return FitError::Internal();
  return finish(*baseline_, reason, false);
}

// Builds the receipt from the cached counts and the flags in selected_, which the caller must
// already have matched to `final_index`.
FitResult<FitAction> FitSession::finish(size_t final_index, std::optional<FitReason> reason,
                                        bool selection_applied) {
  if (cancel_.is_cancelled()) return FitError::Cancelled();
  if (!Counted(original_) || !Counted(baseline_) || !Counted(final_index)) {
    return FitError::Internal();
  }
  const CachedCandidate& chosen = candidates_[final_index];
  const TokenCount original = *candidates_[*original_].count;
  const TokenCount baseline = *candidates_[*baseline_].count;
  const TokenCount final_count = *chosen.count;
  const uint64_t target = options_.target_tokens;

  Receipt receipt;
  if (final_count.basis == CountBasis::kEstimated) {
    receipt.warnings.push_back(
        {"estimated_accounting",
         "Local accounting is an estimate, not proof of provider acceptance."});
  }
  // These two flags come from the score reply and are reported even when the fit then fell back to
  // the baseline.
  if (outside_training_group_counts_) {
    receipt.warnings.push_back(
        {"outside_training_group_counts",
         "Scorer group counts are outside the training profile; quality is unqualified."});
  }
  if (cross_window_context_unqualified_) {
    receipt.warnings.push_back({"cross_window_context_unqualified",
                                "Multiple scoring windows lack qualified cross-window context."});
  }

  // Only exact counts prove the budget met or unmet. At a target of 1000, exact 1000 is kMet and
  // exact 1001 is kUnmet; an estimated 900 stays kIndeterminate and, in best-effort mode, has its
  // reason replaced by kEstimatedFit.
  BudgetStatus status = BudgetStatus::kIndeterminate;
  if (final_count.basis == CountBasis::kExact) {
    if (final_count.tokens) {
      status = *final_count.tokens <= target ? BudgetStatus::kMet : BudgetStatus::kUnmet;
    }
  } else if (final_count.basis == CountBasis::kEstimated && final_count.tokens &&
             *final_count.tokens <= target &&
             options_.budget_mode == BudgetMode::kBestEffort) {
    reason = FitReason::kEstimatedFit;
  }

  receipt.format = chosen.rendered.format;
  receipt.budget_mode = options_.budget_mode;
  receipt.budget_status = status;
  receipt.reason = reason;
  receipt.target_tokens = target;
  receipt.original_tokens = original.tokens;
  receipt.baseline_tokens = baseline.tokens;
  receipt.final_tokens = final_count.tokens;
  receipt.accounting = {options_.counter_id, chosen.rendered.scope, original.basis, baseline.basis,
                        final_count.basis};
  // Transforms are left out only when the original itself is the result. If the core shares the
  // original's slot, compressed_ is what still gets them recorded.
  if (final_index != *original_ || compressed_) {
    receipt.core_transforms = chosen.rendered.transforms;
  }
  receipt.scorer_attempted = scorer_attempted_;
  receipt.scorer_succeeded = scorer_succeeded_;
  receipt.selection_applied = selection_applied;
  if (scorer_attempted_ && options_.scorer) receipt.scorer = options_.scorer;
  const std::vector<SourceGroup>& groups = request_->source_groups();
  for (size_t i = 0; i < groups.size(); ++i) {
    (selected_[i] ? receipt.groups_kept : receipt.groups_dropped).push_back(groups[i].id);
  }
  // Set by a score result alone; a ScoreFailureReply brings no timings.
  receipt.timings_ms.score_queue = score_queue_ms_;
  receipt.timings_ms.startup = startup_ms_;
  receipt.timings_ms.scoring = scoring_ms_;

  // The phase changes only after the receipt validates, so a failure here does not close the
  // session.
  if (FitStatus valid = receipt.validate(); !valid) return std::move(valid).error();
  phase_ = SessionPhase::kDone;
  return FitAction(DoneAction{FitOutput{std::move(receipt), chosen.rendered.payload}});
}

std::vector<std::string> FitSession::AllGroupIds() const {
  std::vector<std::string> ids;
  ids.reserve(request_->source_groups().size());
  for (const SourceGroup& group : request_->source_groups()) ids.push_back(group.id);
  return ids;
}

// Walking the flags by index yields source order, which validate_survivors() demands.
std::vector<std::string> FitSession::SelectedIds() const {
  const std::vector<SourceGroup>& groups = request_->source_groups();
  std::vector<std::string> ids;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (selected_[i]) ids.push_back(groups[i].id);
  }
  return ids;
}

void FitSession::SelectAll() { selected_.assign(request_->source_groups().size(), true); }

// Covers an unset mark, an index outside the cache and a candidate still waiting for its count, so
// callers can read the count directly afterwards.
bool FitSession::Counted(std::optional<size_t> index) const {
  return index && *index < candidates_.size() && candidates_[*index].count.has_value();
}

}  // namespace kestrune
