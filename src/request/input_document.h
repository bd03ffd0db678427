// The input document: the host's JSON description of what to fit, and its
// preparation into a fit request.
//
// The document is one object whose `kind` (anywhere in it) names one of the
// five fit formats. Every record (the document, a context group, its
// content, a message group) is read strictly: unknown, repeated, missing or
// mistyped members reject the whole document. JSON given under `value` and
// `payload` is taken as read, a repeated key there keeping the later value
// at the first key's position.
#ifndef KESTRUNE_REQUEST_INPUT_DOCUMENT_H_
#define KESTRUNE_REQUEST_INPUT_DOCUMENT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit_request.h"
#include "json/value.h"
#include "request/provider_request.h"

namespace kestrune {

// A context group's content: text, or JSON data with its representation.
struct FitGroupContent {
  bool is_json = false;
  std::string text;                    // text content
  json::Value value;                   // JSON content
  std::string representation = "json";  // JSON content; checked when prepared
};

struct FitGroupSpec {
  std::string id;
  bool required = false;
  FitGroupContent content;
};

struct FitInputSpec {
  FitFormat kind = FitFormat::kText;
  std::string text;                        // text
  json::Value value;                       // json_data
  std::string representation = "json";     // json_data
  std::optional<std::string> query;        // context (required), chat kinds (optional)
  std::vector<FitGroupSpec> groups;        // context
  json::Value payload;                     // chat kinds
  std::vector<MessageGroup> message_groups;  // chat kinds

  // Reads the document; any mismatch is InvalidInput "invalid input document".
  static FitResult<FitInputSpec> read(std::string_view text);

  // The fit request the document describes, or the request kind's first
  // error. JSON content of context groups is checked before the query.
  FitResult<std::unique_ptr<FitRequest>> prepare() &&;
};

}  // namespace kestrune

#endif  // KESTRUNE_REQUEST_INPUT_DOCUMENT_H_
