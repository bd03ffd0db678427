// The same documents read by simdjson and RapidJSON feeding json::Value,
// and written by RapidJSON from json::Value: the measured alternatives to
// the hand-written reader and writer (see json_bench).
//
// The library readers are given the one check they lack and the product
// needs (repeated keys, found while building the value), so that every
// reader does the same work. None of them is given the nesting limit.
//
// Run: json_library_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <simdjson.h>

#include <string>
#include <vector>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corpus.h"
#include "json/key_index.h"
#include "json/value.h"

namespace kestrune::json {
namespace {

// Finds a repeated key among the members of one object being built; linear
// for small objects, hashed once larger, as in the product reader.
class RepeatCheck {
 public:
  // Compares only the newest member with those before it, so it must be called after every push,
  // on an object that is not empty. Earlier members are taken as already distinct.
  bool Repeated(const Object& object) {
    const size_t last = object.size() - 1;
    // With 8 members this is at most 7 key comparisons, and the index stays unused.
    if (object.size() <= 8) {
      for (size_t i = 0; i < last; ++i) {
        if (object[i].key == object.back().key) return true;
      }
      return false;
    }
    // Runs once, at the ninth member: members 0 to 7 enter the index, their results ignored
    // because the linear scans already found them distinct. Later calls insert only the newest
    // key.
    if (index_.empty()) {
      for (size_t i = 0; i < last; ++i) (void)index_.Insert(object, i);
    }
    // One call both records the key and looks for an earlier equal one; npos means there was none.
    return index_.Insert(object, last) != KeyIndex::npos;
  }

 private:
  KeyIndex index_;
};

// simdjson DOM: parse, then convert the tape into json::Value.
bool FromSimdjson(simdjson::dom::element element, Value* out) {
  using simdjson::dom::element_type;
  // Recursion follows the nesting of the document. The value_unsafe calls below skip the error
  // check because this switch has already established the type.
  switch (element.type()) {
    case element_type::ARRAY: {
      *out = Value(Array());
      // The empty container is stored in *out first and then filled through this reference, so
      // finished children are built in place instead of being moved up level by level.
      Array& array = out->as_array();
      const simdjson::dom::array children = element.get_array().value_unsafe();
      array.reserve(children.size());
      for (simdjson::dom::element child : children) {
        array.emplace_back();
        if (!FromSimdjson(child, &array.back())) return false;
      }
      return true;
    }
    case element_type::OBJECT: {
      *out = Value(Object());
      Object& object = out->as_object();
      RepeatCheck check;
      const simdjson::dom::object members = element.get_object().value_unsafe();
      object.reserve(members.size());
      for (simdjson::dom::key_value_pair member : members) {
        // The key goes in with a null value because Repeated looks at the last member. A repeated
        // key therefore ends the conversion before its value is converted, and otherwise the null
        // is overwritten in place.
        object.push_back({std::string(member.key), Value()});
        if (check.Repeated(object)) return false;
        if (!FromSimdjson(member.value, &object.back().value)) return false;
      }
      return true;
    }
    case element_type::INT64: {
      // Zero and above are stored as uint64_t and only negatives as int64_t, so 5 becomes unsigned
      // 5 and -5 stays signed. RapidjsonBuilder follows the same rule, which keeps the resulting
      // values alike.
      const int64_t number = element.get_int64().value_unsafe();
      *out = number < 0 ? Value(number) : Value(static_cast<uint64_t>(number));
      return true;
    }
    // simdjson uses this type only for integers too large for int64_t.
    case element_type::UINT64:
      *out = Value(element.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE:
      *out = Value(element.get_double().value_unsafe());
      return true;
    // The string view points into the parser's memory, which the next parse reuses, so the text is
    // copied.
    case element_type::STRING:
      *out = Value(std::string(element.get_string().value_unsafe()));
      return true;
    case element_type::BOOL:
      *out = Value(element.get_bool().value_unsafe());
      return true;
    case element_type::NULL_VALUE:
      *out = Value();
      return true;
  }
  return false;
}

// RapidJSON SAX events building json::Value on an explicit stack.
class RapidjsonBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidjsonBuilder> {
 public:
  bool Null() { return Add(Value()); }
  bool Bool(bool b) { return Add(Value(b)); }
  // Int widens and leaves the choice of sign to Int64, and Uint widens to uint64_t, so the stored
  // type does not depend on the width RapidJSON reported: 7 is unsigned through any of them.
  bool Int(int i) { return Int64(i); }
  bool Uint(unsigned u) { return Add(Value(uint64_t{u})); }
  bool Int64(int64_t i) { return Add(i < 0 ? Value(i) : Value(static_cast<uint64_t>(i))); }
  bool Uint64(uint64_t u) { return Add(Value(u)); }
  bool Double(double d) { return Add(Value(d)); }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    return Add(Value(std::string(s, length)));
  }
  // Each open object gets its own RepeatCheck, while arrays get none. The last check therefore
  // belongs to the innermost open object, which is the one a Key event refers to.
  bool StartObject() {
    stack_.emplace_back(Object());
    checks_.emplace_back();
    return true;
  }
  // Leaves a null value that the next Add fills. Returning false on a repeated key makes RapidJSON
  // stop, and Parse then reports an error.
  bool Key(const char* s, rapidjson::SizeType length, bool) {
    Object& object = stack_.back().as_object();
    object.push_back({std::string(s, length), Value()});
    return !checks_.back().Repeated(object);
  }
  bool EndObject(rapidjson::SizeType) {
    checks_.pop_back();
    return Close();
  }
  bool StartArray() {
    stack_.emplace_back(Array());
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  Value& root() { return root_; }

 private:
  // Puts a finished value where it belongs: the root if no container is open, the end of an open
  // array, or the value of an object's latest key. For {"a":[1]}, the 1 joins the array, EndArray
  // hands the array to "a", and EndObject hands the object to the root.
  bool Add(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (stack_.back().is_array()) {
      stack_.back().as_array().push_back(std::move(value));
    } else {
      stack_.back().as_object().back().value = std::move(value);
    }
    return true;
  }
  // The container must leave the stack before Add runs, so that Add sees its parent on top.
  bool Close() {
    Value done = std::move(stack_.back());
    stack_.pop_back();
    return Add(std::move(done));
  }

  // Open containers, outermost first. A child is attached to its parent only once it is closed.
  std::vector<Value> stack_;
  std::vector<RepeatCheck> checks_;
  Value root_;
};

// Full precision rounds doubles correctly, encoding validation rejects malformed UTF-8, and
// iterative parsing keeps nesting off the call stack. RapidJSON does none of these by default.
constexpr unsigned kRapidjsonFlags = rapidjson::kParseFullPrecisionFlag |
                                     rapidjson::kParseValidateEncodingFlag |
                                     rapidjson::kParseIterativeFlag;

// Walks the value depth first. The writer adds commas and colons itself from the order of calls,
// so each Key must be followed by exactly one value.
void ToRapidjson(const Value& value, rapidjson::Writer<rapidjson::StringBuffer>* writer) {
  switch (value.type()) {
    case Type::kNull: writer->Null(); return;
    case Type::kBool: writer->Bool(value.as_bool()); return;
    case Type::kUnsigned: writer->Uint64(value.as_unsigned()); return;
    case Type::kSigned: writer->Int64(value.as_signed()); return;
    case Type::kFloat: writer->Double(value.as_float()); return;
    case Type::kString:
      writer->String(value.as_string().data(),
                     static_cast<rapidjson::SizeType>(value.as_string().size()));
      return;
    case Type::kArray:
      writer->StartArray();
      for (const Value& element : value.as_array()) ToRapidjson(element, writer);
      writer->EndArray();
      return;
    case Type::kObject:
      writer->StartObject();
      for (const Member& member : value.as_object()) {
        writer->Key(member.key.data(), static_cast<rapidjson::SizeType>(member.key.size()));
        ToRapidjson(member.value, writer);
      }
      writer->EndObject();
      return;
  }
}

void BM_ReadSimdjsonDom(benchmark::State& state) {
  const std::string& text = BenchmarkDocument();
  // Lives outside the loop so that its buffers are reused. An element is valid only until the next
  // parse, which is enough here because FromSimdjson copies everything it keeps.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    Value value;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS ||
        !FromSimdjson(root, &value)) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text.size());
}
BENCHMARK(BM_ReadSimdjsonDom);

// simdjson's parse alone, without building json::Value: the floor for any
// reader that starts from it.
void BM_ParseOnlySimdjsonDom(benchmark::State& state) {
  const std::string& text = BenchmarkDocument();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(root);
  }
  SetBytes(state, text.size());
}
BENCHMARK(BM_ParseOnlySimdjsonDom);

