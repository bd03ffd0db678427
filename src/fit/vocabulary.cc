/*
 * Converts each enumeration to and from its names through one table, in which an enumerator's
 * integer value is the index of its name. Name() indexes the table and Parse() searches the same
 * one, so the two directions agree as long as table and declaration keep the same order.
 */
#include "fit/vocabulary.h"

#include <array>

#include "base/name_table.h"

namespace kestrune {
namespace {

// A surplus name fails to compile, but a shortfall leaves empty entries at the end, so size, names
// and enumeration must change together.
constexpr std::array<std::string_view, 5> kFormats = {
    "text", "json_data", "context", "openai_chat", "anthropic_messages"};
constexpr std::array<std::string_view, 2> kScopes = {"rendered_text", "provider_request"};
constexpr std::array<std::string_view, 3> kBases = {"exact", "estimated", "unavailable"};
constexpr std::array<std::string_view, 2> kModes = {"strict", "best_effort"};
constexpr std::array<std::string_view, 3> kStatuses = {"met", "unmet", "indeterminate"};
// For example, kNoGain has value 11, and kReasons[11] is "no_gain".
constexpr std::array<std::string_view, 14> kReasons = {
    "selection_disabled",    "runtime_unavailable",     "no_optional_groups",
    "required_over_budget",  "unsupported_selection",   "selection_limit",
    "scorer_failure",        "scorer_timeout",          "scorer_queue_timeout",
    "scorer_response_invalid", "no_valid_fit",          "no_gain",
    "unknown_accounting",    "estimated_fit"};

}  // namespace

// The index is not checked: the value must be a declared enumerator.
std::string_view Name(FitFormat v) { return kFormats[static_cast<size_t>(v)]; }
std::string_view Name(AccountingScope v) { return kScopes[static_cast<size_t>(v)]; }
std::string_view Name(CountBasis v) { return kBases[static_cast<size_t>(v)]; }
std::string_view Name(BudgetMode v) { return kModes[static_cast<size_t>(v)]; }
std::string_view Name(BudgetStatus v) { return kStatuses[static_cast<size_t>(v)]; }
std::string_view Name(FitReason v) { return kReasons[static_cast<size_t>(v)]; }

// The header only declares the template, so each enumeration that is parsed needs its own
// specialization here.
template <>
std::optional<FitFormat> Parse<FitFormat>(std::string_view name) {
  return FindByName<FitFormat>(kFormats, name);
}
template <>
std::optional<AccountingScope> Parse<AccountingScope>(std::string_view name) {
  return FindByName<AccountingScope>(kScopes, name);
}
template <>
std::optional<CountBasis> Parse<CountBasis>(std::string_view name) {
  return FindByName<CountBasis>(kBases, name);
}
template <>
std::optional<BudgetMode> Parse<BudgetMode>(std::string_view name) {
  return FindByName<BudgetMode>(kModes, name);
}
template <>
std::optional<BudgetStatus> Parse<BudgetStatus>(std::string_view name) {
  return FindByName<BudgetStatus>(kStatuses, name);
}
template <>
std::optional<FitReason> Parse<FitReason>(std::string_view name) {
  return FindByName<FitReason>(kReasons, name);
}

}  // namespace kestrune
