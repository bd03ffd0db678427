/*
 * Serializes and compares payloads, testing the variant's kind before each access because std::get
 * throws on the alternative not held.
 */
#include "fit/rendered_request.h"

#include "json/writer.h"

namespace kestrune {

std::string RenderedPayload::bytes() const {
  if (is_text()) return text();
  return json::ToCompact(json());
}

bool operator==(const RenderedPayload& a, const RenderedPayload& b) {
  if (a.is_text() != b.is_text()) return false;
  if (a.is_text()) return a.text() == b.text();
  return json::Equal(a.json(), b.json());
}

}  // namespace kestrune
