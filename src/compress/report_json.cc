/*
 * Converts a finished CompressionReport into a JSON object, one helper for each nested part.
 * ReportToJson calls the helpers, which build their objects through ObjectBuilder and turn
 * enumerators into text with the Name overloads. Nothing is computed or checked here: the counts
 * and ratios are copied as the pipeline left them.
 */
#include "compress/report_json.h"

namespace kestrune {
namespace {

using json::Value;

// Collects members in the order they are added, which is the order they have in the object.
// Duplicates are not looked for, so each chain of calls must use distinct keys.
class ObjectBuilder {
 public:
  // Returns a reference so that calls can be chained on a temporary, which lives until the end of
  // the full expression that calls build().
  ObjectBuilder& add(std::string key, Value value) {
    object_.push_back({std::move(key), std::move(value)});
    return *this;
  }
  // Moves the members out, so a builder is good for one object only.
  Value build() { return Value(std::move(object_)); }

 private:
  json::Object object_;
};

Value U(uint64_t v) { return Value(v); }
Value S(std::string_view v) { return Value(v); }
// An absent value becomes null and not 0, which keeps a target of 0 apart from having no target.
Value OptionalU(const std::optional<uint64_t>& v) { return v ? Value(*v) : Value(); }
Value OptionalS(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

// In the overloads that use a table, the enumerator's numeric value is the index. The strings must
// therefore stand in the order of the enumeration, and a new enumerator needs its string here, or
// the lookup reads past the end of the array.
std::string_view Name(TransformStatus v) {
  constexpr std::string_view kNames[] = {"applied", "unchanged", "skipped", "reverted"};
  return kNames[static_cast<size_t>(v)];
}
std::string_view Name(SkipReason v) {
  constexpr std::string_view kNames[] = {"target_met", "not_applicable", "over_reduction_cap",
                                         "superseded_by_pruning", "output_grew"};
  return kNames[static_cast<size_t>(v)];
}
// Works without a table: any severity other than kNotice reads as "warning".
std::string_view Name(WarningSeverity v) { return v == WarningSeverity::kNotice ? "notice" : "warning"; }
std::string_view Name(WarningCode v) {
  constexpr std::string_view kNames[] = {"budget", "redaction", "safety", "estimate", "encoding"};
  return kNames[static_cast<size_t>(v)];
}
std::string_view Name(BudgetOutcome v) {
  constexpr std::string_view kNames[] = {"no_target", "met", "over_target", "below_floor"};
  return kNames[static_cast<size_t>(v)];
}
std::string_view Name(RetentionOutcome v) {
  constexpr std::string_view kNames[] = {"stored", "store_failed", "store_unavailable"};
  return kNames[static_cast<size_t>(v)];
}

// Shared by the report, its transforms and its encoding. No warnings gives an empty array, not
// null, so a reader can loop over the result without a test.
Value Warnings(const std::vector<PipelineWarning>& warnings) {
  json::Array out;
  for (const PipelineWarning& w : warnings) {
    out.push_back(ObjectBuilder()
                      .add("message", S(w.message))
                      .add("transform", OptionalS(w.transform))
                      .add("severity", S(Name(w.severity)))
                      .add("code", S(Name(w.code)))
                      .build());
  }
  return Value(std::move(out));
}

// skip_reason is null unless the step set one; the other keys are present for every status, so a
// consumer sees the same shape for applied and skipped steps.
Value Transform(const TransformReport& t) {
  return ObjectBuilder()
      .add("name", S(t.name))
      .add("version", S(t.version))
      .add("warnings", Warnings(t.warnings))
      .add("tokens_before", U(t.tokens_before))
      .add("tokens_after", U(t.tokens_after))
      .add("tokens_saved", U(t.tokens_saved))
      .add("reduction", Value(t.reduction))
      .add("status", S(Name(t.status)))
      .add("skip_reason", t.skip_reason ? S(Name(*t.skip_reason)) : Value())
      .build();
}

// A run without a retrieval report gives null for the whole object. Zero counts inside a present
// object therefore mean that the step reported and counted nothing.
Value Retrieval(const std::optional<RetrievalReport>& r) {
  if (!r) return Value();
  return ObjectBuilder()
      .add("outcome", S(Name(r->outcome)))
      .add("ttl_seconds", U(r->ttl_seconds))
      .add("holder", S(r->holder))
      .add("digest_algorithm", S(r->digest_algorithm))
      .add("items_stored", U(r->items_stored))
      .add("bytes_stored", U(r->bytes_stored))
      .add("markers_reverted", U(r->markers_reverted))
      .build();
}

// Null when no pruning report exists, which is the case for a run whose policy is not lossy and
// for one whose target lies below the protected floor.
Value Pruning(const std::optional<PruningReport>& p) {
  if (!p) return Value();
  json::Array paths;
  for (const std::string& path : p->preserve_paths) paths.push_back(S(path));
  return ObjectBuilder()
      .add("preserve_paths", Value(std::move(paths)))
      .add("lossy", Value(p->lossy))
      .add("applied", Value(p->applied))
      .add("in_memory", Value(p->in_memory))
      .add("array_items", U(p->array_items))
      .add("retrieval_markers", U(p->retrieval_markers))
      .add("kept_items", U(p->kept_items))
      .add("durable_markers", U(p->durable_markers))
      .build();
}

// Null unless a separate encoding step ran. `delta` goes straight into Value instead of through U
// because it is signed: an encoding that saves 20 tokens has -20, which U would turn into a huge
// positive number.
Value Encoding(const std::optional<EncodingReport>& e) {
  if (!e) return Value();
  return ObjectBuilder()
      .add("format", S(e->format))
      .add("format_version", S(e->format_version))
      .add("warnings", Warnings(e->warnings))
      .add("tokens_before", U(e->tokens_before))
      .add("tokens_after", U(e->tokens_after))
      .add("delta", Value(e->delta))
      .add("applied", Value(e->applied))
      .build();
}

}  // namespace

// Each transform keeps its place in the run, so reading the array from first to last replays the
// pipeline. The budget repeats final_tokens next to its target and floor, so its outcome can be
// understood from that object alone.
json::Value ReportToJson(const CompressionReport& report) {
  json::Array transforms;
  for (const TransformReport& t : report.transforms) transforms.push_back(Transform(t));
  return ObjectBuilder()
      .add("schema_version", S(report.schema_version))
      .add("original_tokens", U(report.original_tokens))
      .add("final_tokens", U(report.final_tokens))
      .add("tokens_saved", U(report.tokens_saved))
      .add("reduction", Value(report.reduction))
      .add("reduction_percent", Value(report.reduction_percent))
      .add("estimator", ObjectBuilder()
                            .add("name", S(report.estimator.name))
                            .add("encoding", S(report.estimator.encoding))
                            .add("exact", Value(report.estimator.exact))
                            .build())
      .add("identical", Value(report.identical))
      .add("level", S(report.level))
      .add("kind", S(report.kind))
      .add("profile", S(report.profile))
      .add("output_encoding", S(report.output_encoding))
      .add("transforms", Value(std::move(transforms)))
      .add("warnings", Warnings(report.warnings))
      .add("budget", ObjectBuilder()
                         .add("target", OptionalU(report.budget.target))
                         .add("protected_floor", U(report.budget.protected_floor))
                         .add("final_tokens", U(report.budget.final_tokens))
                         .add("outcome", S(Name(report.budget.outcome)))
                         .build())
      .add("retrieval", Retrieval(report.retrieval))
      .add("pruning", Pruning(report.pruning))
      .add("encoding", Encoding(report.encoding))
      .build();
}

}  // namespace kestrune
