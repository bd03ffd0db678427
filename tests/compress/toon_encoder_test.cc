/*
 * Parses small JSON documents, encodes them as TOON and compares the exact text. The tables cover
 * the choice of layout, the quoting of strings and the spelling of numbers, all through one helper
 * that reads and encodes. The last test bypasses the JSON reader and builds values by hand, to put
 * invalid bytes in front of the encoder.
 */
#include "compress/toon_encoder.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"

namespace kestrune::toon {
namespace {

struct EncodeCase {
  const char* name;
  const char* json;
  const char* toon;
};

// Uses EXPECT because ASSERT macros need a function returning void. When encoding fails, the
// "<error>" text makes the caller's comparison fail as well, next to the case name.
std::string EncodeJson(const char* json, const EncodeOptions& options = {}) {
  auto value = json::Read(json);
  EXPECT_TRUE(value.ok()) << json;
  auto encoded = Encode(value.value(), options);
  EXPECT_TRUE(encoded.ok()) << json;
  return encoded.ok() ? encoded.value() : std::string("<error>");
}

TEST(ToonEncode, PicksTheFormFromShapeAndPosition) {
  // A table needs objects with the same key set, in any order: {"n":"B","id":2} goes under {id,n}
  // as 2,B. An empty object or an array as a value forces list form. When a table is the first
  // field of a list item, its rows sit at six spaces, two levels below the hyphen, because the
  // sibling field b already takes the level between.
  const EncodeCase cases[] = {
      {"empty root object", "{}", ""},
      {"empty root array", "[]", "[]"},
      {"fields", R"({"id":123,"name":"Ada","ok":true,"none":null})", "id: 123\nname: Ada\nok: true\nnone: null"},
      {"nested and empty objects", R"({"u":{"id":1,"e":{}}})", "u:\n  id: 1\n  e:"},
      {"empty array field", R"({"t":[]})", "t: []"},
      {"inline primitives", R"({"t":["a",1,null,""]})", "t[4]: a,1,null,\"\""},
      {"root inline", "[1,2]", "[2]: 1,2"},
      {"table", R"({"u":[{"id":1,"n":"A"},{"n":"B","id":2}]})", "u[2]{id,n}:\n  1,A\n  2,B"},
      {"root table", R"([{"a":1},{"a":2}])", "[2]{a}:\n  1\n  2"},
      {"nested field group", R"([{"id":1,"c":{"n":"A","k":"D"}},{"id":2,"c":{"k":"U","n":"B"}}])",
       "[2]{id,c{n,k}}:\n  1,A,D\n  2,B,U"},
      {"empty object blocks a table", R"({"k":[{"a":1,"b":{}},{"a":2,"b":{}}]})",
       "k[2]:\n  - a: 1\n    b:\n  - a: 2\n    b:"},
      {"array column blocks a table", R"({"k":[{"x":[1]},{"x":[2]}]})", "k[2]:\n  - x[1]: 1\n  - x[1]: 2"},
      {"mixed key sets", R"([{"a":1},{"a":2,"b":3}])", "[2]:\n  - a: 1\n  - a: 2\n    b: 3"},
      {"keyed table field", R"({"u":{"al":{"age":30,"c":"B"},"bo":{"age":25,"c":"O"}}})",
       "u[2:]{age,c}:\n  al: 30,B\n  bo: 25,O"},
      {"keyed table root", R"({"x":{"a":1},"y":{"a":2}})", "[2:]{a}:\n  x: 1\n  y: 2"},
      {"one entry is not keyed", R"({"x":{"a":1}})", "x:\n  a: 1"},
      {"list of everything", R"([[1,2],[],[{"a":1}],{},{"a":[1,2],"b":{"c":1}},[[1]],"s"])",
       "[7]:\n  - [2]: 1,2\n  - [0]:\n  - [1]:\n    - a: 1\n  -\n  - a[2]: 1,2\n    b:\n      c: 1\n"
       "  - [1]:\n    - [1]: 1\n  - s"},
      {"table as a list item's first field", R"({"l":[{"a":[{"p":1},{"p":2}],"b":2}]})",
       "l[1]:\n  - a[2]{p}:\n      1\n      2\n    b: 2"},
      {"nested object as a list item's first field", R"({"l":[{"a":{"p":1},"b":[1]},5]})",
       "l[2]:\n  - a:\n      p: 1\n    b[1]: 1\n  - 5"},
      {"keys quoted unless bare", R"({"a.b_1":1,"my-key":2,"":3,"1x":4,"é":5,"q\"":6})",
       "a.b_1: 1\n\"my-key\": 2\n\"\": 3\n\"1x\": 4\n\"é\": 5\n\"q\\\"\": 6"},
      {"quoted header key", R"({"x-y":[1]})", "\"x-y\"[1]: 1"},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(EncodeJson(c.json), c.toon) << c.name;
}

TEST(ToonEncode, QuotesStringsOnlyWhenTheyWouldReadBackDifferently) {
  // Keywords match by exact case, so False stays bare. Quoting of numeric-like text is wider than
  // the JSON grammar: "05" and "+1" are quoted, while 1. and 0x1 are not. A byte-order mark forces
  // quotes on a root string, where it would open the document and be dropped by the decoder; after
  // "[1]: " it is ordinary text.
  const EncodeCase cases[] = {
      {"plain", R"(["hello world"])", "[1]: hello world"},
      {"unicode", R"(["世界 👋"])", "[1]: 世界 👋"},
      {"empty", R"([""])", "[1]: \"\""},
      {"leading space", R"([" a"])", "[1]: \" a\""},
      {"trailing tab", "[\"a\\t\"]", "[1]: \"a\\t\""},
      {"keywords", R"(["true","null","False"])", "[3]: \"true\",\"null\",False"},
      {"numeric-like", R"(["42","-3.14","05","+1","1e-6","1E5","1.","0x1"])",
       "[8]: \"42\",\"-3.14\",\"05\",\"+1\",\"1e-6\",\"1E5\",1.,0x1"},
      {"structural characters", R"(["a:b","[x]","{y}","q\"","b\\s"])",
       "[5]: \"a:b\",\"[x]\",\"{y}\",\"q\\\"\",\"b\\\\s\""},
      {"delimiter", R"(["a,b","a|b"])", "[2]: \"a,b\",a|b"},
      {"leading hyphen or hash", R"(["-","- x","#t","a-b","a#b"])", "[5]: \"-\",\"- x\",\"#t\",a-b,a#b"},
      {"controls escaped", "[\"a\\nb\\r\\u0001\\u007f\"]", "[1]: \"a\\nb\\r\\u0001\x7f\""},
      {"root string with a byte-order mark", "\"\xEF\xBB\xBFx\"", "\"\xEF\xBB\xBFx\""},
      {"byte-order mark elsewhere", "[\"\xEF\xBB\xBFx\"]", "[1]: \xEF\xBB\xBFx"},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(EncodeJson(c.json), c.toon) << c.name;
  // Quoting follows the active delimiter: with a pipe, a,b goes bare and a|b needs quotes, the
  // reverse of the default. The pipe also appears in the length brackets, which tells a reader how
  // to split the values, and it separates the field names.
  EncodeOptions pipe;
  pipe.delimiter = '|';
  EXPECT_EQ(EncodeJson(R"({"t":["a,b","a|b"],"r":[{"x":1,"y":2},{"x":3,"y":4}]})", pipe),
            "t[2|]: a,b|\"a|b\"\nr[2|]{x|y}:\n  1|2\n  3|4");
}

TEST(ToonEncode, WritesNumbersInCanonicalDecimal) {
  // Plain decimals cover magnitudes from 1e-6 up to but not including 1e21: 1e20 is written out
  // with all its zeros, 1e21 as 1e+21, 0.000001 as it stands and 1e-7 with an exponent. The
  // largest uint64_t must keep every digit, which a double could not hold. Negative zero loses its
  // sign.
  const EncodeCase cases[] = {
      {"integers", "[0,-17,18446744073709551615,-9223372036854775808]",
       "[4]: 0,-17,18446744073709551615,-9223372036854775808"},
      {"integral floats lose the fraction", "[1.0,-0.0,1.5e2,1e20]", "[4]: 1,0,150,100000000000000000000"},
      {"fractions", "[1.5,-0.25,0.1,0.000001,123.456]", "[5]: 1.5,-0.25,0.1,0.000001,123.456"},
      {"exponent outside [1e-6, 1e21)", "[1e21,1e-7,1.5e-7,-2.5e300,5e-324]",
       "[5]: 1e+21,1e-7,1.5e-7,-2.5e+300,5e-324"},
      {"shortest digits", "[0.30000000000000004,123456789012345680000]",
       "[2]: 0.30000000000000004,123456789012345680000"},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(EncodeJson(c.json), c.toon) << c.name;
}

TEST(ToonEncode, RefusesStringsThatAreNotUtf8) {
  json::Object object;
  // Building the value directly hands the bytes to the encoder as they are. 0xFF never occurs in
  // UTF-8.
  object.push_back({"k", json::Value("bad \xFF")});
  auto encoded = Encode(json::Value(std::move(object)));
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error().message, "string is not valid UTF-8");
  json::Object bad_key;
  // Keys are checked as well as values. 0xC3 opens a two-byte sequence whose second byte is
  // absent.
  bad_key.push_back({"\xC3", json::Value(uint64_t{1})});
  EXPECT_FALSE(Encode(json::Value(std::move(bad_key))).ok());
}

}  // namespace
}  // namespace kestrune::toon
