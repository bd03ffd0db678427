/*
 * Judges a transform's output by parsing it again, and for key order by flattening both texts into
 * lists of key names and comparing those. Values are not compared, so equal key order does not
 * mean equal data.
 */
#include "compress/json_safety.h"

#include "json/reader.h"

namespace kestrune {
namespace {

json::ReadOptions Lenient() {
  json::ReadOptions options;
  // A repeated key alone must not make a text count as invalid.
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  return options;
}

}  // namespace

bool json_still_valid(std::string_view candidate) {
  return json::Read(candidate, Lenient()).ok();
}

void collect_key_order(const json::Value& value, std::vector<std::string_view>* keys) {
  if (value.is_object()) {
    for (const json::Member& member : value.as_object()) {
      // The views borrow the key text, so the list must not outlive the parsed value.
      keys->push_back(member.key);
      collect_key_order(member.value, keys);
    }
  } else if (value.is_array()) {
    for (const json::Value& element : value.as_array()) collect_key_order(element, keys);
  }
}

// For example {"a":{"b":1},"c":2} flattens to a, b, c; moving "c" to the front gives c, a, b and
// the answer false.
bool json_key_order_preserved(std::string_view original, std::string_view candidate) {
  auto a = json::Read(original, Lenient());
  auto b = json::Read(candidate, Lenient());
  if (!a.ok() || !b.ok()) return false;
  std::vector<std::string_view> keys_a, keys_b;
  collect_key_order(*a, &keys_a);
  collect_key_order(*b, &keys_b);
  return keys_a == keys_b;
}

}  // namespace kestrune
