// RenderedRequest: one candidate rendering of a fit request, the unit that
// is counted, cached, compared and returned.
//
// The payload is text (formats text, json_data, context) or a JSON object
// (the provider formats, a request body). bytes() is what is measured,
// scanned and compared: the text itself, or the compact JSON text.
#ifndef KESTRUNE_FIT_RENDERED_REQUEST_H_
#define KESTRUNE_FIT_RENDERED_REQUEST_H_

#include <string>
#include <variant>
#include <vector>

#include "fit/vocabulary.h"
#include "json/value.h"

namespace kestrune {

struct RenderedPayload {
  std::variant<std::string, json::Value> body;

  static RenderedPayload Text(std::string text) { return {std::move(text)}; }
  static RenderedPayload Json(json::Value value) { return {std::move(value)}; }

  bool is_text() const { return body.index() == 0; }
  const std::string& text() const { return std::get<0>(body); }  // REQUIRES: is_text()
  const json::Value& json() const { return std::get<1>(body); }  // REQUIRES: !is_text()

  // The UTF-8 text, or the compact JSON text of the body.
  std::string bytes() const;
};

// Same variant, and equal strings or JSON-equal values.
bool operator==(const RenderedPayload& a, const RenderedPayload& b);

struct RenderedRequest {
  std::vector<std::string> transforms;  // compression transforms applied, in report order
  RenderedPayload payload;
  AccountingScope scope = AccountingScope::kRenderedText;
  FitFormat format = FitFormat::kText;

  friend bool operator==(const RenderedRequest&, const RenderedRequest&) = default;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_RENDERED_REQUEST_H_
