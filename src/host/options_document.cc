/*
 * Fills a local struct in one pass over the members of a JSON object and hands it out only when
 * complete, so a caller never sees partial options.
 */
#include "host/options_document.h"

#include "json/reader.h"

namespace kestrune::host {

std::optional<OptionsDocument> OptionsDocument::read(std::string_view text) {
  auto parsed = json::Read(text);  // repeated members are refused
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  OptionsDocument options;
  int seen = 0;
  for (const json::Member& member : parsed->as_object()) {
    const json::Value& value = member.value;
    if (member.key == "target" && value.is_unsigned()) {
      options.target = value.as_unsigned();
    } else if (member.key == "mode" && value.is_string()) {
      auto mode = Parse<BudgetMode>(value.as_string());
      if (!mode) return std::nullopt;
      options.mode = *mode;
    } else if (member.key == "allow_selection" && value.is_bool()) {
      options.allow_selection = value.as_bool();
    } else if (member.key == "counter_kind" && value.is_string()) {
      options.counter_kind = value.as_string();
    } else if (member.key == "counter_value" && value.is_string()) {
      options.counter_value = value.as_string();
    } else {
      // A known key whose value has the wrong type lands here too, since each branch tests both.
      return std::nullopt;
    }
    ++seen;
  }
  // Repeated and unknown keys have already failed, so a count of five means one of each.
  if (seen != 5) return std::nullopt;
  return options;
}

}  // namespace kestrune::host
