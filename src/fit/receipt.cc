/*
 * Decides whether a receipt is self-consistent, and converts receipts to and from JSON. Reading
 * runs in stages: parse with repeated keys refused, look for missing keys, fill the struct through
 * the Get overloads, then validate(). Writing runs validate() first and then appends members to
 * one string through ObjectWriter, in an order fixed by the code. The key tables, GetReceipt() and
 * to_json() must name the same keys, or a written receipt could not be read back.
 */
#include "fit/receipt.h"

#include <array>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "fit/bounded_metadata.h"
#include "fit/request_checks.h"
#include "fit/token_count.h"
#include "json/value.h"
#include "json/writer.h"

namespace kestrune {
namespace {

constexpr FitError kInconsistent = FitError::InvalidInput("inconsistent fit receipt");
constexpr FitError kSchema = FitError::InvalidInput("invalid receipt schema");
constexpr FitError kMissing = FitError::InvalidInput("missing receipt field");

// Used for presence and for the member count, so the order here does not matter to reading. Keep
// the array size equal to the number of names: a spare slot would be an empty name, and reading
// would then demand a member with an empty key.
constexpr std::array<std::string_view, 20> kReceiptKeys = {
    "kind",           "schema_version",   "format",           "budget_mode",
    "budget_status",  "reason",           "target_tokens",    "original_tokens",
    "baseline_tokens", "final_tokens",    "accounting",       "core_transforms",
    "scorer_attempted", "scorer_succeeded", "selection_applied", "scorer",
    "groups_kept",    "groups_dropped",   "warnings",         "timings_ms"};
constexpr std::array<std::string_view, 5> kAccountingKeys = {
    "counter_id", "scope", "original_basis", "baseline_basis", "final_basis"};
constexpr std::array<std::string_view, 6> kTimingKeys = {
    "total", "core", "accounting", "score_queue", "startup", "scoring"};
constexpr std::array<std::string_view, 6> kScorerKeys = {
    "revision", "manifest_hash", "runtime_id", "device", "precision", "qualification"};
constexpr std::array<std::string_view, 2> kWarningKeys = {"code", "message"};

// ---- validation helpers

bool CountMatchesBasis(const std::optional<uint64_t>& tokens, CountBasis basis) {
  // Rejects both mismatches in one comparison: a count present although the basis is kUnavailable,
  // and a count absent although the basis is exact or estimated.
  if (tokens.has_value() == (basis == CountBasis::kUnavailable)) return false;
  return !tokens || *tokens <= kMaxSafeInteger;
}

// The scorer flags each reason allows.
bool ScorerFlagsFit(std::optional<FitReason> reason, bool attempted, bool succeeded) {
  // No reason means the budget was met. A scorer that was tried and failed needs a reason to
  // explain it, so only "not attempted" or "succeeded" fits here.
  if (!reason) return !attempted || succeeded;
  switch (*reason) {
    case FitReason::kScorerFailure:
    case FitReason::kScorerTimeout:
    case FitReason::kScorerResponseInvalid:
      return attempted && !succeeded;
    case FitReason::kSelectionLimit:
      // The limit may be hit with or without an attempt, so only success is ruled out.
      return !succeeded;
    case FitReason::kSelectionDisabled:
    case FitReason::kRuntimeUnavailable:
    case FitReason::kNoOptionalGroups:
    case FitReason::kRequiredOverBudget:
    case FitReason::kUnsupportedSelection:
    case FitReason::kScorerQueueTimeout:
      // A queue timeout belongs here too: waiting in the queue does not count as an attempt,
      // unlike kScorerTimeout above.
      return !attempted;  // and so trivially "if attempted then succeeded"
    case FitReason::kNoValidFit:
    case FitReason::kNoGain:
      // Success is enough to test, since validate() has already refused success without an
      // attempt.
      return succeeded;
    case FitReason::kUnknownAccounting:
    case FitReason::kEstimatedFit:
      return !attempted || succeeded;
  }
  // Reached only when the enum holds a value that no case names; such a receipt is refused.
  return false;
}

bool IsFiniteNonNegative(const std::optional<double>& timing) {
  // An absent timing passes. isfinite() removes NaN and the infinities, and -0.0 passes because it
  // is not less than 0.0.
  return !timing || (std::isfinite(*timing) && !(*timing < 0.0));
}

// ---- writing

// Writes one compact object member by member, in call order.
class ObjectWriter {
 public:
  // The brace is written on construction, so a nested writer must be created only after the
  // parent's Key() call, at the point where its value belongs. Nested writers share the same
  // string but keep their own comma state.
  explicit ObjectWriter(std::string* out) : out_(out) { out_->push_back('{'); }

