/*
 * Decodes TOON, an indentation-based text form of JSON data, into a json::Value. PrepareLines
 * drops blank and comment lines and turns the rest into Line records; ParseRoot then descends
 * recursively, with the methods consuming lines through the shared cursor pos_ and ending a scope
 * at the first shallower line. A method returns false on failure, and Fail keeps the first message
 * for Run to return. Both nesting and the bytes spent on repeated field names are limited. Decode
 * makes a new Decoder for each text.
 */
#include "compress/toon_decoder.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "transforms/expansion_limit.h"

namespace kestrune::toon {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t kMaxNesting = 128;  // same bound as the JSON reader

// `content` points into the text given to Run, which must outlive the parse. `depth` counts
// indentation steps and not spaces: four spaces at an indent of 2 give depth 2.
struct Line {
  size_t depth = 0;
  std::string_view content;  // after the indentation
  size_t number = 0;         // 1-based, in the original text
  // Keeps the trace of a dropped blank line, which is harmless between fields but an error inside
  // an array.
  bool blank_before = false;
};

// A header's field list entry; children make it a nested field group.
struct HeaderField {
  std::string name;
  std::vector<HeaderField> children;
};

// What one array header declares. The header [2|]{id|pos{x|y}}: gives length 2, delimiter '|', two
// fields and a leaf_count of 3, because only fields without children take a cell (id, x and y).
// Once length_overflow is set, `length` no longer holds the declared number.
struct Header {
  std::optional<std::string> key;
  uint64_t length = 0;
  bool length_overflow = false;  // longer than any array we can hold
  bool keyed = false;
  char delimiter = ',';
  bool has_fields = false;
  std::vector<HeaderField> fields;
  size_t leaf_count = 0;
  std::string_view rest;  // after the colon, spaces trimmed
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Position of the first byte at or after `from`, outside a quoted span, for
// which `stop` holds; npos when there is none.
template <typename Stop>
size_t FindUnquotedIf(std::string_view s, size_t from, Stop stop) {
  // The scan starts unquoted, so `from` must itself lie outside a quoted span. In "a,b",c with its
  // quotes, a search for the comma from 0 passes over the one at 2 and returns 5.
  bool quoted = false;
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '\\') {
        // Steps over the escaped byte, so that an escaped quote does not end the span.
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (stop(c)) {
      return i;
    }
  }
  return npos;
}

// Position of the first `target` outside a quoted span at or after `from`.
size_t FindUnquoted(std::string_view s, char target, size_t from = 0) {
  return FindUnquotedIf(s, from, [target](char c) { return c == target; });
}

// Splits on unquoted `delimiter`, keeping empty tokens, trimming spaces.
std::vector<std::string_view> SplitDelimited(std::string_view s, char delimiter) {
  // There is always at least one token: an empty text gives one empty token, and a,,b gives three
  // with the middle one empty.
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (true) {
    size_t at = FindUnquoted(s, delimiter, start);
    if (at == npos) {
      tokens.push_back(TrimSpaces(s.substr(start)));
      return tokens;
    }
    tokens.push_back(TrimSpaces(s.substr(start, at - start)));
    start = at + 1;
  }
}

// /^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$/; `integral` is
// set when there is neither a fraction nor an exponent.
bool IsJsonNumber(std::string_view s, bool& integral) {
  // Leading zeros are refused: 05 stops after its zero with a byte left over, so it is no number
  // and the caller keeps it as a string. `integral` has a meaning only when the result is true.
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && IsDigit(s[i])) ++i;
  } else {
    return false;
  }
  integral = true;
  if (i < s.size() && s[i] == '.') {
    integral = false;
    ++i;
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    integral = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Members with duplicate detection that stays linear for wide objects.
class ObjectBuilder {
 public:
  // A duplicate returns false and leaves the members as they were; callers turn that into an
  // error.
  bool Add(std::string key, json::Value value) {
    // While fewer than 16 members exist, a plain scan looks for duplicates. The 17th Add first
    // copies the 16 existing keys into the set, and from then on the set alone decides.
    if (members_.size() < kLinearLimit) {
      for (const json::Member& member : members_) {
        if (member.key == key) return false;
      }
    } else {
      if (keys_.empty()) {
        for (const json::Member& member : members_) keys_.insert(member.key);
      }
      if (!keys_.insert(key).second) return false;
    }
    members_.push_back({std::move(key), std::move(value)});
    return true;
  }

  json::Value Take() { return json::Value(std::move(members_)); }

 private:
  static constexpr size_t kLinearLimit = 16;
  json::Object members_;
  std::unordered_set<std::string> keys_;
};

// Good for one Run only, because the lines, the cursor, the counters and the error are not reset.
class Decoder {
 public:
  // An indent of 0 is raised to 1, since PrepareLines divides by it.
  explicit Decoder(const DecodeOptions& options) : indent_(options.indent == 0 ? 1 : options.indent) {}

  Result<json::Value, DecodeError> Run(std::string_view text) {
    copied_name_limit_ = ExpansionLimit(text.size());
    json::Value root;
    if (!PrepareLines(text) || !ParseRoot(root)) return DecodeError{std::move(error_)};
    return root;
  }

 private:
  bool Fail(size_t line, std::string message) {
    if (error_.empty()) {
      error_ = line > 0 ? "line " + std::to_string(line) + ": " + message : std::move(message);
    }
    return false;
  }
  bool Fail(std::string message) { return Fail(line_number_, std::move(message)); }

  // The line at pos_, which errors from here on are reported against.
  const Line& Peek() {
    // The caller must know that pos_ is in range. The returned reference stays usable after pos_
    // moves on, because lines_ no longer changes once it is prepared.
    line_number_ = lines_[pos_].number;
    return lines_[pos_];
  }

  bool PrepareLines(std::string_view text) {
    if (!IsValidUtf8(text)) return Fail(0, "input is not valid UTF-8");
    // A leading byte order mark is cut off, or it would be read as part of the first key.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool blank_pending = false;
    size_t number = 0;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      ++number;
      // With trailing spaces gone, an item of a hyphen and a space arrives as a lone hyphen, and a
      // line of nothing but spaces counts as blank.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      size_t spaces = line.find_first_not_of(' ');
      // A comment neither counts as a blank line nor clears one seen before it. Its number is used
      // up all the same, so later errors still name the right line.
      if (spaces != npos && line[spaces] == '#') continue;  // comment line
      if (line.empty()) {
        blank_pending = true;
        continue;
      }
      size_t indentation = line.find_first_not_of(" \t");
      if (indentation == npos) indentation = line.size();
      // Only spaces may indent. A line that holds nothing but tabs fails here too, so no stored
      // line has empty content.
      if (line.substr(0, indentation).find('\t') != npos) {
        return Fail(number, "tab in indentation");
      }
      if (indentation % indent_ != 0) {
        return Fail(number, "indentation is not a multiple of " + std::to_string(indent_));
      }
      lines_.push_back({indentation / indent_, line.substr(indentation), number, blank_pending});
      blank_pending = false;
      if (end == text.size()) break;
    }
    // blank_prefix_[i] counts the lines before index i that follow a blank one. Any range can then
    // be tested with one subtraction, where nested arrays would otherwise scan the same lines
    // again at each level.
    blank_prefix_.resize(lines_.size() + 1);
    for (size_t i = 0; i < lines_.size(); ++i) {
      blank_prefix_[i + 1] = blank_prefix_[i] + (lines_[i].blank_before ? 1 : 0);
    }
    return true;
  }

  // A blank line between the first and last line of an array or keyed
  // scope breaks it.
  bool CheckNoBlankLines(size_t first, size_t end) {
    // The first line is exempt, because a blank before it lies outside the scope. For first 4 and
    // end 7, only the lines at 5 and 6 are tested.
    if (end <= first + 1) return true;
    if (blank_prefix_[end] - blank_prefix_[first + 1] == 0) return true;
    // Runs only once a blank is known to be in the range, to find the line that the message names.
    for (size_t i = first + 1; i < end; ++i) {
      if (lines_[i].blank_before) return Fail(lines_[i].number, "blank line inside an array");
    }
    return true;
  }

  // Holds one nesting level for as long as the scope lasts, so early returns on errors give it
  // back too. TooDeep must be tested before a guard is made.
  struct NestingGuard {
    explicit NestingGuard(size_t& nesting) : nesting(nesting) { ++nesting; }
    ~NestingGuard() { --nesting; }
    size_t& nesting;
  };
  bool TooDeep() const { return nesting_ >= kMaxNesting; }

  // Summed over all tables of a text, so many small tables use up the same allowance as one large
  // one.
  uint64_t copied_name_bytes_ = 0;
  uint64_t copied_name_limit_ = 0;

  // Reads the span whose opening quote is at `pos` and sets `end` just past the closing quote.
  // What may follow is left to the caller: ParseHeader wants a bracket there, ParseQuotedToken the
  // end of the token.
  bool ParseQuoted(std::string_view s, size_t pos, std::string& out, size_t& end) {
    out.clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        end = i + 1;
        return true;
      }
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (++i >= s.size()) break;
      switch (s[i]) {
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // `i` stands on the u, so the fourth digit is at i + 4 and must lie inside the text.
          if (i + 4 >= s.size()) return Fail("short \\u escape");
          uint32_t code = 0;
          for (size_t k = 1; k <= 4; ++k) {
            int digit = HexValue(s[i + k]);
            if (digit < 0) return Fail("short \\u escape");
            code = code * 16 + static_cast<uint32_t>(digit);
          }
          // Surrogate pairs are not joined, so a character beyond U+FFFF has to stand in the text
          // directly.
          if (code >= 0xD800 && code <= 0xDFFF) return Fail("surrogate escape");
          AppendUtf8(static_cast<char32_t>(code), &out);
          i += 4;
          break;
        }
        default:
          return Fail("invalid escape");
      }
    }
    return Fail("unterminated string");
  }

  // A whole quoted token: nothing may follow the closing quote.
  bool ParseQuotedToken(std::string_view token, std::string& out) {
    size_t end = 0;
    if (!ParseQuoted(token, 0, out, end)) return false;
    if (end != token.size()) return Fail("characters after a closing quote");
    return true;
  }

  bool ParseKey(std::string_view token, std::string& key) {
    token = TrimSpaces(token);
    if (!token.empty() && token.front() == '"') return ParseQuotedToken(token, key);
    // An unquoted key is taken as it stands, with no escapes read and an empty one accepted.
    key.assign(token);
    return true;
  }

  bool ParseNumber(std::string_view token, bool integral, json::Value& out) {
    const char* first = token.data();
    const char* last = token.data() + token.size();
    // Integers keep all 64 bits, negative ones as int64_t and the rest as uint64_t. One that fits
    // neither, such as 18446744073709551616, falls through and becomes a double. A -0 is stored as
    // the unsigned 0.
    if (integral) {
      if (token.front() == '-') {
        int64_t value = 0;
        auto result = std::from_chars(first, last, value);
        if (result.ec == std::errc() && result.ptr == last) {
          out = value == 0 ? json::Value(uint64_t{0}) : json::Value(value);
          return true;
        }
      } else {
        uint64_t value = 0;
        auto result = std::from_chars(first, last, value);
        if (result.ec == std::errc() && result.ptr == last) {
          out = json::Value(value);
          return true;
        }
      }
    }
    double value = 0;
    auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
      // Tells overflow (an error) from underflow (a signed zero).
      std::string copy(token);
      value = std::strtod(copy.c_str(), nullptr);
    } else if (result.ec != std::errc() || result.ptr != last) {
      return Fail("invalid number");
    }
    // Too large for a double: kept as the string it was written as, so
    // nothing is lost and JSON output never needs a non-finite number.
    // Negative zero reads as zero.
    if (value == 0) value = 0.0;
    out = std::isfinite(value) ? json::Value(value) : json::Value(token);
    return true;
  }

  // Quotes are tested first, so a quoted "true" or "42" stays a string. Unquoted text that is
  // neither a literal nor a number is a string as well, the empty token included.
  bool ParsePrimitive(std::string_view token, json::Value& out) {
    token = TrimSpaces(token);
    if (!token.empty() && token.front() == '"') {
      std::string text;
      if (!ParseQuotedToken(token, text)) return false;
      out = json::Value(std::move(text));
      return true;
    }
    if (token == "true") {
      out = json::Value(true);
    } else if (token == "false") {
      out = json::Value(false);
    } else if (token == "null") {
      out = json::Value();
    } else if (bool integral = false; IsJsonNumber(token, integral)) {
      return ParseNumber(token, integral, out);
    } else {
      out = json::Value(token);
    }
    return true;
  }

  // Field list from `s[i] == '{'`; `i` ends after the closing brace.
  bool ParseFieldList(std::string_view s, size_t& i, char delimiter, std::vector<HeaderField>& fields,
                      size_t& leaves, size_t group_depth) {
    // Each group is a recursive call, so this bound limits the stack. It is counted apart from
    // nesting_, which belongs to the values.
    if (group_depth >= kMaxNesting) return Fail("field groups nested too deep");
    ++i;  // '{'
    std::unordered_set<std::string> names;
    while (true) {
      size_t start = i;
      // Stops at any of the three delimiters and not just the header's own, so {a|b} under a comma
      // header is rejected below instead of being read as one name.
      i = FindUnquotedIf(s, i, [](char c) {
        return c == ',' || c == '|' || c == '\t' || c == '{' || c == '}';
      });
      if (i == npos) return Fail("unterminated field list");
      std::string_view raw = s.substr(start, i - start);
      std::string_view token = TrimSpaces(raw);
      // Catches {} and a trailing delimiter as in {a,} too, so a parsed field list has at least
      // one leaf.
      if (token.empty()) return Fail("empty field name");
      HeaderField field;
      if (!ParseKey(token, field.name)) return false;
      // Names must differ only within one group; id and pos{id} may stand side by side.
      if (!names.insert(field.name).second) return Fail("duplicate field name");
      if (s[i] == '{') {
        if (raw.back() == ' ' || raw.back() == '\t') return Fail("space before a field group");
        if (!ParseFieldList(s, i, delimiter, field.children, leaves, group_depth + 1)) return false;
        while (i < s.size() && s[i] == ' ') ++i;
        if (i >= s.size()) return Fail("unterminated field list");
      } else {
        // Only a field without children takes a cell, so the total over all groups is the width
        // that a row must have.
        ++leaves;
      }
      fields.push_back(std::move(field));
      char c = s[i];
      if (c == '}') {
        ++i;
        return true;
      }
      if (c != delimiter) return Fail("unexpected character in field list");
      ++i;
    }
  }

  // Parses an array-header line; `bracket` is its first unquoted '['.
  bool ParseHeader(std::string_view s, size_t bracket, Header& header) {
    // The parts come in a fixed order: key, '[', length, an optional ':' for keyed, an optional
    // delimiter, ']', an optional field list, ':'. For example, tags[3|]: a|b|c gives the key
    // tags, length 3, delimiter '|' and the rest a|b|c.
    size_t i = 0;
    if (!s.empty() && s[0] == '"') {
      std::string key;
      size_t end = 0;
      if (!ParseQuoted(s, 0, key, end)) return false;
      if (end >= s.size() || s[end] != '[') return Fail("expected '[' after a quoted key");
      header.key = std::move(key);
      i = end;
    } else {
      if (bracket > 0) {
        std::string_view key = s.substr(0, bracket);
        if (key.back() == ' ' || key.back() == '\t') return Fail("space before '['");
        header.key = std::string(key);
      }
      i = bracket;
    }
    ++i;  // '['
    // A zero must stand alone: in [03] the 3 is left over and fails the test for ']'.
    if (i < s.size() && s[i] == '0') {
      ++i;
    } else if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
      for (; i < s.size() && IsDigit(s[i]); ++i) {
        uint64_t digit = static_cast<uint64_t>(s[i] - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap to a small and
        // plausible length. The remaining digits are still consumed, so the rest of the header can
        // be parsed.
        if (header.length > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
          header.length_overflow = true;
        } else {
          header.length = header.length * 10 + digit;
        }
      }
    } else {
      return Fail("invalid array length");
    }
    if (i < s.size() && s[i] == ':') {
      header.keyed = true;
      ++i;
    }
    if (i < s.size() && (s[i] == '\t' || s[i] == '|')) header.delimiter = s[i++];
    if (i >= s.size() || s[i] != ']') return Fail("invalid array header");
    ++i;
    if (i < s.size() && s[i] == '{') {
      header.has_fields = true;
      if (!ParseFieldList(s, i, header.delimiter, header.fields, header.leaf_count, 0)) return false;
    }
    if (i >= s.size() || s[i] != ':') return Fail("expected ':' after the array header");
    header.rest = TrimSpaces(s.substr(i + 1));
    if (header.keyed && !header.has_fields) return Fail("keyed header without a field list");
    if (header.has_fields && !header.rest.empty()) return Fail("content after a table header");
    return true;
  }

  // The declared length is only compared with what was read and never used to reserve memory, so a
  // huge number in a short text costs nothing.
  bool CountMatches(const Header& header, size_t count) {
    if (header.length_overflow || header.length != count) {
      return Fail("declared length does not match the content");
    }
    return true;
  }

  // Builds one row object, with nested groups taking their cells through the shared index `next`.
  // The fields id,pos{x,y} and the cells 7,1,2 give id 7 and a pos with x 1 and y 2. The number of
  // cells must equal the leaf count, which ParseRowCells checks first, because `next` is not
  // tested here.
  bool BuildRow(const std::vector<HeaderField>& fields, const std::vector<std::string_view>& cells,
                size_t& next, json::Value& out) {
    if (TooDeep()) return Fail("nesting too deep");
    NestingGuard guard(nesting_);
    json::Object object;
    object.reserve(fields.size());
    for (const HeaderField& field : fields) {
      json::Value value;
      if (field.children.empty()) {
        if (!ParsePrimitive(cells[next++], value)) return false;
      } else if (!BuildRow(field.children, cells, next, value)) {
        return false;
      }
      // Every row repeats the header's field names; a short text of many
      // rows under long names must not demand gigabytes.
      copied_name_bytes_ += field.name.size();
      if (copied_name_bytes_ > copied_name_limit_) {
        return Fail("table rows expand past 64 MiB (or 256 times their text, at most 1 GiB)");
      }
      object.push_back({field.name, std::move(value)});
    }
    out = json::Value(std::move(object));
    return true;
  }

  bool ParseRowCells(std::string_view text, const Header& header, json::Value& out) {
    std::vector<std::string_view> cells;
    // Splitting an empty text would give one empty cell. Here it gives none, so a keyed entry with
    // nothing after its colon fails the width test.
    if (!text.empty()) cells = SplitDelimited(text, header.delimiter);
    if (cells.size() != header.leaf_count) return Fail("row width does not match the header");
    size_t next = 0;
    return BuildRow(header.fields, cells, next, out);
  }

  // Rows at `depth` until a line that is not a row.
  bool ParseTableRows(const Header& header, size_t depth, json::Value& out) {
    json::Array rows;
    size_t first = pos_;
    while (pos_ < lines_.size() && lines_[pos_].depth >= depth) {
      const Line& line = Peek();
      if (line.depth > depth) return Fail("unexpected indentation");
      size_t colon = FindUnquoted(line.content, ':');
      size_t delimiter = FindUnquoted(line.content, header.delimiter);
      // A line is a row unless an unquoted colon comes before the first delimiter: 1,a:b is a row
      // and next: 1,2 is not. A table with one column has no delimiters, so a colon in its values
      // must be quoted.
      bool row = colon == npos || (delimiter != npos && delimiter < colon);
      if (!row) break;
      json::Value value;
      if (!ParseRowCells(line.content, header, value)) return false;
      rows.push_back(std::move(value));
      ++pos_;
    }
    if (!CheckNoBlankLines(first, pos_) || !CountMatches(header, rows.size())) return false;
    out = json::Value(std::move(rows));
    return true;
  }

  bool ParseKeyedEntries(const Header& header, size_t depth, json::Value& out) {
    ObjectBuilder object;
    size_t first = pos_;
    size_t count = 0;
    while (pos_ < lines_.size() && lines_[pos_].depth >= depth) {
      const Line& line = Peek();
      if (line.depth > depth) return Fail("unexpected indentation");
      // The first unquoted colon ends the key, so colons in the cells do no harm. Unlike a table,
      // each line at this depth has to be an entry; none may end the scope by its form.
      size_t colon = FindUnquoted(line.content, ':');
      if (colon == npos) return Fail("entry row without ':'");
      std::string key;
      if (!ParseKey(line.content.substr(0, colon), key)) return false;
      json::Value value;
      if (!ParseRowCells(TrimSpaces(line.content.substr(colon + 1)), header, value)) return false;
      if (!object.Add(std::move(key), std::move(value))) return Fail("duplicate key");
      ++count;
      ++pos_;
    }
    if (!CheckNoBlankLines(first, pos_) || !CountMatches(header, count)) return false;
    out = object.Take();
    return true;
  }

  static bool IsListItem(std::string_view content) {
    return content == "-" || content.substr(0, 2) == "- ";
  }

  bool ParseListItems(const Header& header, size_t depth, json::Value& out) {
    json::Array items;
    size_t first = pos_;
    while (pos_ < lines_.size() && lines_[pos_].depth >= depth) {
      const Line& line = Peek();
      if (line.depth > depth) return Fail("unexpected indentation");
      // A line that is no item ends the array. If the count fits, it stays at pos_ for the caller,
      // which rejects it as too deep or as content after the root.
      if (!IsListItem(line.content)) break;
      json::Value item;
      // ParseListItem moves pos_ past the item and all lines nested in it, so there is no step
      // forward here.
      if (!ParseListItem(depth, item)) return false;
      items.push_back(std::move(item));
    }
    if (!CheckNoBlankLines(first, pos_) || !CountMatches(header, items.size())) return false;
    out = json::Value(std::move(items));
    return true;
  }

  // The value of a header whose line stands at `depth`; its content lies
  // one level deeper.
  bool ParseHeaderValue(const Header& header, size_t depth, json::Value& out) {
    if (TooDeep()) return Fail("nesting too deep");
    NestingGuard guard(nesting_);
    // Tested first, because a keyed header has a field list too and would otherwise be read as a
    // table.
    if (header.keyed) return ParseKeyedEntries(header, depth + 1, out);
    if (header.has_fields) return ParseTableRows(header, depth + 1, out);
    // With nothing after the colon the items stand on the lines below. This is also how [0]:
    // becomes an empty array, as no items match a length of 0.
    if (header.rest.empty()) return ParseListItems(header, depth + 1, out);
    json::Array values;
    for (std::string_view token : SplitDelimited(header.rest, header.delimiter)) {
      json::Value value;
      if (!ParsePrimitive(token, value)) return false;
      values.push_back(std::move(value));
    }
    if (!CountMatches(header, values.size())) return false;
    out = json::Value(std::move(values));
    return true;
  }

  // An object whose fields start on the line after the current one, at
  // `depth`; no such line makes it empty.
  bool ParseNestedObject(size_t depth, json::Value& out) {
    if (TooDeep()) return Fail("nesting too deep");
    NestingGuard guard(nesting_);
    ObjectBuilder object;
    if (pos_ < lines_.size() && Peek().depth > depth) return Fail("unexpected indentation");
    if (!ParseFields(depth, object)) return false;
    out = object.Take();
    return true;
  }

  // One field whose line (already consumed) has `content` and stands at
  // `depth` for scope purposes.
  bool ParseField(std::string_view content, size_t depth, ObjectBuilder& object) {
    size_t colon = FindUnquoted(content, ':');
    if (colon == npos) return Fail("expected 'key: value'");
    size_t bracket = FindUnquoted(content, '[');
    std::string key;
    json::Value value;
    // A bracket before the colon makes the line an array header, as in a[2]: 1,2. In a: [x the
    // bracket is part of the value.
    if (bracket != npos && bracket < colon) {
      Header header;
      if (!ParseHeader(content, bracket, header)) return false;
      if (!header.key) return Fail("array header without a key");
      key = std::move(*header.key);
      if (!ParseHeaderValue(header, depth, value)) return false;
    } else {
      if (!ParseKey(content.substr(0, colon), key)) return false;
      std::string_view rest = TrimSpaces(content.substr(colon + 1));
      // Nothing after the colon opens an object one level deeper. Without deeper lines it is an
      // empty object, not null or an empty string.
      if (rest.empty()) {
        if (!ParseNestedObject(depth + 1, value)) return false;
      } else if (rest == "[]") {
        value = json::Value(json::Array());
      } else if (!ParsePrimitive(rest, value)) {
        return false;
      }
    }
    if (!object.Add(std::move(key), std::move(value))) return Fail("duplicate key");
    return true;
  }

  bool ParseFields(size_t depth, ObjectBuilder& object) {
    while (pos_ < lines_.size() && lines_[pos_].depth >= depth) {
      const Line& line = Peek();
      if (line.depth > depth) return Fail("unexpected indentation");
      // Moved on before the field is parsed, so that a nested value starts reading at the line
      // below its key.
      ++pos_;
      if (!ParseField(line.content, depth, object)) return false;
    }
    return true;
  }

  // The list item on the current line, whose hyphen stands at `depth`.
  bool ParseListItem(size_t depth, json::Value& out) {
    const Line& line = Peek();
    ++pos_;
    // A lone hyphen is handled apart, because substr(2) throws on a view of one byte.
    std::string_view rest = line.content.size() > 1 ? TrimSpaces(line.content.substr(2)) : "";
    if (rest.empty()) {
      out = json::Value(json::Object());
      return true;
    }
    if (rest == "[]") {
      out = json::Value(json::Array());
      return true;
    }
    size_t colon = FindUnquoted(rest, ':');
    // Without a colon, a leading bracket is no header, and the item falls through to a plain
    // value.
    if (rest[0] == '[' && colon != npos) {
      Header header;
      if (!ParseHeader(rest, 0, header)) return false;
      if (header.has_fields) return Fail("keyless table header outside the root");
      return ParseHeaderValue(header, depth, out);
    }
    if (colon == npos) return ParsePrimitive(rest, out);
    if (TooDeep()) return Fail("nesting too deep");
    NestingGuard guard(nesting_);
    ObjectBuilder object;
    // The first field shares the hyphen's line but belongs one level deeper, with its siblings.
    // For "- a:" at depth 1, the siblings of a stand at depth 2 and the contents of a at depth 3.
    if (!ParseField(rest, depth + 1, object) || !ParseFields(depth + 1, object)) return false;
    out = object.Take();
    return true;
  }

  bool ParseRoot(json::Value& out) {
    // A text that is empty or holds only blanks and comments decodes to an empty object.
    if (lines_.empty()) {
      out = json::Value(json::Object());
      return true;
    }
    const Line& first = Peek();
    if (first.depth != 0) return Fail("unexpected indentation");
    std::string_view content = first.content;
    size_t colon = FindUnquoted(content, ':');
    if (content == "[]") {
      out = json::Value(json::Array());
      ++pos_;
    } else if (content[0] == '[' && colon != npos) {
      Header header;
      ++pos_;
      if (!ParseHeader(content, 0, header) || !ParseHeaderValue(header, 0, out)) return false;
    } else if (lines_.size() == 1 && colon == npos) {
      // A single line without a colon is a bare value such as 42. If more lines followed, the same
      // line would be read as a field and fail for its missing colon.
      ++pos_;
      return ParsePrimitive(content, out);
    } else {
      if (TooDeep()) return Fail("nesting too deep");
      NestingGuard guard(nesting_);
      ObjectBuilder object;
      if (!ParseFields(0, object)) return false;
      out = object.Take();
    }
    // The branches above can end before the last line, for instance when a field follows a root
    // array; leftovers are an error and are not dropped.
    if (pos_ < lines_.size()) return Fail(Peek().number, "content after the root value");
    return true;
  }

  size_t indent_;
  std::vector<Line> lines_;
  std::vector<size_t> blank_prefix_;
  // Index of the next unread line. It only moves forward, so no line is parsed twice.
  size_t pos_ = 0;
  size_t nesting_ = 0;
  size_t line_number_ = 0;
  std::string error_;
};

}  // namespace

Result<json::Value, DecodeError> Decode(std::string_view text, const DecodeOptions& options) {
  return Decoder(options).Run(text);
}

}  // namespace kestrune::toon
