#include "transforms/log_fold.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kestrune::log_fold {
namespace {

constexpr char kPlaceholder = '\0';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// End of the variable starting at `i` (REQUIRES: line[i] is a digit). The
// hexadecimal form wins when "0x" is followed by at least one hex digit;
// otherwise the digit run stands, so "0xg" yields "0".
size_t VariableEnd(std::string_view line, size_t i) {
  const size_t size = line.size();
  if (line[i] == '0' && i + 2 < size && line[i + 1] == 'x' && IsHexDigit(line[i + 2])) {
    size_t j = i + 3;
    while (j < size && IsHexDigit(line[j])) ++j;
    return j;
  }
  size_t j = i + 1;
  while (j < size && IsDigit(line[j])) ++j;
  return j;
}

struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using TemplateIndex = std::unordered_map<std::string, uint32_t, TransparentHash, std::equal_to<>>;

// Appends `line`'s template to `out` and its variables to `variables`.
void SplitLine(std::string_view line, std::string* out, std::vector<std::string_view>* variables) {
  size_t start = 0;  // first byte not yet copied
  for (size_t i = 0; i < line.size();) {
    if (!IsDigit(line[i])) {
      ++i;
      continue;
    }
    const size_t end = VariableEnd(line, i);
    out->append(line.data() + start, i - start);
    out->push_back(kPlaceholder);
    variables->push_back(line.substr(i, end - i));
    i = start = end;
  }
  out->append(line.data() + start, line.size() - start);
}

void AppendDecimal(uint64_t n, std::string* out) {
  char buffer[20];
  size_t length = 0;
  do {
    buffer[length++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (length > 0) out->push_back(buffer[--length]);
}

// A record's template index: decimal digits with an optional leading "+",
// below `limit`. Overflow of 64 bits is rejected before it happens.
bool ParseIndex(std::string_view field, size_t limit, size_t* index) {
  if (!field.empty() && field[0] == '+') field.remove_prefix(1);
  if (field.empty()) return false;
  uint64_t value = 0;
  for (char c : field) {
    if (!IsDigit(c)) return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (value >= limit) return false;
  *index = static_cast<size_t>(value);
  return true;
}

enum class Unfolded { kNotFolded, kTooLarge, kDone };

// Template pieces between placeholders, stored flat: template t owns
// pieces[first[t]] .. pieces[first[t + 1] - 1], one more than its
// placeholders.
struct Templates {
  json::Value storage;
  std::vector<std::string_view> pieces;
  std::vector<size_t> first;

  size_t size() const { return first.size() - 1; }
};

bool ReadTemplates(std::string_view line, Templates* templates) {
  auto parsed = json::Read(line);
  if (!parsed.ok() || !parsed->is_array()) return false;
  templates->storage = std::move(parsed).value();
  for (const json::Value& item : templates->storage.as_array()) {
    if (!item.is_string()) return false;
    templates->first.push_back(templates->pieces.size());
    std::string_view rest = item.as_string();
    for (size_t cut; (cut = rest.find(kPlaceholder)) != std::string_view::npos;) {
      templates->pieces.push_back(rest.substr(0, cut));
      rest.remove_prefix(cut + 1);
    }
    templates->pieces.push_back(rest);
  }
  templates->first.push_back(templates->pieces.size());
  return true;
}

// Appends the filled template of one record to `out`, stopping before
// `out` would pass `max_output_bytes`.
Unfolded UnfoldRecord(std::string_view record, const Templates& templates,
                      size_t max_output_bytes, std::string* out) {
  size_t space = record.find(' ');
  size_t index = 0;
  if (!ParseIndex(record.substr(0, space), templates.size(), &index)) {
    return Unfolded::kNotFolded;
  }
  const auto append = [&](std::string_view bytes) {
    if (bytes.size() > max_output_bytes - out->size()) return false;
    out->append(bytes);
    return true;
  };
  const size_t last = templates.first[index + 1] - 1;
  for (size_t piece = templates.first[index];; ++piece) {
    if (!append(templates.pieces[piece])) return Unfolded::kTooLarge;
    if (piece == last) break;
    if (space == std::string_view::npos) return Unfolded::kNotFolded;  // too few fields
    const size_t start = space + 1;
    space = record.find(' ', start);
    const size_t end = space == std::string_view::npos ? record.size() : space;
    if (!append(record.substr(start, end - start))) return Unfolded::kTooLarge;
  }
  return space == std::string_view::npos ? Unfolded::kDone : Unfolded::kNotFolded;
}

Unfolded TryUnfold(std::string_view text, size_t max_output_bytes, std::string* out) {
  const size_t header_end = text.find('\n');
  if (header_end == std::string_view::npos || text.substr(0, header_end) != kHeader) {
    return Unfolded::kNotFolded;
  }
  std::string_view rest = text.substr(header_end + 1);
  const size_t templates_end = rest.find('\n');
  Templates templates;
  if (!ReadTemplates(rest.substr(0, templates_end), &templates)) return Unfolded::kNotFolded;
  if (templates_end == std::string_view::npos) return Unfolded::kDone;  // no records
  rest.remove_prefix(templates_end + 1);
  // Every piece between line feeds is a record, the one after a final line
  // feed included (it is empty, hence malformed).
  while (true) {
    const size_t end = rest.find('\n');
    const Unfolded result = UnfoldRecord(rest.substr(0, end), templates, max_output_bytes, out);
    if (result != Unfolded::kDone) return result;
    if (end == std::string_view::npos) return Unfolded::kDone;
    rest.remove_prefix(end + 1);
  }
}

// The text of a UTF-8 failure, in the words of the usual decoder error:
// where the valid prefix ends and how long the bad sequence is, or that the
// input stopped inside a sequence.
std::string DescribeUtf8Error(std::string_view bytes) {
  size_t pos = 0;
  DecodedCodePoint decoded{};
  while (pos < bytes.size()) {
    decoded = DecodeUtf8(bytes, pos);
    if (!decoded.valid) break;
    pos += decoded.length;
  }
  std::string text;
  const auto lead = static_cast<uint8_t>(bytes[pos]);
  if (lead >= 0xC2 && lead <= 0xF4 && pos + decoded.length == bytes.size()) {
    text = "incomplete utf-8 byte sequence from index ";
  } else {
    text = "invalid utf-8 sequence of ";
    AppendDecimal(decoded.length, &text);
    text += " bytes from index ";
  }
  AppendDecimal(pos, &text);
  return text;
}

}  // namespace

std::string fold_log(std::string_view text) {
  if (text.empty() || text.find(kPlaceholder) != std::string_view::npos || !IsValidUtf8(text)) {
    return std::string(text);
  }
  TemplateIndex index;
  std::vector<const std::string*> templates;  // in order of first use
  std::string records;
  records.reserve(text.size() / 2);
  std::string line_template;
  std::vector<std::string_view> variables;
  size_t lines = 0;
  for (size_t pos = 0; pos < text.size(); ++lines) {
    const size_t feed = text.find('\n', pos);
    const size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    line_template.clear();
    variables.clear();
    SplitLine(text.substr(pos, end - pos), &line_template, &variables);
    pos = end;

    auto found = index.find(std::string_view(line_template));
    if (found == index.end()) {
      found = index.emplace(line_template, static_cast<uint32_t>(templates.size())).first;
      templates.push_back(&found->first);
    }
    records.push_back('\n');
    AppendDecimal(found->second, &records);
    for (std::string_view variable : variables) {
      records.push_back(' ');
      records.append(variable);
    }
  }
  if (lines < 3 || templates.size() >= lines) return std::string(text);

  std::string out;
  out.reserve(kHeader.size() + records.size() + text.size() / 4);
  out.append(kHeader);
  out.append("\n[");
  for (size_t i = 0; i < templates.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::AppendQuoted(*templates[i], &out);
  }
  out.push_back(']');
  out.append(records);
  return out;
}

std::string unfold_log(std::string_view text, size_t max_output_bytes) {
  std::string out;
  if (TryUnfold(text, max_output_bytes, &out) != Unfolded::kDone) return std::string(text);
  return out;
}

bool round_trips(std::string_view original, std::string_view folded) {
  if (!IsValidUtf8(original) || !IsValidUtf8(folded)) return false;
  std::string out;
  switch (TryUnfold(folded, original.size(), &out)) {
    case Unfolded::kNotFolded:
      return folded == original;
    case Unfolded::kTooLarge:
      return false;  // would unfold to more bytes than the original has
    case Unfolded::kDone:
      return out == original;
  }
  return false;
}

bool starts_with_header(std::string_view bytes) {
  return bytes.size() > kHeader.size() && bytes.substr(0, kHeader.size()) == kHeader &&
         bytes[kHeader.size()] == '\n';
}

KestruneResult<std::string> decode_text(std::string_view bytes) {
  if (!IsValidUtf8(bytes)) {
    return KestruneError::InvalidInput("text is not valid UTF-8: " + DescribeUtf8Error(bytes));
  }
  return unfold_log(bytes);
}

}  // namespace kestrune::log_fold