  // Writes the separator and key; the caller writes the value.
  void Key(std::string_view key) {
    // The comma goes before every member except the first, so Close() has no trailing comma to
    // remove.
    if (!first_) out_->push_back(',');
    first_ = false;
    json::AppendQuoted(key, out_);
    out_->push_back(':');
  }
  void String(std::string_view key, std::string_view value) {
    Key(key);
    json::AppendQuoted(value, out_);
  }
  void Null(std::string_view key) {
    Key(key);
    out_->append("null");
  }
  void Bool(std::string_view key, bool value) {
    Key(key);
    out_->append(value ? "true" : "false");
  }
  void Unsigned(std::string_view key, std::optional<uint64_t> value) {
    Key(key);
    if (!value) {
      out_->append("null");
      return;
    }
    // The largest uint64_t has 20 digits, so 24 bytes suffice and to_chars cannot run out of room.
    // It writes no terminator, hence the explicit length in the append.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
    out_->append(digits, static_cast<size_t>(end - digits));
  }
  void Float(std::string_view key, std::optional<double> value) {
    Key(key);
    if (value) {
      // JSON has no NaN or infinity; to_json() has run validate() by now, so the value is finite.
      json::AppendFloat(*value, out_);
    } else {
      out_->append("null");
    }
  }
  void Strings(std::string_view key, const std::vector<std::string>& values) {
    Key(key);
    out_->push_back('[');
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_->push_back(',');
      json::AppendQuoted(values[i], out_);
    }
    out_->push_back(']');
  }
  // No destructor does this: a writer that is not closed leaves the object open in the output.
  void Close() { out_->push_back('}'); }

 private:
  std::string* out_;
  bool first_ = true;
};

// ---- reading; each returns false on a type or key mismatch

template <size_t N>
bool HasKeys(const json::Value& value, const std::array<std::string_view, N>& keys) {
  // The type test guards find() and, in HasExactKeys(), as_object().
  if (!value.is_object()) return false;
  for (std::string_view key : keys) {
    if (value.find(key) == nullptr) return false;
  }
  return true;
}

// The reader has rejected repeated keys, so holding every key and no more
// members than keys means exactly these keys.
template <size_t N>
bool HasExactKeys(const json::Value& value, const std::array<std::string_view, N>& keys) {
  return HasKeys(value, keys) && value.as_object().size() == keys.size();
}

// The Get overloads are chosen by the type of the output field. Changing a field's type in the
// struct therefore changes which JSON types the reader accepts for it.
bool Get(const json::Value& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.as_string();
  return true;
}

bool Get(const json::Value& value, bool& out) {
  if (!value.is_bool()) return false;
  out = value.as_bool();
  return true;
}

bool Get(const json::Value& value, uint64_t& out) {
  // A negative number, a float or null is refused rather than converted.
  if (!value.is_unsigned()) return false;
  out = value.as_unsigned();
  return true;
}

bool Get(const json::Value& value, std::optional<uint64_t>& out) {
  // null is the written form of an absent count. A key that is missing altogether has been refused
  // before this point.
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_unsigned()) return false;
  out = value.as_unsigned();
  return true;
}

