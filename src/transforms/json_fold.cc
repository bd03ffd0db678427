#include "transforms/json_fold.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "transforms/expansion_limit.h"

namespace kestrune::json_fold {
namespace {

// Above this many columns, name lookups go through a hash map so that wide
// objects do not make folding quadratic.
constexpr size_t kLinearLookupLimit = 16;

class ColumnIndex {
 public:
  explicit ColumnIndex(const json::Object& first) : first_(first) {
    if (first.size() > kLinearLookupLimit) {
      map_.reserve(first.size());
      for (size_t i = 0; i < first.size(); ++i) map_.emplace(first[i].key, i);
    }
  }

  // Column of `name`, or nullopt.
  std::optional<size_t> find(std::string_view name) const {
    if (first_.size() > kLinearLookupLimit) {
      auto it = map_.find(name);
      if (it == map_.end()) return std::nullopt;
      return it->second;
    }
    for (size_t i = 0; i < first_.size(); ++i) {
      if (first_[i].key == name) return i;
    }
    return std::nullopt;
  }

  // False when the first object repeats a name; such an object cannot lead
  // a frame without losing a value.
  bool unique() const {
    if (first_.size() > kLinearLookupLimit) return map_.size() == first_.size();
    for (size_t i = 0; i < first_.size(); ++i) {
      for (size_t j = i + 1; j < first_.size(); ++j) {
        if (first_[i].key == first_[j].key) return false;
      }
    }
    return true;
  }

 private:
  const json::Object& first_;
  std::unordered_map<std::string_view, size_t> map_;
};

// The rows of `elements` in the columns of the first one, or nullopt when
// the array is not eligible.
std::optional<json::Array> FoldRows(json::Array& elements) {
  if (elements.size() < 2 || !elements[0].is_object()) return std::nullopt;
  const json::Object& first = elements[0].as_object();
  if (first.empty()) return std::nullopt;
  if (elements[0].find(kColumnsKey) != nullptr || elements[0].find(kRowsKey) != nullptr) {
    return std::nullopt;
  }
  ColumnIndex columns(first);
  if (!columns.unique()) return std::nullopt;

  std::vector<size_t> slot(first.size());
  std::vector<bool> filled(first.size());
  for (const json::Value& element : elements) {
    if (!element.is_object() || element.as_object().size() != first.size()) return std::nullopt;
    std::fill(filled.begin(), filled.end(), false);
    for (const json::Member& member : element.as_object()) {
      auto column = columns.find(member.key);
      if (!column || filled[*column]) return std::nullopt;
      filled[*column] = true;
    }
  }

  json::Array rows;
  rows.reserve(elements.size());
  for (json::Value& element : elements) {
    json::Array row(first.size());
    for (json::Member& member : element.as_object()) {
      row[*columns.find(member.key)] = std::move(member.value);
    }
    rows.emplace_back(std::move(row));
  }
  return rows;
}

// Folds in place, bottom-up.
void FoldInPlace(json::Value& value) {
  if (value.is_object()) {
    for (json::Member& member : value.as_object()) FoldInPlace(member.value);
    return;
  }
  if (!value.is_array()) return;
  json::Array& elements = value.as_array();
  for (json::Value& element : elements) FoldInPlace(element);

  std::optional<json::Array> rows = FoldRows(elements);
  if (!rows) return;

  // FoldRows moved the values out but left the names in place.
  json::Array cols;
  cols.reserve(elements[0].as_object().size());
  for (json::Member& member : elements[0].as_object()) cols.emplace_back(std::move(member.key));
  json::Object frame;
  frame.push_back({std::string(kColumnsKey), json::Value(std::move(cols))});
  frame.push_back({std::string(kRowsKey), json::Value(std::move(*rows))});
  value = json::Value(std::move(frame));
}

// The column names when `object` is a well-formed fold frame.
const json::Array* FrameColumns(const json::Object& object) {
  if (object.size() != 2) return nullptr;
  const json::Value* cols = nullptr;
  const json::Value* rows = nullptr;
  for (const json::Member& member : object) {
    if (member.key == kColumnsKey) cols = &member.value;
    if (member.key == kRowsKey) rows = &member.value;
  }
  if (cols == nullptr || rows == nullptr || !cols->is_array() || !rows->is_array()) return nullptr;
  for (const json::Value& name : cols->as_array()) {
    if (!name.is_string()) return nullptr;
  }
  size_t width = cols->as_array().size();
  for (const json::Value& row : rows->as_array()) {
    if (!row.is_array() || row.as_array().size() != width) return nullptr;
  }
  return &cols->as_array();
}

json::Value UnfoldFrame(const json::Array& cols, const json::Array& rows) {
  // A repeated column name keeps its first position and takes the later
  // cell; the positions are worked out once per frame, not per row.
  std::vector<size_t> position(cols.size());
  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, size_t> seen;
  for (size_t i = 0; i < cols.size(); ++i) {
    std::string_view name = cols[i].as_string();
    auto [it, inserted] = seen.emplace(name, names.size());
    if (inserted) names.push_back(name);
    position[i] = it->second;
  }

  json::Array out;
  out.reserve(rows.size());
  for (const json::Value& row : rows) {
    json::Object object(names.size());
    for (size_t i = 0; i < names.size(); ++i) object[i].key = std::string(names[i]);
    const json::Array& cells = row.as_array();
    for (size_t i = 0; i < cells.size(); ++i) object[position[i]].value = unfold_value(cells[i]);
    out.emplace_back(std::move(object));
  }
  return json::Value(std::move(out));
}

// Unfolding copies every column name into every row, so a small frame can
// stand for gigabytes of keys. This counts the member-name bytes an unfold
// would add to the input, walking it once; the count saturates at `limit`.
uint64_t UnfoldedKeyBytes(const json::Value& value, uint64_t limit) {
  uint64_t total = 0;
  auto add = [&](uint64_t bytes) { total = bytes > limit - total ? limit : total + bytes; };
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      add(UnfoldedKeyBytes(element, limit - total));
      if (total == limit) break;
    }
    return total;
  }
  if (!value.is_object()) return 0;
  const json::Object& object = value.as_object();
  if (const json::Array* cols = FrameColumns(object)) {
    uint64_t names = 0;
    for (const json::Value& name : *cols) names += name.as_string().size();
    for (const json::Value& row : value.find(kRowsKey)->as_array()) {
      add(names);
      for (const json::Value& cell : row.as_array()) add(UnfoldedKeyBytes(cell, limit - total));
      if (total == limit) break;
    }
    return total;
  }
  // Names of plain objects are written once, as they were read.
  for (const json::Member& member : object) {
    add(UnfoldedKeyBytes(member.value, limit - total));
    if (total == limit) break;
  }
  return total;
}

