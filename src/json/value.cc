#include "json/value.h"

#include <cstddef>
#include <unordered_map>

namespace kestrune::json {
namespace {

// Below this many members a linear scan beats building a hash map.
constexpr size_t kLinearLookupLimit = 16;

const Value* FirstMember(const Object& object, std::string_view key) {
  for (const Member& member : object) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

bool IntegersEqual(const Value& a, const Value& b) {
  if (a.is_unsigned() && b.is_unsigned()) return a.as_unsigned() == b.as_unsigned();
  if (a.is_signed() && b.is_signed()) return a.as_signed() == b.as_signed();
  // One of each: equal only when the signed one is non-negative.
  const Value& u = a.is_unsigned() ? a : b;
  const Value& s = a.is_unsigned() ? b : a;
  return s.as_signed() >= 0 && static_cast<uint64_t>(s.as_signed()) == u.as_unsigned();
}

bool ObjectsEqual(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  // Compared through the first member of each key, the same member find()
  // returns; checking keys in both directions keeps objects that hold a
  // key twice from matching one with a different key set.
  if (a.size() <= kLinearLookupLimit) {
    for (const Member& member : a) {
      const Value* other = FirstMember(b, member.key);
      if (other == nullptr || !Equal(member.value, *other)) return false;
    }
    for (const Member& member : b) {
      if (FirstMember(a, member.key) == nullptr) return false;
    }
    return true;
  }
  std::unordered_map<std::string_view, const Value*> index_b;
  index_b.reserve(b.size());
  for (const Member& member : b) index_b.emplace(member.key, &member.value);
  std::unordered_map<std::string_view, const Value*> index_a;
  index_a.reserve(a.size());
  for (const Member& member : a) {
    if (!index_a.emplace(member.key, &member.value).second) continue;
    auto it = index_b.find(member.key);
    if (it == index_b.end() || !Equal(member.value, *it->second)) return false;
  }
  return index_a.size() == index_b.size();
}

}  // namespace

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  return FirstMember(as_object(), key);
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

bool Equal(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) return IntegersEqual(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::kNull:
      return true;
    case Type::kBool:
      return a.as_bool() == b.as_bool();
    case Type::kUnsigned:
    case Type::kSigned:
      return IntegersEqual(a, b);
    case Type::kFloat:
      return a.as_float() == b.as_float();
    case Type::kString:
      return a.as_string() == b.as_string();
    case Type::kArray: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!Equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Type::kObject:
      return ObjectsEqual(a.as_object(), b.as_object());
  }
  return false;
}

}  // namespace kestrune::json
