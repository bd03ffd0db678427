#include "transforms/log_fold.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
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

// The distinct templates, numbered in order of first use. They are kept
// back to back in one buffer and found through an open-addressing table
// whose slots hold the hash beside the number, so a probe rarely leaves the
// table; on real logs this halves the cost of a node-based map.
class TemplateSet {
 public:
  // `capacity`: the bytes all templates may need, reserved at once so the
  // buffer is never copied.
  explicit TemplateSet(size_t capacity) { bytes_.reserve(capacity); }

  // The number of `key`, which is added when new.
  size_t Intern(std::string_view key) {
    const uint64_t hash = std::hash<std::string_view>{}(key);
    for (size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
      Slot& entry = slots_[slot];
      if (entry.number_plus_one == 0) {
        const size_t number = spans_.size();
        spans_.push_back({bytes_.size(), key.size()});
        bytes_.append(key);
        entry = {hash, number + 1};
        if (spans_.size() * 2 > slots_.size()) Grow();
        return number;
      }
      if (entry.hash == hash && Get(entry.number_plus_one - 1) == key) {
        return entry.number_plus_one - 1;
      }
    }
  }

  size_t size() const { return spans_.size(); }

  // The bytes of all templates together.
  size_t total_bytes() const { return bytes_.size(); }

  std::string_view Get(size_t number) const {
    return std::string_view(bytes_).substr(spans_[number].start, spans_[number].size);
  }

 private:
  struct Slot {
    uint64_t hash;
    size_t number_plus_one;  // 0 for a free slot
  };
  struct Span {
    size_t start;
    size_t size;
  };

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, 0});
    old.swap(slots_);
    for (const Slot& entry : old) {
      if (entry.number_plus_one == 0) continue;
      size_t slot = entry.hash & (slots_.size() - 1);
      while (slots_[slot].number_plus_one != 0) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = entry;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(1024, Slot{0, 0});  // a power of two
  std::vector<Span> spans_;
  std::string bytes_;
};

// Bit 7 of each byte of `word` that is an ASCII digit, that is strictly
// between '/' and ':'. No carry crosses bytes (each is masked to 7 bits
// first) and bytes >= 0x80 are excluded by ~word.
uint64_t DigitMask(uint64_t word) {
  constexpr uint64_t kOnes = ~uint64_t{0} / 255;
  const uint64_t low = word & (kOnes * 127);
  return (kOnes * (127 + ':') - low) & ~word & (low + kOnes * (127 - '/')) & (kOnes * 128);
}

// The number of bytes before the first one flagged in a nonzero mask.
size_t LeadingBytes(uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(mask)) / 8;
  }
}

struct SplitEnds {
  char* template_end;
  char* variables_end;
};

// Writes the template of `line` to `out_template` and its variables, each
// after a space, to `out_variables`. Logs are dense with short numbers, so
// a byte loop mispredicts at each one; this moves eight bytes at a time and
// takes positions from a digit mask (3.0 instead of 3.9 ms for 2 MiB of
// real logs).
// REQUIRES: room for line.size() + 8 bytes at `out_template` and
// 2 * line.size() + 8 at `out_variables`; whole words are stored and the
// bytes past the end are garbage.
SplitEnds SplitLine(std::string_view line, char* out_template, char* out_variables) {
  const char* p = line.data();
  const char* const end = p + line.size();
  char* t = out_template;
  char* v = out_variables;
  while (true) {
    // Copy up to the next digit.
    bool found = false;
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      std::memcpy(t, &word, 8);
      const uint64_t digits = DigitMask(word);
      if (digits != 0) {
        const size_t skip = LeadingBytes(digits);
        p += skip;
        t += skip;
        found = true;
        break;
      }
      p += 8;
      t += 8;
    }
    if (!found) {
      while (p < end && !IsDigit(*p)) *t++ = *p++;
      if (p == end) return {t, v};
    }
    const char* const variable_end = VariableEnd(p, end);
    const auto length = static_cast<size_t>(variable_end - p);
    *t++ = kPlaceholder;
    *v++ = ' ';
    if (length <= 8 && end - p >= 8) {
      std::memcpy(v, p, 8);
    } else {
      std::memcpy(v, p, length);
    }
    v += length;
    p = variable_end;
  }
}

void AppendDecimal(uint64_t n, std::string* out) {
  char buffer[20];
  char* start = buffer + sizeof buffer;
  do {
    *--start = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out->append(start, static_cast<size_t>(buffer + sizeof buffer - start));
}

// kTooLarge: well-formed folded text that would unfold past the limit.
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
  const std::string_view records = rest.substr(templates_end + 1);
  const Unfolded unfolded = UnfoldRecords(records, templates, max_output_bytes, out);
  // A malformed record after the limit was passed still makes the text
  // stand for itself.
  if (unfolded == Unfolded::kTooLarge &&
      UnfoldRecords(records, templates, SIZE_MAX, nullptr) == Unfolded::kNotFolded) {
    return Unfolded::kNotFolded;
  }
  return unfolded;
}

}  // namespace

std::string fold_log(std::string_view text) {
  if (text.empty() || text.size() > kDefaultMaxUnfoldedBytes ||
      text.find(kPlaceholder) != std::string_view::npos || !IsValidUtf8(text)) {
    return std::string(text);
  }
  TemplateSet templates(text.size());  // a template is never longer than its line
  std::string records;
  records.reserve(text.size());
  std::string line_template;  // scratch space for SplitLine, grown as needed
  std::string variables;
  size_t lines = 0;
  for (size_t pos = 0; pos < text.size(); ++lines) {
    const size_t feed = text.find('\n', pos);
    const size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (line_template.size() < line.size() + 8) line_template.resize(line.size() + 8);
    if (variables.size() < 2 * line.size() + 8) variables.resize(2 * line.size() + 8);
    const SplitEnds ends = SplitLine(line, line_template.data(), variables.data());
    const std::string_view key(line_template.data(),
                               static_cast<size_t>(ends.template_end - line_template.data()));

    records.push_back('\n');
    AppendDecimal(templates.Intern(key), &records);
    records.append(variables.data(), static_cast<size_t>(ends.variables_end - variables.data()));
  }
  if (lines < 3 || templates.size() >= lines) return std::string(text);

  std::string out;
  // Room for the worst case, an escape of six bytes for every template
  // byte, so the output is never copied; pages past the end stay untouched.
  out.reserve(kHeader.size() + 3 + 6 * templates.total_bytes() + 3 * templates.size() +
              records.size());
  out.append(kHeader);
  out.append("\n[");
  for (size_t i = 0; i < templates.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::AppendQuoted(templates.Get(i), &out);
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
      return false;  // more bytes than the original has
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
  std::string out;
  switch (TryUnfold(bytes, kDefaultMaxUnfoldedBytes, &out)) {
    case Unfolded::kNotFolded:
      return std::string(bytes);
    case Unfolded::kTooLarge:
      // Handing the folded text back would pass it off as the original.
      return KestruneError::InvalidInput("log fold records expand past 64 MiB");
    case Unfolded::kDone:
      return out;
  }
  return std::string(bytes);
}

}  // namespace kestrune::log_fold
