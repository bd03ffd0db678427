// The count input document and the count() operation behind the module's
// exported `count`.
//
// The document is a JSON object with exactly "format", "scope" and
// "payload". For scope "rendered_text" the payload must be a JSON string
// (the text); for "provider_request" it is the request body as it is. Any
// fault in the document is Accounting: the caller asked to count something
// that cannot be counted.
#ifndef KESTRUNE_FIT_COUNT_INPUT_H_
#define KESTRUNE_FIT_COUNT_INPUT_H_

#include <string>
#include <string_view>

#include "fit/rendered_request.h"
#include "fit/token_counter.h"

namespace kestrune {

// The rendering the document describes, with no transforms.
FitResult<RenderedRequest> parse_count_input(std::string_view document);

// Parses the document, builds the counter from kind and value, counts, and
// returns the compact TokenCount JSON, e.g. {"tokens":21,"basis":"exact"}.
FitResult<std::string> count_document(std::string_view document, std::string_view counter_kind,
                                      std::string_view counter_value);

}  // namespace kestrune

#endif  // KESTRUNE_FIT_COUNT_INPUT_H_