// Timings accept any JSON number, so a host may write 12 where a float is expected and get 12.0. A
// negative number is accepted here too; validate() refuses it afterwards.
bool Get(const json::Value& value, std::optional<double>& out) {
  switch (value.type()) {
    case json::Type::kNull: out.reset(); return true;
    case json::Type::kUnsigned: out = static_cast<double>(value.as_unsigned()); return true;
    case json::Type::kSigned: out = static_cast<double>(value.as_signed()); return true;
    case json::Type::kFloat: out = value.as_float(); return true;
    default: return false;
  }
}

template <typename E>
bool GetName(const json::Value& value, E& out) {
  if (!value.is_string()) return false;
  // Parse yields nothing for an unknown name, which makes the read fail and leaves the output as
  // it was.
  std::optional<E> parsed = Parse<E>(value.as_string());
  if (!parsed) return false;
  out = *parsed;
  return true;
}

bool Get(const json::Value& value, std::optional<FitReason>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // GetName() needs a plain enum to write to; the local is read only after it has been set.
  FitReason reason;
  if (!GetName(value, reason)) return false;
  out = reason;
  return true;
}

bool Get(const json::Value& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  out.clear();
  out.reserve(value.as_array().size());
  for (const json::Value& element : value.as_array()) {
    // On failure the output keeps the elements read so far. That is harmless here because
    // from_json() discards the whole receipt when a read fails.
    if (!element.is_string()) return false;
    out.push_back(element.as_string());
  }
  return true;
}

bool Get(const json::Value& value, std::optional<ScorerInfo>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!HasExactKeys(value, kScorerKeys)) return false;
  // Filled separately and moved into place only when all six members have been read, so a failed
  // read never leaves a half-filled scorer.
  ScorerInfo scorer;
  if (!Get(*value.find("revision"), scorer.revision) ||
      !Get(*value.find("manifest_hash"), scorer.manifest_hash) ||
      !Get(*value.find("runtime_id"), scorer.runtime_id) ||
      !Get(*value.find("device"), scorer.device) ||
      !Get(*value.find("precision"), scorer.precision) ||
      !Get(*value.find("qualification"), scorer.qualification)) {
    return false;
  }
  out = std::move(scorer);
  return true;
}

bool Get(const json::Value& value, std::vector<FitWarning>& out) {
  if (!value.is_array()) return false;
  out.clear();
  for (const json::Value& element : value.as_array()) {
    // Exact keys make both find() results below non-null, so they can be dereferenced without a
    // test.
    if (!HasExactKeys(element, kWarningKeys)) return false;
    FitWarning warning;
    if (!Get(*element.find("code"), warning.code) ||
        !Get(*element.find("message"), warning.message)) {
      return false;
    }
    out.push_back(std::move(warning));
  }
  return true;
}

bool Get(const json::Value& value, Accounting& out) {
  // The key check must stay first in the chain: && stops there when a key is missing, before any
  // find() result is dereferenced.
  return HasExactKeys(value, kAccountingKeys) && Get(*value.find("counter_id"), out.counter_id) &&
         GetName(*value.find("scope"), out.scope) &&
         GetName(*value.find("original_basis"), out.original_basis) &&
         GetName(*value.find("baseline_basis"), out.baseline_basis) &&
         GetName(*value.find("final_basis"), out.final_basis);
}

bool Get(const json::Value& value, TimingsMs& out) {
  return HasExactKeys(value, kTimingKeys) && Get(*value.find("total"), out.total) &&
         Get(*value.find("core"), out.core) && Get(*value.find("accounting"), out.accounting) &&
         Get(*value.find("score_queue"), out.score_queue) &&
         Get(*value.find("startup"), out.startup) && Get(*value.find("scoring"), out.scoring);
}

