// TextRequest: the fit request for plain text.
//
// It has no groups, so it cannot be selected from, and no compressed form:
// every rendering is the text itself. Immutable after construction; safe to
// move between threads.
#ifndef KESTRUNE_REQUEST_TEXT_REQUEST_H_
#define KESTRUNE_REQUEST_TEXT_REQUEST_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fit_error.h"
#include "fit/fit_request.h"

namespace kestrune {

class TextRequest final : public FitRequest {
 public:
  // InvalidInput "source exceeds 2 MiB" over 2 MiB; Safety for a detected
  // secret. The text is kept as given, and may be empty.
  static FitResult<TextRequest> New(std::string text);

  const std::vector<SourceGroup>& source_groups() const override;
  std::optional<std::string_view> scoring_query() const override { return std::nullopt; }
  std::string fixed_guide_bytes() const override { return text_; }

  // Internal for any selection; `compress` changes nothing.
  FitResult<RenderedRequest> render(const std::vector<std::string>& selection,
                                    bool compress) const override;
  // Success only for exactly the rendering render() gives.
  FitStatus validate(const RenderedRequest& rendered,
                     const std::vector<std::string>& selection) const override;

  const std::string& text() const { return text_; }

 private:
  explicit TextRequest(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace kestrune

#endif  // KESTRUNE_REQUEST_TEXT_REQUEST_H_
