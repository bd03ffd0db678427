// FitRequest: the prepared form of one input, and the only way the fit
// session reaches it. Each request kind (text, JSON data, context, provider
// chat) knows its selectable groups, renders itself for a selection of
// groups with or without compression, and confirms that a rendering is a
// faithful one.
//
// A request is immutable after construction and its operations are pure:
// render() must give the same rendering for the same selection and flag,
// because the session caches renderings by their bytes. It is owned by one
// session and used by one thread at a time; it may move between threads.
#ifndef KESTRUNE_FIT_FIT_REQUEST_H_
#define KESTRUNE_FIT_FIT_REQUEST_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fit_error.h"
#include "fit/rendered_request.h"
#include "fit/source_group.h"

namespace kestrune {

class FitRequest {
 public:
  virtual ~FitRequest() = default;

  // The selectable groups in source order; the same list for the request's
  // whole life, empty for requests without groups.
  virtual const std::vector<SourceGroup>& source_groups() const = 0;

  // The text relevance scores are computed against, when there is one. The
  // view stays valid as long as the request.
  virtual std::optional<std::string_view> scoring_query() const = 0;

  // The part of every rendering that no selection changes; its guide count
  // is reserved from the budget before groups are allocated.
  virtual std::string fixed_guide_bytes() const = 0;

  // Whether groups may be dropped at all.
  virtual bool selection_supported() const { return true; }

  // The rendering that keeps the groups named in `selection` (source order);
  // `compress` asks for the compressed form.
  virtual FitResult<RenderedRequest> render(const std::vector<std::string>& selection,
                                            bool compress) const = 0;

  // Success when `rendered` is a faithful rendering of this request for
  // `selection`, compressed or not; a rendering that fails never reaches
  // the host.
  virtual FitStatus validate(const RenderedRequest& rendered,
                             const std::vector<std::string>& selection) const = 0;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_FIT_REQUEST_H_