bool GetReceipt(const json::Value& value, Receipt& out) {
  // Evaluated left to right and stopped at the first mismatch, with the key check first for the
  // same reason as above. The output may be partly filled on failure. Adding a field means adding
  // it here, in kReceiptKeys and in to_json().
  return HasExactKeys(value, kReceiptKeys) && Get(*value.find("kind"), out.kind) &&
         Get(*value.find("schema_version"), out.schema_version) &&
         GetName(*value.find("format"), out.format) &&
         GetName(*value.find("budget_mode"), out.budget_mode) &&
         GetName(*value.find("budget_status"), out.budget_status) &&
         Get(*value.find("reason"), out.reason) &&
         Get(*value.find("target_tokens"), out.target_tokens) &&
         Get(*value.find("original_tokens"), out.original_tokens) &&
         Get(*value.find("baseline_tokens"), out.baseline_tokens) &&
         Get(*value.find("final_tokens"), out.final_tokens) &&
         Get(*value.find("accounting"), out.accounting) &&
         Get(*value.find("core_transforms"), out.core_transforms) &&
         Get(*value.find("scorer_attempted"), out.scorer_attempted) &&
         Get(*value.find("scorer_succeeded"), out.scorer_succeeded) &&
         Get(*value.find("selection_applied"), out.selection_applied) &&
         Get(*value.find("scorer"), out.scorer) &&
         Get(*value.find("groups_kept"), out.groups_kept) &&
         Get(*value.find("groups_dropped"), out.groups_dropped) &&
         Get(*value.find("warnings"), out.warnings) &&
         Get(*value.find("timings_ms"), out.timings_ms);
}

}  // namespace

