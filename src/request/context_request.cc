/*
 * Turns a query and its groups into one block of text, and checks a finished rendering by
 * producing it again. New fills source_groups_ in step with groups_, so one index names the same
 * group in both, and it ends by rendering the full set. render depends on that pairing and on the
 * selection keeping source order. validate compares against what render returns, so both must stay
 * deterministic.
 */
#include "request/context_request.h"

#include <algorithm>
#include <unordered_set>

#include "fit/request_checks.h"
#include "json/value.h"
#include "secrets/secrets.h"

namespace kestrune {

FitResult<std::unique_ptr<ContextRequest>> ContextRequest::New(std::string query,
                                                               std::vector<ContextGroup> groups) {
  if (query.size() > kMaxSourceBytes) return FitError::InvalidInput("source exceeds 2 MiB");
  if (contains_secret(query)) return FitError::Safety();
  if (query.empty() || query.size() > kMaxScoringQueryBytes || groups.size() > kMaxGroups) {
    return FitError::InvalidInput("invalid context bounds");
  }

  // Both arguments are moved from here on, so later code reads them through `request`.
  std::unique_ptr<ContextRequest> request(new ContextRequest(std::move(query), std::move(groups)));
  // Holds views into the IDs owned by request->groups_, which must not be resized or have its IDs
  // changed while this set is in use.
  std::unordered_set<std::string_view> seen;
  json::Array snapshot_groups;
  for (size_t i = 0; i < request->groups_.size(); ++i) {
    const ContextGroup& group = request->groups_[i];
    FitStatus id = validate_id(group.id, /*allow_reserved_prefix=*/false);
    if (!id.ok()) return id.error();
    if (!seen.insert(group.id).second) return FitError::InvalidInput("duplicate group ID");

    SourceGroup source{group.id, {}, {i}, group.required};
    if (const auto* text = std::get_if<std::string>(&group.content)) {
      if (text->size() > kMaxSourceBytes) return FitError::InvalidInput("source exceeds 2 MiB");
      if (contains_secret(*text)) return FitError::Safety();
      source.text = *text;
    } else {
      auto rendered = std::get<std::unique_ptr<DataRequest>>(group.content)->rendered(false);
      if (!rendered.ok()) return rendered.error();
      source.text = std::move(rendered->text);
    }
    // Copies the ID and text, so this has to run before `source` is moved away below.
    snapshot_groups.push_back(json::Value(json::Object{
        {"id", json::Value(source.id)},
        {"content", json::Value(source.text)},
        {"required", json::Value(source.required)},
    }));
    // One push per group, in input order, keeps index i valid for both vectors.
    request->source_groups_.push_back(std::move(source));
  }

  const json::Value snapshot(json::Object{
      {"query", json::Value(request->query_)},
      {"groups", json::Value(std::move(snapshot_groups))},
  });
  FitStatus bounded = validate_json(snapshot);
  if (!bounded.ok()) return bounded.error();

  std::vector<std::string> everything;
  for (const SourceGroup& source : request->source_groups_) everything.push_back(source.id);
  auto full = request->render(everything, /*compress=*/false);
  if (!full.ok()) return full.error();
  // Text groups were checked one by one; this scan sees them joined with the query and the JSON
  // groups' text.
  FitStatus scanned = scan_rendered(*full);
  if (!scanned.ok()) return scanned.error();
  return request;
}

FitResult<RenderedRequest> ContextRequest::render(const std::vector<std::string>& selection,
                                                  bool compress) const {
  // Must come before the walks below: for groups a, b, c and selection c, a they would match c and
  // silently drop a.
  FitStatus survivors = validate_survivors(source_groups_, selection);
  if (!survivors.ok()) return survivors.error();
  // The selection is now known to be a subsequence of the groups in source
  // order, so one walk finds the kept groups; searching the selection for
  // each group would be quadratic in the number of groups.
  size_t kept_bytes = query_.size();
  for (size_t i = 0, next = 0; i < groups_.size() && next < selection.size(); ++i) {
    if (selection[next] != groups_[i].id) continue;
    ++next;
    // The 2 counts the line feeds. The sum is exact without compression and only an estimate with
    // it, since it uses uncompressed lengths.
    kept_bytes += 2 + source_groups_[i].text.size();
  }
  RenderedRequest out;
  std::string text;
  text.reserve(kept_bytes);
  text += query_;
  for (size_t i = 0, next = 0; i < groups_.size() && next < selection.size(); ++i) {
    if (selection[next] != groups_[i].id) continue;
    ++next;
    text += "\n\n";
    if (const auto* group_text = std::get_if<std::string>(&groups_[i].content)) {
      text += *group_text;
      continue;
    }
    if (!compress) {
      // A JSON group's source text is its uncompressed rendering.
      text += source_groups_[i].text;
      continue;
    }
    const DataRequest& data = *std::get<std::unique_ptr<DataRequest>>(groups_[i].content);
    // Held to the end of this iteration, covering the resize, the fill and the reads of the entry
    // below.
    std::lock_guard<std::mutex> hold(compressed_lock_);
    if (compressed_.size() != groups_.size()) compressed_.resize(groups_.size());
    if (!compressed_[i]) {
      auto rendered = data.rendered(true);
      // Returning before the store leaves the entry empty, so a later call tries again.
      if (!rendered.ok()) return rendered.error();
      compressed_[i] = std::move(rendered).value();
    }
    text += compressed_[i]->text;
    // Merges names in first-seen order: x, y followed by y, z gives x, y, z.
    for (const std::string& name : compressed_[i]->transforms) {
      if (std::find(out.transforms.begin(), out.transforms.end(), name) == out.transforms.end()) {
        out.transforms.push_back(name);
      }
    }
  }
  out.payload = RenderedPayload::Text(std::move(text));
  out.scope = AccountingScope::kRenderedText;
  out.format = FitFormat::kContext;
  return out;
}

FitStatus ContextRequest::validate(const RenderedRequest& rendered,
                                   const std::vector<std::string>& selection) const {
  // Compression runs only if the plain rendering differs. Render errors pass through unchanged, so
  // Internal below means both renderings succeeded and neither matched.
  for (bool compress : {false, true}) {
    auto expected = render(selection, compress);
    if (!expected.ok()) return expected.error();
    if (*expected == rendered) return {};
  }
  return FitError::Internal();
}

}  // namespace kestrune
