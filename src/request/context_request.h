// ContextRequest: a query and an ordered list of groups of context (text or
// JSON data, each optional or required). Every group is selectable; a
// rendering is the query followed, for each kept group in input order, by
// two line feeds and the group's text. The query is also what the scorer
// ranks the groups against. Immutable after construction, but for a memo
// of each JSON group's compressed rendering, kept under a lock once made
// without error: a selection renders and checks the groups on every step,
// and the pipeline gives the same bytes each time.
#ifndef KESTRUNE_REQUEST_CONTEXT_REQUEST_H_
#define KESTRUNE_REQUEST_CONTEXT_REQUEST_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fit/fit_request.h"
#include "request/data_request.h"

namespace kestrune {

struct ContextGroup {
  std::string id;
  std::variant<std::string, std::unique_ptr<DataRequest>> content;  // text or JSON data
  bool required = false;
};

class ContextRequest final : public FitRequest {
 public:
  // Checks, in order: the query's size and secrets, the bounds, each group
  // (identifier, uniqueness, text), the whole snapshot's size, and the full
  // rendering.
  static FitResult<std::unique_ptr<ContextRequest>> New(std::string query,
                                                        std::vector<ContextGroup> groups);

  const std::vector<SourceGroup>& source_groups() const override { return source_groups_; }
  std::optional<std::string_view> scoring_query() const override { return query_; }
  std::string fixed_guide_bytes() const override { return query_; }
  FitResult<RenderedRequest> render(const std::vector<std::string>& selection,
                                    bool compress) const override;
  // Succeeds for the rendering of `selection` with or without compression.
  FitStatus validate(const RenderedRequest& rendered,
                     const std::vector<std::string>& selection) const override;

 private:
  ContextRequest(std::string query, std::vector<ContextGroup> groups)
      : query_(std::move(query)), groups_(std::move(groups)) {}

  std::string query_;
  std::vector<ContextGroup> groups_;
  std::vector<SourceGroup> source_groups_;
  mutable std::mutex compressed_lock_;
  mutable std::vector<std::optional<DataRendering>> compressed_;  // by group
};

}  // namespace kestrune

#endif  // KESTRUNE_REQUEST_CONTEXT_REQUEST_H_
