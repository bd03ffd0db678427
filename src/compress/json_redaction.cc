#include "compress/json_redaction.h"

#include <algorithm>
#include <string>
#include <vector>

#include "json/reader.h"

namespace kestrune {

Redaction redact_json_strings(std::string_view json) {
  // A match inside one literal is also a match in the whole text, so clean
  // text, the usual case, is settled by one scan.
  if (!contains_secret(json)) return Redaction{std::string(json), 0};
  Redaction out;
  out.text.reserve(json.size());
  size_t copied = 0;  // json[0, copied) is in out.text
  for (size_t open = json.find('"'); open != std::string_view::npos;
       open = json.find('"', copied + 1)) {
    size_t close = open + 1;
    while (close < json.size() && json[close] != '"') close += json[close] == '\\' ? 2 : 1;
    close = std::min(close, json.size());
    out.text.append(json.substr(copied, open + 1 - copied));
    Redaction literal = redact(json.substr(open + 1, close - open - 1));
    out.text += literal.text;
    out.matches += literal.matches;
    copied = close;  // the closing quote goes out with what follows it
    if (copied == json.size()) break;
  }
  out.text.append(json.substr(copied));
  return out;
}

bool json_strings_hold_secret(const json::Value& value) {
  std::vector<const json::Value*> pending{&value};
  while (!pending.empty()) {
    const json::Value* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      if (contains_secret(next->as_string())) return true;
    } else if (next->is_array()) {
      for (const json::Value& element : next->as_array()) pending.push_back(&element);
    } else if (next->is_object()) {
      for (const json::Member& member : next->as_object()) {
        if (contains_secret(member.key)) return true;
        pending.push_back(&member.value);
      }
    }
  }
  return false;
}

bool json_strings_hold_secret(std::string_view json) {
  json::ReadOptions options;
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  options.max_nesting = json::kNestingCeiling;
  auto parsed = json::Read(json, options);
  return !parsed.ok() || json_strings_hold_secret(*parsed);
}

}  // namespace kestrune
