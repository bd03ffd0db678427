// The options document of begin(): exactly "target", "mode",
// "allow_selection", "counter_kind" and "counter_value", all required.
#ifndef KESTRUNE_HOST_OPTIONS_DOCUMENT_H_
#define KESTRUNE_HOST_OPTIONS_DOCUMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fit/vocabulary.h"

namespace kestrune::host {

struct OptionsDocument {
  uint64_t target = 0;
  BudgetMode mode = BudgetMode::kStrict;
  bool allow_selection = false;
  std::string counter_kind;
  std::string counter_value;

  // nullopt for bad JSON, a missing, repeated or unknown member, a wrong
  // type or an unknown mode name.
  static std::optional<OptionsDocument> read(std::string_view text);
};

}  // namespace kestrune::host

#endif  // KESTRUNE_HOST_OPTIONS_DOCUMENT_H_
