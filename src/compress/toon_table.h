// The shape of a TOON table: which arrays of objects (and objects of
// objects) can be written as rows, and the field tree of their header.
//
// Thread-safe: pure functions over borrowed values.
#ifndef KESTRUNE_COMPRESS_TOON_TABLE_H_
#define KESTRUNE_COMPRESS_TOON_TABLE_H_

#include <optional>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kestrune::toon {

// One entry of a header's field list; a field with children is a nested
// field group.
struct Field {
  std::string_view name;
  std::vector<Field> children;
};

struct Table {
  std::vector<Field> fields;
  // leaves[c][r]: the primitive of leaf field c (depth-first, pre-order)
  // in row r.
  std::vector<std::vector<const json::Value*>> leaves;
};

// The table of `rows` when every row is a non-empty object, all share one
// key set and every column is all primitives or, recursively, a table of
// non-empty objects. REQUIRES: rows is not empty.
std::optional<Table> DetectTable(const std::vector<const json::Object*>& rows);

}  // namespace kestrune::toon

#endif  // KESTRUNE_COMPRESS_TOON_TABLE_H_
