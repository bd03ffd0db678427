/*
 * Turns a count document into a rendering and then into token count JSON. Each fault found while
 * parsing gives the same kBadDocument error. count_document parses before it builds the counter,
 * so a bad document is reported ahead of a bad counter kind.
 */
#include "fit/count_input.h"

#include <optional>

#include "fit/make_counter.h"
#include "json/reader.h"

namespace kestrune {
namespace {

constexpr FitError kBadDocument = FitError::Accounting("invalid count input");

}  // namespace

FitResult<RenderedRequest> parse_count_input(std::string_view document) {
  // A repeated key inside the payload keeps its later value; a member of
  // the document itself given twice makes the document malformed.
  std::vector<std::string> repeats;
  json::ReadOptions options;
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  options.repeated_keys = &repeats;
  auto parsed = json::Read(document, options);
  if (!parsed.ok() || !parsed->is_object()) return kBadDocument;
  for (const std::string& pointer : repeats) {
    // Only paths below the payload pass: "/payload/a" is accepted, while "/payload" or "/scope" is
    // rejected. Searching from position 0 makes rfind a plain prefix test.
    if (pointer.rfind("/payload/", 0) != 0) return kBadDocument;
  }

  std::optional<FitFormat> format;
  std::optional<AccountingScope> scope;
  // Points into `parsed`, which must stay alive until the payload is moved out below.
  json::Value* payload = nullptr;
  for (json::Member& member : parsed->as_object()) {
    if (member.key == "format") {
      if (!member.value.is_string()) return kBadDocument;
      format = Parse<FitFormat>(member.value.as_string());
      if (!format) return kBadDocument;
    } else if (member.key == "scope") {
      if (!member.value.is_string()) return kBadDocument;
      scope = Parse<AccountingScope>(member.value.as_string());
      if (!scope) return kBadDocument;
    } else if (member.key == "payload") {
      payload = &member.value;
    } else {
      return kBadDocument;
    }
  }
  // Members may come in any order, so missing ones, and whether the payload suits the scope, can
  // only be judged after the loop.
  if (!format || !scope || payload == nullptr) return kBadDocument;

  RenderedRequest rendered;
  rendered.format = *format;
  rendered.scope = *scope;
  if (*scope == AccountingScope::kRenderedText) {
    if (!payload->is_string()) return kBadDocument;
    rendered.payload = RenderedPayload::Text(std::move(payload->as_string()));
  } else {
    rendered.payload = RenderedPayload::Json(std::move(*payload));
  }
  return rendered;
}

FitResult<std::string> count_document(std::string_view document, std::string_view counter_kind,
                                      std::string_view counter_value) {
  auto rendered = parse_count_input(document);
  if (!rendered.ok()) return rendered.error();
  auto counter = make_counter(counter_kind, counter_value);
  if (!counter.ok()) return counter.error();
  auto counted = (*counter)->count(*rendered);
  if (!counted.ok()) return counted.error();
  return TokenCountToJson(*counted);
}

}  // namespace kestrune