void BM_ReadRapidjsonSax(benchmark::State& state) {
  const std::string& text = BenchmarkDocument();
  for (auto _ : state) {
    // The builder has no reset, so each parse starts with a new one and empty stacks.
    RapidjsonBuilder builder;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    if (reader.Parse<kRapidjsonFlags>(stream, builder).IsError()) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(builder.root());
  }
  SetBytes(state, text.size());
}
BENCHMARK(BM_ReadRapidjsonSax);

void BM_ReadSmallSimdjsonDom(benchmark::State& state) {
  const std::string& text = SmallDocument();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    Value value;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS ||
        !FromSimdjson(root, &value)) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text.size());
}
BENCHMARK(BM_ReadSmallSimdjsonDom);

void BM_WriteCompactRapidjson(benchmark::State& state) {
  const Value& value = BenchmarkValue();
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    ToRapidjson(value, &writer);
    // Copied so that the result is a std::string, as with ToCompact; the copy is part of the time
    // measured.
    std::string out(buffer.GetString(), buffer.GetSize());
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state, bytes);
}
BENCHMARK(BM_WriteCompactRapidjson);

void BM_AppendCompactReusedRapidjson(benchmark::State& state) {
  const Value& value = BenchmarkValue();
  rapidjson::StringBuffer buffer;
  for (auto _ : state) {
    buffer.Clear();
    // A Writer produces one root value, so each pass needs a new one, while the buffer keeps its
    // memory.
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    ToRapidjson(value, &writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  SetBytes(state, buffer.GetSize());
}
BENCHMARK(BM_AppendCompactReusedRapidjson);

}  // namespace
}  // namespace kestrune::json