bool UnfoldsWithinBound(const json::Value& value, size_t text_bytes) {
  const uint64_t limit = ExpansionLimit(text_bytes);
  return UnfoldedKeyBytes(value, limit) < limit;
}

constexpr char kTooLarge[] =
    "fold frames expand past 64 MiB (or 256 times their text, at most 1 GiB)";

}  // namespace

json::Value fold_value(const json::Value& value) {
  json::Value copy = value;
  FoldInPlace(copy);
  return copy;
}

json::Value unfold_value(const json::Value& value) {
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array()) out.push_back(unfold_value(element));
    return json::Value(std::move(out));
  }
  if (!value.is_object()) return value;
  const json::Object& object = value.as_object();
  if (const json::Array* cols = FrameColumns(object)) {
    return UnfoldFrame(*cols, value.find(kRowsKey)->as_array());
  }
  json::Object out;
  out.reserve(object.size());
  for (const json::Member& member : object) out.push_back({member.key, unfold_value(member.value)});
  return json::Value(std::move(out));
}

Result<std::string, JsonFoldError> fold_json(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  auto parsed = ReadRewriteInput(bytes);
  if (!parsed.ok()) return parsed.error();
  FoldInPlace(parsed.value());
  return json::ToCompact(parsed.value());
}

Result<std::string, JsonFoldError> unfold_json(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  auto parsed = ReadTransformInput(bytes);
  if (!parsed.ok()) return parsed.error();
  if (!UnfoldsWithinBound(parsed.value(), bytes.size())) return JsonFoldError{kTooLarge};
  return json::ToCompact(unfold_value(parsed.value()));
}

bool round_trips(std::string_view original, std::string_view folded) {
  auto before = ReadRewriteInput(original);
  auto after = ReadTransformInput(folded);
  if (!before.ok() || !after.ok() || !UnfoldsWithinBound(after.value(), folded.size())) {
    return false;
  }
  return json::Equal(unfold_value(after.value()), before.value());
}

}  // namespace kestrune::json_fold
