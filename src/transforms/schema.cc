/*
 * Cuts the example lists of a parsed JSON document in place, then writes it back compactly.
 */
#include "transforms/schema.h"

#include "json/writer.h"

namespace kestrune {

void shorten_examples(json::Value& value, size_t keep) {
  if (value.is_array()) {
    for (json::Value& element : value.as_array()) shorten_examples(element, keep);
    return;
  }
  if (!value.is_object()) return;
  json::Value* examples = value.find("examples");
  // The size test keeps resize from lengthening a shorter array: with keep 2, five entries become
  // two and a single one stays.
  if (examples != nullptr && examples->is_array() && examples->as_array().size() >= keep) {
    examples->as_array().resize(keep);
  }
  // Runs after the cut, so dropped entries are not walked.
  for (json::Member& member : value.as_object()) shorten_examples(member.value, keep);
}

Result<std::string, JsonTransformError> compact_schema(std::string_view bytes, size_t keep) {
  auto parsed = ReadRewriteInput(bytes);
  if (!parsed.ok()) return parsed.error();
  shorten_examples(parsed.value(), keep);
  return json::ToCompact(parsed.value());
}

}  // namespace kestrune
