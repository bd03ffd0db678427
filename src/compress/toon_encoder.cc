/*
 * Turns a JSON value into indented TOON text, picking the most compact layout that each container
 * fits. Control starts at the root and recurses through fields, arrays and list items, and
 * everything is appended to one output string in document order. Object arrays, and objects whose
 * values are all objects, are first offered to DetectTable; if it finds no table they are written
 * as list items or as nested fields. A string that is not valid UTF-8 does not stop the walk: the
 * first error is remembered and returned at the end in place of the text.
 */
#include "compress/toon_encoder.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "compress/toon_table.h"

namespace kestrune::toon {
namespace {

bool IsPrimitive(const json::Value& value) { return !value.is_array() && !value.is_object(); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// /^[+-]?[0-9]+(?:\.[0-9]+)?(?:e[+-]?[0-9]+)?$/i: a string a decoder could
// take for a number (leading zeros included), so it must be quoted.
bool LooksNumeric(std::string_view s) {
  size_t i = 0;
  // Consumes a run of digits by advancing the shared index, and reports whether there was at least
  // one. The integer part, fraction and exponent all need one, so "1." and "1e" do not count as
  // numeric.
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Leftover characters mean the string is not a number: "12a" stops at index 2 of 3 and can stay
  // bare.
  return i == s.size();
}

// /^[A-Za-z_][A-Za-z0-9_.]*$/
bool IsBareKey(std::string_view key) {
  // An empty key fails here, so AppendKey writes it as "" in quotes.
  if (key.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(key[0])) return false;
  for (char c : key) {
    if (!alpha(c) && !IsDigit(c) && c != '.') return false;
  }
  return true;
}

void AppendQuotedString(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// The number as ECMAScript's Number::toString writes it: shortest digits,
// plain decimal for exponents in [-7, 21), "d.ddde+N" otherwise.
void AppendDouble(double number, std::string& out) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  if (number == 0) {
    out.push_back('0');  // also -0
    return;
  }
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double, at
  // most 24 characters, so the buffer cannot overflow. 1234.5 becomes "1.2345e+03", which the code
  // below splits into digits "12345" and exponent 3.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  if (text[0] == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  bool negative_exp = exp_text[0] == '-';
  // from_chars does not accept a leading plus, so the sign is taken off first and applied
  // afterwards.
  if (exp_text[0] == '+' || exp_text[0] == '-') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (negative_exp) exponent = -exponent;

  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // value = 0.digits * 10^n
  // Whole numbers: zeros fill the gap between the k digits and the n integer places. 1e20 has k =
  // 1 and n = 21, giving a 1 and 20 zeros; 3.0 comes out as plain 3.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: for 1234.5, n is 4 and k is 5, so "1234", a point and "5"
    // are written.
    out.append(digits, 0, static_cast<size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions: 0.00001234 has digits "1234" and n = -4, so four zeros follow the point.
    // 1e-7 has n = -6 and takes the exponent form below instead.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(n - 1 >= 0 ? '+' : '-');
    out += std::to_string(n - 1 >= 0 ? n - 1 : 1 - n);
  }
}

// Holds the state of one encoding run. Run moves the output away, so an instance serves a single
// call.
class Encoder {
 public:
  explicit Encoder(const EncodeOptions& options) : options_(options) {}

  Result<std::string, EncodeError> Run(const json::Value& root) {
    EncodeRoot(root);
    // Output written after a bad string may be incomplete, because that string was skipped;
    // checking the error first keeps such text from being returned.
    if (!error_.empty()) return EncodeError{error_};
    return std::move(out_);
  }

 private:
  void StartLine(size_t depth) {
    // The newline goes before each line except the first, so the text never ends with a line
    // break.
    if (!first_line_) out_.push_back('\n');
    first_line_ = false;
    out_.append(depth * options_.indent, ' ');
  }

  // A field line at `depth`, or the hyphen line of the list item one level
  // up when the field is a list-item object's first field.
  void StartFieldLine(size_t depth, bool on_hyphen) {
    if (on_hyphen) {
      // The field's own depth is one more than its item's. With an indent of 2, an item at depth 1
      // puts "- " after two spaces, and its later fields start after four, in line with the first.
      StartLine(depth - 1);
      out_ += "- ";
    } else {
      StartLine(depth);
    }
  }

  bool CheckUtf8(std::string_view s) {
    if (IsValidUtf8(s)) return true;
    if (error_.empty()) error_ = "string is not valid UTF-8";
    return false;
  }

  void AppendKey(std::string_view key) {
    if (!CheckUtf8(key)) return;
    if (IsBareKey(key)) {
      out_ += key;
    } else {
      AppendQuotedString(key, out_);
    }
  }

  // Decides whether a bare string could be taken for something else: a literal, a number, a list
  // hyphen or part of a header. The root flag adds a test for a leading byte order mark, since
  // only a root string puts its own first bytes at the very start of the text.
  bool NeedsQuotes(std::string_view s, bool root) const {
    if (s.empty()) return true;
    if (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t') return true;
    if (s == "true" || s == "false" || s == "null") return true;
    if (LooksNumeric(s)) return true;
    if (s.front() == '-' || s.front() == '#') return true;
    if (root && s.substr(0, 3) == "\xEF\xBB\xBF") return true;
    for (char c : s) {
      switch (c) {
        case ':': case '"': case '\\': case '[': case ']': case '{': case '}':
          return true;
        default:
          // Only the delimiter in use forces quotes, so with '|' a string containing a comma can
          // stay bare.
          if (static_cast<unsigned char>(c) < 0x20 || c == options_.delimiter) return true;
      }
    }
    return false;
  }

  void AppendPrimitive(const json::Value& value, bool root = false) {
    switch (value.type()) {
      case json::Type::kNull: out_ += "null"; break;
      case json::Type::kBool: out_ += value.as_bool() ? "true" : "false"; break;
      case json::Type::kUnsigned: out_ += std::to_string(value.as_unsigned()); break;
      case json::Type::kSigned: out_ += std::to_string(value.as_signed()); break;
      case json::Type::kFloat: AppendDouble(value.as_float(), out_); break;
      case json::Type::kString: {
        const std::string& s = value.as_string();
        if (!CheckUtf8(s)) return;
        if (NeedsQuotes(s, root)) {
          AppendQuotedString(s, out_);
        } else {
          out_ += s;
        }
        break;
      }
      default: break;
    }
  }

  // Comma is the implied delimiter and is left out of the header. Three elements give [3], or [3|]
  // with a pipe; a keyed table of three rows gives [3:].
  void AppendBracket(size_t length, bool keyed) {
    out_.push_back('[');
    out_ += std::to_string(length);
    if (keyed) out_.push_back(':');
    if (options_.delimiter != ',') out_.push_back(options_.delimiter);
    out_.push_back(']');
  }

  void AppendFields(const std::vector<Field>& fields) {
    out_.push_back('{');
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out_.push_back(options_.delimiter);
      AppendKey(fields[i].name);
      // Nested objects appear only in the header, as in {id,pos{x,y}}; the cells of a row stay
      // flat.
      if (!fields[i].children.empty()) AppendFields(fields[i].children);
    }
    out_.push_back('}');
  }

  void AppendCells(const Table& table, size_t row) {
    for (size_t c = 0; c < table.leaves.size(); ++c) {
      // Leaves are indexed by column, then row. Cells carry no names, so the columns must be in
      // the order in which AppendFields lists the leaf names.
      if (c > 0) out_.push_back(options_.delimiter);
      AppendPrimitive(*table.leaves[c][row]);
    }
  }

  static bool AllPrimitive(const json::Array& array) {
    for (const json::Value& element : array) {
      if (!IsPrimitive(element)) return false;
    }
    return true;
  }

  static std::optional<Table> ArrayTable(const json::Array& array) {
    std::vector<const json::Object*> rows;
    rows.reserve(array.size());
    for (const json::Value& element : array) {
      if (!element.is_object()) return std::nullopt;
      // Rows keep the array's order, so row r of the table is element r when EncodeArray writes
      // it. The pointers borrow from the input tree.
      rows.push_back(&element.as_object());
    }
    return DetectTable(rows);
  }

  static std::optional<Table> KeyedTable(const json::Object& object) {
    // Objects with fewer than two members are never keyed tables; this also sends the empty object
    // to EncodeFields, which writes nothing for it.
    if (object.size() < 2) return std::nullopt;
    std::vector<const json::Object*> rows;
    rows.reserve(object.size());
    for (const json::Member& member : object) {
      if (!member.value.is_object()) return std::nullopt;
      rows.push_back(&member.value.as_object());
    }
    return DetectTable(rows);
  }

  // Writes the header of a non-empty array (after its key, if any) and its
  // content one level below `depth`.
  void EncodeArray(const json::Array& array, size_t depth, bool tabular_allowed) {
    // True for an empty array as well, which would leave "[0]: " with a trailing space, so callers
    // deal with empty arrays before coming here.
    if (AllPrimitive(array)) {
      AppendBracket(array.size(), false);
      out_ += ": ";
      for (size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out_.push_back(options_.delimiter);
        AppendPrimitive(array[i]);
      }
      return;
    }
    if (tabular_allowed) {
      if (std::optional<Table> table = ArrayTable(array)) {
        AppendBracket(array.size(), false);
        AppendFields(table->fields);
        out_.push_back(':');
        for (size_t r = 0; r < array.size(); ++r) {
          StartLine(depth + 1);
          AppendCells(*table, r);
        }
        return;
      }
    }
    AppendBracket(array.size(), false);
    out_.push_back(':');
    for (const json::Value& element : array) EncodeListItem(element, depth + 1);
  }

  void EncodeKeyedTable(const json::Object& object, const Table& table, size_t depth) {
    AppendBracket(object.size(), true);
    AppendFields(table.fields);
    out_.push_back(':');
    for (size_t r = 0; r < object.size(); ++r) {
      StartLine(depth + 1);
      AppendKey(object[r].key);
      // The member's key leads the row and is set off by a colon, not the delimiter, so it is not
      // counted among the header's fields.
      out_ += ": ";
      AppendCells(table, r);
    }
  }

  void EncodeField(std::string_view key, const json::Value& value, size_t depth, bool on_hyphen) {
    StartFieldLine(depth, on_hyphen);
    AppendKey(key);
    if (IsPrimitive(value)) {
      out_ += ": ";
      AppendPrimitive(value);
    } else if (value.is_array()) {
      if (value.as_array().empty()) {
        out_ += ": []";
      } else {
        EncodeArray(value.as_array(), depth, true);
      }
    } else if (std::optional<Table> table = KeyedTable(value.as_object())) {
      EncodeKeyedTable(value.as_object(), *table, depth);
    } else {
      // An empty object ends up here too and leaves just "key:" with no lines below it.
      out_.push_back(':');
      EncodeFields(value.as_object(), depth + 1);
    }
  }

  void EncodeFields(const json::Object& object, size_t depth) {
    for (const json::Member& member : object) EncodeField(member.key, member.value, depth, false);
  }

  void EncodeListItem(const json::Value& value, size_t depth) {
    if (value.is_object()) {
      const json::Object& object = value.as_object();
      if (object.empty()) {
        StartLine(depth);
        // A lone hyphen, without the space that other items have, stands for an empty object.
        out_.push_back('-');
        return;
      }
      // The first field shares the hyphen's line but is encoded at the same depth as its siblings,
      // so anything nested in it is indented as it would be under any other field.
      EncodeField(object[0].key, object[0].value, depth + 1, true);
      for (size_t i = 1; i < object.size(); ++i) {
        EncodeField(object[i].key, object[i].value, depth + 1, false);
      }
      return;
    }
    StartLine(depth);
    out_ += "- ";
    if (IsPrimitive(value)) {
      AppendPrimitive(value);
    } else if (value.as_array().empty()) {
      // An empty array inside a list is written as a header with length zero, "[0]:" with commas,
      // unlike the "[]" used for a field or the root.
      AppendBracket(0, false);
      out_.push_back(':');
    } else {
      // A keyless table header is only valid at the root.
      EncodeArray(value.as_array(), depth, false);
    }
  }

  void EncodeRoot(const json::Value& root) {
    if (IsPrimitive(root)) {
      // The only call with the root flag set, as this string begins the document.
      AppendPrimitive(root, true);
    } else if (root.is_array()) {
      if (root.as_array().empty()) {
        out_ += "[]";
      } else {
        StartLine(0);
        EncodeArray(root.as_array(), 0, true);
      }
    } else if (std::optional<Table> table = KeyedTable(root.as_object())) {
      StartLine(0);
      EncodeKeyedTable(root.as_object(), *table, 0);
    } else {
      // An empty root object yields empty text, because there are no fields to write.
      EncodeFields(root.as_object(), 0);
    }
  }

  // A reference, not a copy, so the options must outlive the encoder. Encode meets this by using a
  // temporary that is gone before it returns.
  const EncodeOptions& options_;
  std::string out_;
  bool first_line_ = true;
  std::string error_;
};

}  // namespace

Result<std::string, EncodeError> Encode(const json::Value& value, const EncodeOptions& options) {
  return Encoder(options).Run(value);
}

}  // namespace kestrune::toon
