// Receipt: the record a finished fit hands to the host — what was fitted,
// how it was counted, which groups were kept, whether a scorer took part and
// whether the budget was met.
//
// The same validation runs when a session builds a receipt, when it is
// written and when it is read, so a receipt that passes obeys every
// consistency rule. The JSON form is canonical: compact, every key always
// written, keys in declaration order. Plain value type; no shared state.
#ifndef KESTRUNE_FIT_RECEIPT_H_
#define KESTRUNE_FIT_RECEIPT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fit_error.h"
#include "fit/scorer_info.h"
#include "fit/vocabulary.h"

namespace kestrune {

inline constexpr std::string_view kReceiptKind = "kestrune.fit";
inline constexpr std::string_view kReceiptSchemaVersion = "1.0";
inline constexpr size_t kMaxReceiptTransforms = 32;
inline constexpr size_t kMaxReceiptWarnings = 32;

struct Accounting {
  std::string counter_id;
  AccountingScope scope = AccountingScope::kRenderedText;
  CountBasis original_basis = CountBasis::kUnavailable;
  CountBasis baseline_basis = CountBasis::kUnavailable;
  CountBasis final_basis = CountBasis::kUnavailable;

  friend bool operator==(const Accounting&, const Accounting&) = default;
};

struct FitWarning {
  std::string code;
  std::string message;

  friend bool operator==(const FitWarning&, const FitWarning&) = default;
};

// Durations in milliseconds; the fit engine fills only the scorer's three.
struct TimingsMs {
  std::optional<double> total;
  std::optional<double> core;
  std::optional<double> accounting;
  std::optional<double> score_queue;
  std::optional<double> startup;
  std::optional<double> scoring;

  friend bool operator==(const TimingsMs&, const TimingsMs&) = default;
};

struct Receipt {
  std::string kind{kReceiptKind};
  std::string schema_version{kReceiptSchemaVersion};
  FitFormat format = FitFormat::kText;
  BudgetMode budget_mode = BudgetMode::kStrict;
  BudgetStatus budget_status = BudgetStatus::kIndeterminate;
  std::optional<FitReason> reason;  // absent exactly when the budget was met
  uint64_t target_tokens = 0;
  std::optional<uint64_t> original_tokens;
  std::optional<uint64_t> baseline_tokens;
  std::optional<uint64_t> final_tokens;
  Accounting accounting;
  std::vector<std::string> core_transforms;
  bool scorer_attempted = false;
  bool scorer_succeeded = false;
  bool selection_applied = false;
  std::optional<ScorerInfo> scorer;  // present exactly when scorer_attempted
  std::vector<std::string> groups_kept;
  std::vector<std::string> groups_dropped;
  std::vector<FitWarning> warnings;
  TimingsMs timings_ms;

  // Every consistency rule, in a fixed order; the first broken one is
  // returned (mostly InvalidInput "inconsistent fit receipt").
  FitStatus validate() const;

  // validate(), then the canonical compact JSON text.
  FitResult<std::string> to_json() const;

  // Strict reading: "missing receipt field" when a receipt, accounting or
  // timings key is absent; "invalid receipt schema" for any unknown key,
  // wrong type or unknown name; then validate().
  static FitResult<Receipt> from_json(std::string_view text);

  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// Reads, validates and rewrites receipt text in the canonical form a fit
// would have produced (the core of the host's receiptJson).
FitResult<std::string> normalize_receipt_json(std::string_view text);

}  // namespace kestrune

#endif  // KESTRUNE_FIT_RECEIPT_H_
