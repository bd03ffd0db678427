/*
 * Turns one JSON value into an immutable request, renders it as text and proves that a rendering
 * still stands for the same value. The value is reduced to its canonical snapshot before anything
 * else, and rendering and validation both work from that stored form. Rendering goes through the
 * compression pipeline when both the caller's flag and the request's fold setting ask for it;
 * otherwise it is the plain compact JSON. Validation takes the opposite path, from text through
 * optional unfolding and parsing to a comparison with the stored value.
 */
#include "request/data_request.h"

#include "base/utf8.h"
#include "compress/codec.h"
#include "compress/mode_table.h"
#include "compress/pipeline.h"
#include "fit/request_checks.h"
#include "json/writer.h"
#include "tokenizer/bundled_encoding.h"

namespace kestrune {
namespace {

// The policy of a folded rendering: defaults with every table transform
// but the two reversible folds disabled.
FitResult<CompressionPolicy> FoldsOnlyPolicy() {
  CompressionPolicyBuilder builder;
  for (const ModeEntry& entry : mode_table()) {
    // Walks the whole mode table rather than naming what to disable, so a transform added to the
    // table later stays off here unless it is exempted in this condition.
    if (entry.transform != TransformKind::kJsonFieldFold &&
        entry.transform != TransformKind::kJsonValueDict) {
      builder.disable(std::string(Name(entry.transform)));
    }
  }
  auto policy = builder.build();
  if (!policy.ok()) return FitError::Internal();
  return std::move(policy).value();
}

// Nothing in the tokenizer is expected to throw, but an allocation failure
// inside it must not unwind into the host.
template <typename F>
auto tokenizer_operation(F&& operation) -> FitResult<decltype(operation())> {
  try {
    return operation();
  } catch (...) {
    return FitError::Accounting("bundled tokenizer failed");
  }
}

}  // namespace

FitResult<std::unique_ptr<DataRequest>> DataRequest::data(json::Value value,
                                                          std::string_view representation) {
  if (representation == "json") return New(std::move(value), false);
  if (representation == "folded") return New(std::move(value), true);
  return FitError::InvalidInput("unsupported data representation");
}

FitResult<std::unique_ptr<DataRequest>> DataRequest::New(json::Value value, bool fold) {
  auto snapshot = canonical_json_snapshot(std::move(value));
  if (!snapshot.ok()) return snapshot.error();
  // validate() unfolds the text before comparing it, so data that already looks like a folded
  // frame could be mistaken for a fold made by the pipeline.
  if (fold && codec::contains_folded_frame(*snapshot)) {
    return FitError::InvalidInput("data collides with folded codec syntax");
  }
  FitStatus scanned = scan_json(*snapshot);
  if (!scanned.ok()) return scanned.error();
  return std::unique_ptr<DataRequest>(new DataRequest(std::move(snapshot).value(), fold));
}

std::string DataRequest::fixed_guide_bytes() const { return json::ToCompact(value_); }

FitResult<DataRendering> DataRequest::rendered(bool compress) const {
  std::string compact = json::ToCompact(value_);
  if (!compress || !fold_) {
    if (!IsValidUtf8(compact)) return FitError::Internal();
    return DataRendering{std::move(compact), {}};
  }
  auto encoding = bundled_encoding("o200k_base");
  if (!encoding.ok()) return encoding.error();
  auto policy = FoldsOnlyPolicy();
  if (!policy.ok()) return policy.error();

  // The result is nested: the outer layer reports an exception caught by the wrapper, the inner
  // one the pipeline's own failure. Both must be checked before the output is used. `compact` is
  // moved away here and must not be read afterwards.
  auto run = tokenizer_operation([&] {
    return compress_with_estimator({std::move(compact), ContentKind::kJson}, *policy, **encoding);
  });
  if (!run.ok()) return run.error();
  if (!run->ok()) return FitError::Internal();
  CompressionOutput& output = run->value();
  if (!IsValidUtf8(output.output)) return FitError::Internal();
  DataRendering rendering{std::move(output.output), {}};
  for (const TransformReport& report : output.report.transforms) {
    if (report.status == TransformStatus::kApplied) rendering.transforms.push_back(report.name);
  }
  return rendering;
}

FitResult<RenderedRequest> DataRequest::render(const std::vector<std::string>& selection,
                                               bool compress) const {
  if (!selection.empty()) return FitError::InvalidInput("unexpected data groups");
  auto rendering = rendered(compress);
  if (!rendering.ok()) return rendering.error();
  RenderedRequest out;
  out.transforms = std::move(rendering->transforms);
  out.payload = RenderedPayload::Text(std::move(rendering->text));
  out.scope = AccountingScope::kRenderedText;
  out.format = FitFormat::kJsonData;
  return out;
}

FitStatus DataRequest::validate(const RenderedRequest& rendered,
                                const std::vector<std::string>& selection) const {
  if (!rendered.payload.is_text() || !selection.empty() ||
      rendered.format != FitFormat::kJsonData ||
      rendered.scope != AccountingScope::kRenderedText) {
    return FitError::Internal();
  }
  std::string decoded;
  // The branch follows the request's fold setting, not whether compression ran, so an uncompressed
  // rendering of a folded request passes through the decoder too.
  if (fold_) {
    auto plain = codec::decode_json(rendered.payload.text());
    if (!plain.ok()) return FitError::Internal();
    decoded = std::move(plain).value();
  } else {
    decoded = rendered.payload.text();
  }
  if (!IsValidUtf8(decoded)) return FitError::Internal();
  auto parsed = parse_json_unique(decoded);
  if (!parsed.ok()) return parsed.error();
  FitStatus valid = validate_json(*parsed);
  if (!valid.ok()) return valid.error();
  // Compares parsed values rather than bytes, since a rendering is accepted for what it decodes
  // to.
  if (!json::Equal(*parsed, value_)) return FitError::Internal();
  return {};
}

}  // namespace kestrune