// The rules run in order and later ones lean on earlier ones, so moving a rule can change which
// error the caller sees. Fields are compared with one another, not with the request the receipt
// describes.
FitStatus Receipt::validate() const {
  const Accounting& counts = accounting;
  const bool best_effort = budget_mode == BudgetMode::kBestEffort;

  // 1. constants and a safe target
  if (kind != kReceiptKind || schema_version != kReceiptSchemaVersion ||
      target_tokens > kMaxSafeInteger) {
    return kInconsistent;
  }
  // 2. each count agrees with its basis
  if (!CountMatchesBasis(original_tokens, counts.original_basis) ||
      !CountMatchesBasis(baseline_tokens, counts.baseline_basis) ||
      !CountMatchesBasis(final_tokens, counts.final_basis)) {
    return kInconsistent;
  }
  // 3. the status follows from the final count
  BudgetStatus expected = BudgetStatus::kIndeterminate;
  // Only an exact count can settle the budget. With a target of 1000, an exact 1000 is kMet and an
  // exact 1001 is kUnmet, while an estimated 900 stays kIndeterminate.
  if (counts.final_basis == CountBasis::kExact && final_tokens) {
    expected = *final_tokens <= target_tokens ? BudgetStatus::kMet : BudgetStatus::kUnmet;
  }
  if (budget_status != expected) return kInconsistent;
  // 4. a reason exactly when not met
  if (reason.has_value() == (budget_status == BudgetStatus::kMet)) return kInconsistent;
  // 5. estimated_fit exactly for a best-effort estimate within the target
  const bool estimated_fit = best_effort && counts.final_basis == CountBasis::kEstimated &&
                             final_tokens && *final_tokens <= target_tokens;
  // An absent reason compares unequal to kEstimatedFit, so this also catches an estimate within
  // the target that gives no reason.
  if (estimated_fit != (reason == FitReason::kEstimatedFit)) return kInconsistent;
  // 6. unusable accounting is only explained by unknown_accounting before scoring
  const bool accounted = counts.final_basis != CountBasis::kUnavailable &&
                         (best_effort || budget_status != BudgetStatus::kIndeterminate);
  // In strict mode an estimate is unusable, however small: an estimated 900 against 1000 is
  // indeterminate and must carry kUnknownAccounting with no scorer attempt. In best-effort mode
  // the same estimate counts as usable, and only a kUnavailable basis lands here.
  if (!accounted && !(reason == FitReason::kUnknownAccounting && !scorer_attempted)) {
    return kInconsistent;
  }
  // 7. scope follows the format
  if ((counts.scope == AccountingScope::kProviderRequest) != IsProviderFormat(format)) {
    return kInconsistent;
  }
  // 8.
  if (FitStatus status = bounded_metadata(counts.counter_id, 256); !status) return status;
  // 9. scorer presence
  if (scorer_attempted != scorer.has_value()) return kInconsistent;
  // Rule 10 relies on this, because some of its cases look only at the success flag.
  if (scorer_succeeded && !scorer_attempted) return kInconsistent;
  // 10. scorer flags by reason
  if (!ScorerFlagsFit(reason, scorer_attempted, scorer_succeeded)) return kInconsistent;
  // 11.
  if (scorer) {
    if (FitStatus status = scorer->validate(); !status) return status;
  }
  // 12. group identifiers
  if (groups_kept.size() + groups_dropped.size() > 512) return kInconsistent;
  // The size limit comes first, so at most 512 identifiers are checked and hashed. Passing true
  // admits identifiers with the reserved prefix, which validate_id() refuses when told false.
  for (const std::vector<std::string>* list : {&groups_kept, &groups_dropped}) {
    for (const std::string& id : *list) {
      if (FitStatus status = validate_id(id, true); !status) return status;
    }
  }
  // One set spans both lists, so an identifier that is both kept and dropped is refused as well as
  // one repeated within a list. The views point into the receipt's own strings, which do not
  // change during the call.
  std::unordered_set<std::string_view> seen;
  for (const std::vector<std::string>* list : {&groups_kept, &groups_dropped}) {
    for (const std::string& id : *list) {
      if (!seen.insert(id).second) return kInconsistent;
    }
  }
  // 13. an applied selection really dropped groups and gained
  if (selection_applied) {
    // For example, a baseline of 1500 and a final count of 900, both exact, pass against a target
    // of 1000. A final count of 1500 shows no gain, and 1200 misses the target. The bases must
    // match because an exact count and an estimate cannot be compared to prove a gain.
    if (!scorer_succeeded || groups_dropped.empty() ||
        counts.baseline_basis != counts.final_basis || !baseline_tokens || !final_tokens ||
        *final_tokens >= *baseline_tokens || *final_tokens > target_tokens ||
        (counts.final_basis != CountBasis::kExact && !best_effort)) {
      return kInconsistent;
    }
  } else if (!groups_dropped.empty()) {
    // Groups can be dropped only by an applied selection.
    return kInconsistent;
  }
  // 14.
  for (const std::string& transform : core_transforms) {
    // Strings are checked before the list length, so an overlong list with a bad string reports
    // the string's error.
    if (FitStatus status = bounded_metadata(transform, 64); !status) return status;
  }
  if (core_transforms.size() > kMaxReceiptTransforms) return kInconsistent;
  // 15.
  if (warnings.size() > kMaxReceiptWarnings) return kInconsistent;
  bool estimate_warned = false;
  for (const FitWarning& warning : warnings) {
    if (FitStatus status = bounded_metadata(warning.code, 64); !status) return status;
    if (FitStatus status = bounded_metadata(warning.message, 256); !status) return status;
    // Remembered rather than returned, as the remaining warnings still need checking. Rule 16 then
    // demands this code whenever the final count is an estimate, so the host is told that the
    // number is not exact.
    estimate_warned = estimate_warned || warning.code == "estimated_accounting";
  }
  // 16.
  if (counts.final_basis == CountBasis::kEstimated && !estimate_warned) return kInconsistent;
  // 17.
  for (const std::optional<double>* timing :
       {&timings_ms.total, &timings_ms.core, &timings_ms.accounting, &timings_ms.score_queue,
        &timings_ms.startup, &timings_ms.scoring}) {
    // The pointers in the list avoid copying; an absent timing passes.
    if (!IsFiniteNonNegative(*timing)) return kInconsistent;
  }
  return {};
}

