#include "compress/toon_table.h"

#include <cstddef>
#include <unordered_map>

namespace kestrune::toon {
namespace {

bool IsPrimitive(const json::Value& value) { return !value.is_array() && !value.is_object(); }

// Past this width, key lookups use a hash map so wide rows stay linear.
constexpr size_t kLinearLookupLimit = 16;

// columns[k][r] = row r's value of the first row's key k, or false when the
// key sets differ (or the first row repeats a key).
bool GatherColumns(const std::vector<const json::Object*>& rows,
                   std::vector<std::vector<const json::Value*>>& columns) {
  const json::Object& first = *rows[0];
  size_t width = first.size();
  std::unordered_map<std::string_view, size_t> index;
  if (width > kLinearLookupLimit) {
    index.reserve(width);
    for (size_t k = 0; k < width; ++k) index.emplace(first[k].key, k);
    if (index.size() != width) return false;
  } else {
    for (size_t k = 0; k < width; ++k) {
      for (size_t j = k + 1; j < width; ++j) {
        if (first[k].key == first[j].key) return false;
      }
    }
  }
  auto find = [&](std::string_view key) -> size_t {
    if (width > kLinearLookupLimit) {
      auto it = index.find(key);
      return it == index.end() ? width : it->second;
    }
    for (size_t k = 0; k < width; ++k) {
      if (first[k].key == key) return k;
    }
    return width;
  };

  // Every row must have the width before width × rows cells are made, so
  // the allocation stays within the input's own member count.
  for (const json::Object* row : rows) {
    if (row->size() != width) return false;
  }
  columns.assign(width, std::vector<const json::Value*>(rows.size(), nullptr));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (const json::Member& member : *rows[r]) {
      size_t k = find(member.key);
      if (k == width || columns[k][r] != nullptr) return false;
      columns[k][r] = &member.value;
    }
  }
  return true;
}

bool Detect(const std::vector<const json::Object*>& rows, std::vector<Field>& fields,
            std::vector<std::vector<const json::Value*>>& leaves) {
  if (rows[0]->empty()) return false;
  std::vector<std::vector<const json::Value*>> columns;
  if (!GatherColumns(rows, columns)) return false;
  const json::Object& first = *rows[0];
  for (size_t k = 0; k < columns.size(); ++k) {
    std::vector<const json::Value*>& column = columns[k];
    bool primitive = true;
    bool objects = true;
    for (const json::Value* value : column) {
      primitive = primitive && IsPrimitive(*value);
      objects = objects && value->is_object() && !value->as_object().empty();
    }
    if (primitive) {
      fields.push_back({first[k].key, {}});
      leaves.push_back(std::move(column));
      continue;
    }
    if (!objects) return false;
    std::vector<const json::Object*> sub_rows;
    sub_rows.reserve(column.size());
    for (const json::Value* value : column) sub_rows.push_back(&value->as_object());
    Field group{first[k].key, {}};
    if (!Detect(sub_rows, group.children, leaves)) return false;
    fields.push_back(std::move(group));
  }
  return true;
}

}  // namespace

std::optional<Table> DetectTable(const std::vector<const json::Object*>& rows) {
  Table table;
  if (!Detect(rows, table.fields, table.leaves)) return std::nullopt;
  return table;
}

}  // namespace kestrune::toon
