/*
 * Carries plain text through a fit request unchanged: New admits it by size and secret scan,
 * render returns it verbatim, and validate compares a rendering with the stored copy.
 */
#include "request/text_request.h"

#include "fit/request_checks.h"
#include "secrets/secrets.h"

namespace kestrune {

FitResult<TextRequest> TextRequest::New(std::string text) {
  // The size test comes before the scan, so contains_secret only sees bounded input; a text of
  // exactly kMaxSourceBytes still passes.
  if (text.size() > kMaxSourceBytes) return FitError::InvalidInput("source exceeds 2 MiB");
  if (contains_secret(text)) return FitError::Safety();
  return TextRequest(std::move(text));
}

const std::vector<SourceGroup>& TextRequest::source_groups() const {
  // Static because the caller gets a reference, which must outlive this call.
  static const std::vector<SourceGroup> kNone;
  return kNone;
}

FitResult<RenderedRequest> TextRequest::render(const std::vector<std::string>& selection,
                                               bool /*compress*/) const {
  if (!selection.empty()) return FitError::Internal();
  return RenderedRequest{{}, RenderedPayload::Text(text_), AccountingScope::kRenderedText,
                         FitFormat::kText};
}

FitStatus TextRequest::validate(const RenderedRequest& rendered,
                                const std::vector<std::string>& selection) const {
  if (!selection.empty()) return FitError::Internal();
  // Must mirror render(): changing the scope or format there without changing it here would make
  // its own output fail.
  const bool faithful = rendered.transforms.empty() && rendered.payload.is_text() &&
                        rendered.payload.text() == text_ &&
                        rendered.scope == AccountingScope::kRenderedText &&
                        rendered.format == FitFormat::kText;
  if (!faithful) return FitError::Internal();
  return {};
}

}  // namespace kestrune
