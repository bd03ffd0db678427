// FitSession: the engine of one fit.
//
// The session never counts tokens or computes scores itself. It hands out
// actions (count this rendering, score these groups) and accepts replies,
// so counts may come from a built-in counter or from the host. It renders
// the input as it is (the original) and compressed (the core), keeps the
// smaller as the baseline, and finishes when the baseline fits. Otherwise,
// when selection is allowed and possible, it asks for scores, allocates the
// budget to the best-scored optional groups and drops the lowest-scored
// kept group one at a time until a selection fits and is smaller than the
// baseline. Every other way out finishes with the baseline and a reason.
//
// At most one action is outstanding. An error never changes the phase, so a
// failed step may be repeated with a correct reply. Renderings are cached
// by their bytes (at most four), so an identical rendering is never
// counted twice.
//
// Thread safety: one thread at a time (the binding holds a lock); only the
// cancellation token is shared, and any thread may cancel it.
#ifndef KESTRUNE_FIT_SESSION_H_
#define KESTRUNE_FIT_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fit_error.h"
#include "fit/cancellation_token.h"
#include "fit/fit_action.h"
#include "fit/fit_options.h"
#include "fit/fit_reply.h"
#include "fit/fit_request.h"
#include "fit/group_score.h"
#include "fit/rendered_request.h"
#include "fit/token_count.h"
#include "fit/token_counter.h"

namespace kestrune {

inline constexpr size_t kMaxCachedCandidates = 4;

enum class SessionPhase : uint8_t { kIdle, kAwaitingCount, kAwaitingScore, kDone };

class FitSession {
 public:
  // Checks the options and the request's groups and query, in a fixed
  // order, and needs the built-in o200k_base encoding (for guide counts).
  static FitResult<FitSession> New(std::unique_ptr<FitRequest> request, FitOptions options);

  FitSession(FitSession&&) = default;
  FitSession& operator=(FitSession&&) = default;

  // The single state transition: takes the reply to the outstanding action
  // (none for the first call) and returns the next action.
  FitResult<FitAction> advance(std::optional<FitReply> reply);

  // Like advance(), but answers every count action with `counter`, so it
  // returns only score and done actions.
  FitResult<FitAction> drive(TokenCounter& counter, std::optional<FitReply> reply);

  // Shared with the host's cancellation handle and the scoring job.
  const CancellationToken& cancellation_token() const { return cancel_; }
  SessionPhase phase() const { return phase_; }

 private:
  // One cached rendering; `count` is absent until counted. A text payload
  // is its own bytes, so only a JSON body keeps a second copy (its compact
  // text): renderings run to 2 MiB and are made on every step.
  struct CachedCandidate {
    std::optional<TokenCount> count;
    RenderedRequest rendered;
    std::string json_bytes;

    std::string_view bytes() const {
      return rendered.payload.is_text() ? std::string_view(rendered.payload.text())
                                        : std::string_view(json_bytes);
    }
  };

  FitSession(std::unique_ptr<FitRequest> request, FitOptions options)
      : request_(std::move(request)), options_(std::move(options)) {}

  FitResult<FitAction> HandleCount(const CountReply& reply);
  FitResult<FitAction> HandleScores(const ScoredGroups& scored);

  FitResult<size_t> prepare(const std::vector<std::string>& selection, bool compress);
  FitAction count_action(size_t index, CountPurpose purpose);
  FitResult<FitAction> selected_action();
  FitResult<FitAction> finish_core(size_t core);
  FitResult<FitAction> finish_required(size_t required);
  FitResult<FitAction> finish_selected(size_t selected);
  // finish_selected's decision: the finished action, or nothing when a group
  // was dropped and the next selection must be tried.
  FitResult<std::optional<FitAction>> settle_selected(size_t selected);
  FitResult<FitAction> finish_baseline(FitReason reason);
  FitResult<FitAction> finish(size_t final_index, std::optional<FitReason> reason,
                              bool selection_applied);

  std::vector<std::string> AllGroupIds() const;
  std::vector<std::string> SelectedIds() const;
  void SelectAll();
  bool Counted(std::optional<size_t> index) const;

  std::unique_ptr<FitRequest> request_;
  FitOptions options_;
  CancellationToken cancel_;

  std::vector<CachedCandidate> candidates_;
  std::optional<size_t> original_;
  std::optional<size_t> baseline_;
  std::optional<size_t> required_;

  // The current selection as one flag per source group; the identifiers,
  // in source order, are derived from it when needed. Flags make the drop
  // loop linear per step instead of a search of the identifier list.
  std::vector<bool> selected_;
  std::vector<GroupScore> scores_;  // accepted scores, in source order

  SessionPhase phase_ = SessionPhase::kIdle;
  CountPurpose purpose_ = CountPurpose::kOriginal;
  uint64_t pending_id_ = 0;
  size_t pending_candidate_ = 0;
  uint64_t next_action_id_ = 1;

  bool compressed_ = false;
  bool scorer_attempted_ = false;
  bool scorer_succeeded_ = false;

  std::optional<double> score_queue_ms_;
  std::optional<double> startup_ms_;
  std::optional<double> scoring_ms_;
  bool outside_training_group_counts_ = false;
  bool cross_window_context_unqualified_ = false;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_SESSION_H_