FitResult<std::string> Receipt::to_json() const {
  // Validating first means that an inconsistent receipt produces an error and no partial text.
  if (FitStatus status = validate(); !status) return std::move(status).error();
  // Every string was checked above (printable UTF-8 or a fixed name), so the
  // text below is always well-formed; nothing here can fail.
  std::string out;
  out.reserve(1024);
  ObjectWriter root(&out);
  root.String("kind", kind);
  root.String("schema_version", schema_version);
  root.String("format", Name(format));
  root.String("budget_mode", Name(budget_mode));
  root.String("budget_status", Name(budget_status));
  // Absent values are written as null instead of being left out, because from_json() requires
  // every key to be present.
  if (reason) {
    root.String("reason", Name(*reason));
  } else {
    root.Null("reason");
  }
  root.Unsigned("target_tokens", target_tokens);
  root.Unsigned("original_tokens", original_tokens);
  root.Unsigned("baseline_tokens", baseline_tokens);
  root.Unsigned("final_tokens", final_tokens);

  root.Key("accounting");
  // Starts the object right after the key that root has just written. It must be closed before
  // root writes again, or root's next member would end up inside it.
  ObjectWriter counts(&out);
  counts.String("counter_id", accounting.counter_id);
  counts.String("scope", Name(accounting.scope));
  counts.String("original_basis", Name(accounting.original_basis));
  counts.String("baseline_basis", Name(accounting.baseline_basis));
  counts.String("final_basis", Name(accounting.final_basis));
  counts.Close();

  root.Strings("core_transforms", core_transforms);
  root.Bool("scorer_attempted", scorer_attempted);
  root.Bool("scorer_succeeded", scorer_succeeded);
  root.Bool("selection_applied", selection_applied);
  if (scorer) {
    root.Key("scorer");
    ObjectWriter pin(&out);
    pin.String("revision", scorer->revision);
    pin.String("manifest_hash", scorer->manifest_hash);
    pin.String("runtime_id", scorer->runtime_id);
    pin.String("device", scorer->device);
    pin.String("precision", scorer->precision);
    pin.String("qualification", scorer->qualification);
    pin.Close();
  } else {
    root.Null("scorer");
  }
  root.Strings("groups_kept", groups_kept);
  root.Strings("groups_dropped", groups_dropped);

  root.Key("warnings");
  // ObjectWriter handles arrays of strings only, so this array of objects places its own brackets
  // and commas.
  out.push_back('[');
  for (size_t i = 0; i < warnings.size(); ++i) {
    if (i > 0) out.push_back(',');
    ObjectWriter warning(&out);
    warning.String("code", warnings[i].code);
    warning.String("message", warnings[i].message);
    warning.Close();
  }
  out.push_back(']');

  root.Key("timings_ms");
  ObjectWriter timings(&out);
  timings.Float("total", timings_ms.total);
  timings.Float("core", timings_ms.core);
  timings.Float("accounting", timings_ms.accounting);
  timings.Float("score_queue", timings_ms.score_queue);
  timings.Float("startup", timings_ms.startup);
  timings.Float("scoring", timings_ms.scoring);
  timings.Close();
  root.Close();
  return out;
}

FitResult<Receipt> Receipt::from_json(std::string_view text) {
  // HasExactKeys() depends on this parser refusing repeated keys: with repeats allowed, its member
  // count would prove nothing.
  FitResult<json::Value> parsed = parse_json_unique(text);
  if (!parsed.ok()) return parsed.error();
  const json::Value& value = parsed.value();
  // The order matters: once the receipt keys are known to exist, the two nested lookups can be
  // dereferenced. A document that is not an object, or an accounting value of null, also ends as
  // kMissing, since HasKeys() fails on non-objects. A key missing inside scorer or a warning is
  // reported as kSchema by the next step.
  if (!HasKeys(value, kReceiptKeys) || !HasKeys(*value.find("accounting"), kAccountingKeys) ||
      !HasKeys(*value.find("timings_ms"), kTimingKeys)) {
    return kMissing;
  }
  Receipt receipt;
  if (!GetReceipt(value, receipt)) return kSchema;
  // The text had the right shape; now its values must agree with one another.
  if (FitStatus status = receipt.validate(); !status) return std::move(status).error();
  return receipt;
}

FitResult<std::string> normalize_receipt_json(std::string_view text) {
  // Passing through the struct drops the input's white space and key order. to_json() validates a
  // second time, on a receipt that has not changed since the first.
  FitResult<Receipt> receipt = Receipt::from_json(text);
  if (!receipt.ok()) return receipt.error();
  return receipt->to_json();
}

}  // namespace kestrune
