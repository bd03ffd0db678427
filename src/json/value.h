// json::Value: the one JSON value type of the whole system.
//
// Objects keep their members in stored order (a vector of key/value pairs;
// keys are unique only when the reader was asked to enforce it). Numbers keep
// the kind they were read as: unsigned 64-bit (non-negative integers),
// signed 64-bit (negative integers) or 64-bit float (anything with a
// fraction or exponent, and integers outside both integer ranges).
//
// A Value is a plain value type: copyable, movable, no shared state.
#ifndef KESTRUNE_JSON_VALUE_H_
#define KESTRUNE_JSON_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/variant_copy.h"

namespace kestrune::json {

enum class Type : uint8_t {
  kNull,
  kBool,
  kUnsigned,
  kSigned,
  kFloat,
  kString,
  kArray,
  kObject,
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  // Constructors are defined below, once Member is complete: clang checks
  // the variant's construction where a constructor is defined.
  Value();  // null
  Value(std::nullptr_t);
  explicit Value(bool b);
  explicit Value(uint64_t u);
  explicit Value(int64_t i);
  explicit Value(double d);
  explicit Value(std::string s);
  explicit Value(std::string_view s);
  explicit Value(const char* s);
  explicit Value(Array a);
  explicit Value(Object o);

  // Copies build the alternative in place (see base/variant_copy.h).
  Value(const Value& other);
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_unsigned() const { return type() == Type::kUnsigned; }
  bool is_signed() const { return type() == Type::kSigned; }
  bool is_float() const { return type() == Type::kFloat; }
  bool is_integer() const { return is_unsigned() || is_signed(); }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Accessors; each REQUIRES the matching type.
  bool as_bool() const { return std::get<bool>(data_); }
  uint64_t as_unsigned() const { return std::get<uint64_t>(data_); }
  int64_t as_signed() const { return std::get<int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The value of the first member named `key`, or nullptr when this is not
  // an object or has no such member.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

 private:
  // Alternative order matches Type.
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string,
               Array, Object>
      data_;
};

struct Member {
  std::string key;
  Value value;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(uint64_t u) : data_(u) {}
inline Value::Value(int64_t i) : data_(i) {}
inline Value::Value(double d) : data_(d) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value::Value(const Value& other) : data_(CopyVariant(other.data_)) {}

// JSON equality: same kind of value; integers equal by value whether stored
// unsigned or signed, floats equal by value, an integer never equals a
// float; strings byte-equal; arrays element-wise; objects with the same key
// set and equal values, in any order.
bool Equal(const Value& a, const Value& b);

}  // namespace kestrune::json

#endif  // KESTRUNE_JSON_VALUE_H_
