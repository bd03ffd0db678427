// Field folding and the value dictionary on arbitrary bytes: for every JSON
// input without a repeated key whose data cannot be mistaken for the
// transforms' own frames,
// folding then unfolding, and dictionary then restoring, give back a value
// equal to the input; and a dictionary that replaces nothing returns the
// input bytes untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "transforms/json_dict.h"
#include "transforms/json_fold.h"

namespace {

using kestrune::json::Value;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool HasMember(const Value& object, std::string_view key) { return object.find(key) != nullptr; }

// Objects the decoders would read as frames or references, at any depth.
bool LooksLikeFrameSyntax(const Value& value) {
  if (value.is_array()) {
    for (const Value& element : value.as_array()) {
      if (LooksLikeFrameSyntax(element)) return true;
    }
    return false;
  }
  if (!value.is_object()) return false;
  const auto& members = value.as_object();
  if (members.size() == 1 && members[0].key == kestrune::json_dict::kRefKey) return true;
  if (members.size() == 2 && HasMember(value, kestrune::json_dict::kDictKey) &&
      HasMember(value, kestrune::json_dict::kDataKey)) {
    return true;
  }
  if (members.size() == 2 && HasMember(value, kestrune::json_fold::kColumnsKey) &&
      HasMember(value, kestrune::json_fold::kRowsKey)) {
    return true;
  }
  for (const auto& member : members) {
    if (LooksLikeFrameSyntax(member.value)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kestrune::json::ReadOptions options;
  options.duplicate_keys = kestrune::json::DuplicateKeys::kLastWins;
  auto parsed = kestrune::json::Read(input, options);

  auto folded = kestrune::json_fold::fold_json(input);
  auto dicted = kestrune::json_dict::dict_json(input);
  auto unfolded = kestrune::json_fold::unfold_json(input);
  auto undicted = kestrune::json_dict::undict_json(input);
  if (!parsed.ok()) {
    Check(input.empty() || (!folded.ok() && !dicted.ok() && !unfolded.ok() && !undicted.ok()));
    return 0;
  }
  Check(unfolded.ok() && undicted.ok());
  // The encoders write what they parsed, which would drop all but the last
  // of a repeated key, so such input fails them, and no round trip from it
  // is accepted.
  const bool unique = kestrune::json::Read(input).ok();
  Check(folded.ok() == unique && dicted.ok() == unique);
  if (!unique) {
    Check(!kestrune::json_fold::round_trips(input, input) &&
          !kestrune::json_dict::round_trips(input, input));
    return 0;
  }
  if (LooksLikeFrameSyntax(parsed.value())) return 0;

  // Folding: a fresh compact text that unfolds to an equal value.
  auto refolded = kestrune::json::Read(folded.value(), options);
  Check(refolded.ok());
  Check(kestrune::json::ToCompact(refolded.value()) == folded.value());
  Check(kestrune::json_fold::round_trips(input, folded.value()));
  Check(kestrune::json::Equal(kestrune::json_fold::unfold_value(refolded.value()), parsed.value()));

  // Dictionary: the input itself, or a compact frame that restores.
  if (dicted.value() != input) {
    auto frame = kestrune::json::Read(dicted.value(), options);
    Check(frame.ok());
    Check(kestrune::json::ToCompact(frame.value()) == dicted.value());
    Check(kestrune::json_dict::round_trips(input, dicted.value()));
  }

  // Both, in the pipeline's order, undone in the codec's order.
  auto both = kestrune::json_dict::dict_json(folded.value());
  Check(both.ok());
  auto undone = kestrune::json_dict::undict_json(both.value());
  Check(undone.ok());
  Check(kestrune::json_fold::round_trips(input, undone.value()));
  return 0;
}
