#include "transforms/log_fold.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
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

// End of the variable starting at `p` (REQUIRES: *p is a digit). The
// hexadecimal form wins when "0x" is followed by at least one hex digit;
// otherwise the digit run stands, so "0xg" yields "0".
const char* VariableEnd(const char* p, const char* end) {
  if (*p == '0' && end - p > 2 && p[1] == 'x' && IsHexDigit(p[2])) {
    p += 3;
    while (p < end && IsHexDigit(*p)) ++p;
    return p;
  }
  ++p;
  while (p < end && IsDigit(*p)) ++p;
  return p;
}

struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using TemplateIndex = std::unordered_map<std::string, size_t, TransparentHash, std::equal_to<>>;

// The first ASCII digit in [p, end), or `end`. Logs are mostly digits
// and short words, so a byte loop mispredicts at every number; eight bytes
// at a time, with the position taken from the mask, is about twice as fast.
const char* NextDigit(const char* p, const char* end) {
  constexpr uint64_t kOnes = ~uint64_t{0} / 255;
  constexpr uint64_t kLow7 = kOnes * 127;
  constexpr uint64_t kHigh = kOnes * 128;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // Bit 7 of each byte strictly between '/' and ':' (no carries cross
    // bytes: each is masked to 7 bits first; bytes >= 0x80 are excluded).
    const uint64_t low = word & kLow7;
    const uint64_t digits =
        (kOnes * (127 + ':') - low) & ~word & (low + kOnes * (127 - '/')) & kHigh;
    if (digits != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return p + std::countr_zero(digits) / 8;
      } else {
        break;
      }
    }
    p += 8;
  }
  while (p < end && !IsDigit(*p)) ++p;
  return p;
}

// Appends `line`'s template to `out` and its variables, each after a
// space, to `variables`.
void SplitLine(std::string_view line, std::string* out, std::string* variables) {
  const char* copied = line.data();  // first byte not yet in `out`
  const char* const end = line.data() + line.size();
  for (const char* p = copied;;) {
    p = NextDigit(p, end);
    if (p == end) break;
    const char* const variable_end = VariableEnd(p, end);
    out->append(copied, static_cast<size_t>(p - copied));
    out->push_back(kPlaceholder);
    variables->push_back(' ');
    variables->append(p, static_cast<size_t>(variable_end - p));
    p = copied = variable_end;
  }
  out->append(copied, static_cast<size_t>(end - copied));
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

// Appends the original lines of `records` (the text after the templates
// line) to `out`, stopping before `out` would pass `max_output_bytes`; with
// a null `out` it only checks the records.
//
// Each record, up to a line feed or the end: an index of decimal digits
// with an optional leading "+", below the number of templates (64-bit
// overflow is rejected before it happens); then, for each placeholder of
// the template, a space and a field (any bytes but space and line feed).
// A line feed at the very end leaves an empty, hence malformed, record.
Unfolded UnfoldRecords(std::string_view records, const Templates& templates,
                       size_t max_output_bytes, std::string* out) {
  const char* p = records.data();
  const char* const end = p + records.size();
  const auto append = [&](const char* from, size_t size) {
    if (out == nullptr) return true;
    if (size > max_output_bytes - out->size()) return false;
    out->append(from, size);
    return true;
  };
  while (true) {
    if (p < end && *p == '+') ++p;
    const char* const digits = p;
    uint64_t index = 0;
    for (; p < end && IsDigit(*p); ++p) {
      const auto digit = static_cast<uint64_t>(*p - '0');
      if (index > (UINT64_MAX - digit) / 10) return Unfolded::kNotFolded;
      index = index * 10 + digit;
    }
    if (p == digits || index >= templates.size()) return Unfolded::kNotFolded;
    if (p < end && *p != ' ' && *p != '\n') return Unfolded::kNotFolded;

    const size_t last = templates.first[index + 1] - 1;
    for (size_t piece = templates.first[index];; ++piece) {
      const std::string_view bytes = templates.pieces[piece];
      if (!append(bytes.data(), bytes.size())) return Unfolded::kTooLarge;
      if (piece == last) break;
      if (p == end || *p != ' ') return Unfolded::kNotFolded;  // too few fields
      const char* const field = ++p;
      while (p < end && *p != ' ' && *p != '\n') ++p;
      if (!append(field, static_cast<size_t>(p - field))) return Unfolded::kTooLarge;
    }
    if (p == end) return Unfolded::kDone;
    if (*p == ' ') return Unfolded::kNotFolded;  // too many fields
    ++p;  // the line feed
  }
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
  if (out != nullptr) out->reserve(std::min(text.size() * 2, max_output_bytes));
  return UnfoldRecords(rest.substr(templates_end + 1), templates, max_output_bytes, out);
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
  std::string variables;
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
      found = index.emplace(line_template, templates.size()).first;
      templates.push_back(&found->first);
    }
    records.push_back('\n');
    AppendDecimal(found->second, &records);
    records.append(variables);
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
      // More bytes than the original has, unless a later record is
      // malformed and the text stands for itself.
      return TryUnfold(folded, SIZE_MAX, nullptr) == Unfolded::kNotFolded && folded == original;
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
