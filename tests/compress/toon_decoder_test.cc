/*
 * Feeds short TOON documents to the decoder and compares the result, written as compact JSON, with
 * the expected text, or requires a failure. The two case tables share one checking helper, in
 * which a null expectation means the input must be refused. Separate tests cover nesting depth,
 * the expansion of table rows, and the line number in error messages. Another sends JSON through
 * the encoder and back, so it depends on both halves agreeing.
 */
#include "compress/toon_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "compress/toon_encoder.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kestrune::toon {
namespace {

struct DecodeCase {
  const char* name;
  std::string toon;
  const char* json;  // compact JSON, or nullptr when decoding must fail
};

void ExpectDecodes(const DecodeCase& c) {
  auto decoded = Decode(c.toon);
  // The streamed value() is evaluated only when EXPECT_FALSE fails, that is when decoding
  // succeeded, so a value is there to print.
  if (c.json == nullptr) {
    EXPECT_FALSE(decoded.ok()) << c.name << " gave " << json::ToCompact(decoded.value());
    return;
  }
  // ASSERT_TRUE returns from this helper alone, so the caller's loop still runs the remaining
  // cases. It also keeps value() below from being read on an error.
  ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message;
  EXPECT_EQ(json::ToCompact(decoded.value()), c.json) << c.name;
}

// The comparison is on text, so key order and number type count: -1E+03 must come back as -1000.0,
// not -1000.
TEST(ToonDecode, ReadsEveryForm) {
  // A nested group takes its cells from the flat row: under {id,c{n,k},t} the row 1,Ada,DK,99
  // fills id, c.n, c.k and t in turn. In the number case, 05 and 1. break the JSON grammar and
  // stay strings. 18446744073709551616 is one past the largest uint64_t and becomes a double,
  // 1e400 is beyond a double and stays a string, and -1e-400 underflows to 0.0.
  const DecodeCase cases[] = {
      {"empty document", "", "{}"},
      {"comments and blanks only", "# note\n\n", "{}"},
      {"root primitive", "hello", "\"hello\""},
      {"root empty array", "[]", "[]"},
      {"legacy empty arrays", "a[0]:\nb: []", R"({"a":[],"b":[]})"},
      {"fields", "id: 123\nname: Ada Lovelace\nnested:\n  x: true", R"({"id":123,"name":"Ada Lovelace","nested":{"x":true}})"},
      {"empty nested object", "a:\nb: 1", R"({"a":{},"b":1})"},
      {"inline with each delimiter", "a[2]: x,y\nb[2|]: x,y|z\nc[2\t]: 1\t2", R"({"a":["x","y"],"b":["x,y","z"],"c":[1,2]})"},
      {"empty tokens", "a[3]: ,\"\", ", R"({"a":["","",""]})"},
      {"table and nested group", "o[2]{id,c{n,k},t}:\n  1,Ada,DK,99\n  2,Bob,UK,149",
       R"({"o":[{"id":1,"c":{"n":"Ada","k":"DK"},"t":99},{"id":2,"c":{"n":"Bob","k":"UK"},"t":149}]})"},
      {"quoted colon keeps rows going", "l[2]{id,url}:\n  1,\"http://a:b\"\n  2,x", R"({"l":[{"id":1,"url":"http://a:b"},{"id":2,"url":"x"}]})"},
      {"rows end at a key-value line", "r[1]{a}:\n  1\nb: 2", R"({"r":[{"a":1}],"b":2})"},
      {"keyed table", "u[2:]{age,city}:\n  alice: 30,Berlin\n  bob: 25,Oslo",
       R"({"u":{"alice":{"age":30,"city":"Berlin"},"bob":{"age":25,"city":"Oslo"}}})"},
      {"keyed root", "[2:]{p}:\n  x: 1\n  \"y z\": 2", R"({"x":{"p":1},"y z":{"p":2}})"},
      {"list items", "i[5]:\n  - 1\n  - a: 1\n    b: [] \n  -\n  - [2]: 1,2\n  - []",
       R"({"i":[1,{"a":1,"b":[]},{},[1,2],[]]})"},
      {"table on a hyphen line", "i[1]:\n  - u[2]{id}:\n      1\n      2\n    s: ok", R"({"i":[{"u":[{"id":1},{"id":2}],"s":"ok"}]})"},
      {"nested lists", "a[1]:\n  - [1]:\n    - x", R"({"a":[["x"]]})"},
      {"crlf, trailing spaces, bom", "\xEF\xBB\xBF" "a: 1  \r\nb: 2\r\n", R"({"a":1,"b":2})"},
      {"quoted keys and escapes", "\"a:b\"[2]: 1,2\n\"\": \"t\\tq\\\"\\u00e9\\\\\"", R"({"a:b":[1,2],"":"t\tq\"é\\"})"},
      {"any token is a key", "foo-bar: 1\nn\xC2\xA0[1]: y\na:b[2]: x", "{\"foo-bar\":1,\"n\xC2\xA0\":[\"y\"],\"a\":\"b[2]: x\"}"},
      {"numbers by the JSON grammar", "[11]: 1,-2,1.5000,-1E+03,-0,-0.0,-1e-400,05,1.,18446744073709551616,1e400",
       R"([1,-2,1.5,-1000.0,0,0.0,0.0,"05","1.",1.8446744073709552e19,"1e400"])"},
      {"cells are primitives", "t[1]{a,b}:\n  [],\"-\"", R"({"t":[{"a":"[]","b":"-"}]})"},
      {"value tokens are whole", "k: a,b\nm: -x", R"({"k":"a,b","m":"-x"})"},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c);
}

// The few cases with expected JSON mark where a rule ends. A blank line is refused inside a list
// but accepted between fields, and x may appear twice in one header when the second sits inside a
// group.
TEST(ToonDecode, IsStrict) {
  // Declared lengths must match exactly: t[5] with three values fails, as does i[2] with one item.
  // A level is two spaces, so three spaces are odd indentation, and four directly under a: skip a
  // level.
  const DecodeCase cases[] = {
      {"inline count", "t[5]: a,b,c", nullptr},
      {"list count", "i[2]:\n  - 1", nullptr},
      {"row count", "t[3]{a}:\n  1\n  2", nullptr},
      {"row width", "t[1]{a,b}:\n  1", nullptr},
      {"keyed count and width", "u[1:]{f}:\n  a:", nullptr},
      {"length beyond any array", "t[99999999999999999999999]: 1", nullptr},
      {"blank line inside a list", "a[2]:\n  - 1\n\n  - 2", nullptr},
      {"blank line inside a list item's object", "a[2]:\n  - x: 1\n\n    y: 2\n  - 3", nullptr},
      {"blank line between fields is fine", "a:\n\n  b: 1", R"({"a":{"b":1}})"},
      {"odd indentation", "a:\n   b: 1", nullptr},
      {"tab indentation", "a:\n\tb: 1", nullptr},
      {"depth jump", "a:\n    b: 1", nullptr},
      {"over-indented", "a: 1\n  b: 2", nullptr},
      {"first line indented", "  a: 1", nullptr},
      {"duplicate key", "a: 1\na: 2", nullptr},
      {"duplicate entry key", "u[2:]{f}:\n  a: 1\n  a: 2", nullptr},
      {"duplicate field", "o[1]{a,a}:\n  1,2", nullptr},
      {"colon inside a field name", "o[1]{a:b}:\n  1", R"({"o":[{"a:b":1}]})"},
      {"same name at another level is fine", "o[1]{x,n{x}}:\n  1,2", R"({"o":[{"x":1,"n":{"x":2}}]})"},
      {"malformed headers", "foo [2]: bar", nullptr},
      {"unclosed bracket", "a[1:", nullptr},
      {"keyed without fields", "a[2:]:", nullptr},
      {"no colon after fields", "a[1]{x:y}", nullptr},
      {"leading zero length", "[03]: 1", nullptr},
      {"empty field list", "o[1]{}:\n  1", nullptr},
      {"empty field entry", "o[1]{a,}:\n  1", nullptr},
      {"other delimiter in fields", "o[1]{a|b}:\n  1", nullptr},
      {"space before a group", "o[1]{a {b}}:\n  1", nullptr},
      {"content after a table header", "o[2]{a,b}: 1,2", nullptr},
      {"keyless header as a field", "a: 1\n[2]: x,y", nullptr},
      {"keyless table in a list", "i[1]:\n  - [2]{a}:\n    1", nullptr},
      {"trailing content after a root array", "[1]: x\ny: 2", nullptr},
      {"second scalar line", "hello\nworld", nullptr},
      {"key without colon", "u:\n  key value", nullptr},
      {"bad escape", "n: \"bad\\xescape\"", nullptr},
      {"surrogate escape", "a: \"\\ud83d\\ude00\"", nullptr},
      {"short unicode escape", "a: \"\\u00e\"", nullptr},
      {"unterminated string", "a: \"open", nullptr},
      {"text after a closing quote", "a: \"x\"y", nullptr},
      {"invalid UTF-8", "a: \xFF", nullptr},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c);
}

TEST(ToonDecode, BoundsNestingInsteadOfExhaustingTheStack) {
  std::string deep;
  // Each line is indented two spaces more than the one before, so the layout itself is valid and
  // the depth of 200 is the only ground for refusal.
  for (int i = 0; i < 200; ++i) deep += std::string(static_cast<size_t>(2 * i), ' ') + "k:\n";
  EXPECT_FALSE(Decode(deep).ok());
  // One field name of 100000 bytes is long but not nested. It must decode, which shows that the
  // bound is on depth and not on header length.
  std::string groups = "a[1]{" + std::string(100000, 'x') + "}:\n  1";
  std::string nested = "a[1]";
  // These groups are never closed, so the header is malformed in any case. The point is that
  // Decode returns an error instead of recursing 100000 levels.
  for (int i = 0; i < 100000; ++i) nested += "{x";
  EXPECT_FALSE(Decode(nested + ":").ok());
  EXPECT_TRUE(Decode(groups).ok());
}

// Rows repeat the header's field names: a short text of many rows under a
// long name would otherwise demand gigabytes.
TEST(ToonDecode, BoundsWhatRowsExpandTo) {
  const std::string name(100000, 'x');
  // 700 rows that each repeat a 100000-byte name come to 70000000 bytes, above 64 MiB (67108864).
  // The rows' own text is 700 * 4 = 2800 bytes, and 256 times that is only 716800, so the 64 MiB
  // figure is the one that applies.
  std::string table = "[700]{" + name + "}:\n";
  for (int i = 0; i < 700; ++i) table += "  0\n";
  auto decoded = Decode(table);
  ASSERT_FALSE(decoded.ok());
  // A substring search leaves room for other text around the phrase, such as a line prefix.
  EXPECT_NE(decoded.error().message.find(
                "table rows expand past 64 MiB (or 256 times their text, at most 1 GiB)"),
            std::string::npos);
}

TEST(ToonDecode, ReadsBackWhatTheEncoderWrites) {
  // The second object in "wide" has the same 18 keys in reverse order, which lets both objects
  // share one table header.
  const char* documents[] = {
      R"({"a":[{"b":{"c":[{"d":1},{"d":2}]}},{"b":{"c":[]}}],"e":{"x":{"y":1},"z":{"y":2}}})",
      R"([[],[[]],[{}],{"k":[[1,"a b"],[{"q":null}]]},"- dash",""])",
      R"({"wide":[{"f0":0,"f1":1,"f2":2,"f3":3,"f4":4,"f5":5,"f6":6,"f7":7,"f8":8,"f9":9,"f10":10,"f11":11,"f12":12,"f13":13,"f14":14,"f15":15,"f16":16,"f17":17},{"f17":0,"f16":1,"f15":2,"f14":3,"f13":4,"f12":5,"f11":6,"f10":7,"f9":8,"f8":9,"f7":10,"f6":11,"f5":12,"f4":13,"f3":14,"f2":15,"f1":16,"f0":17}]})",
  };
  for (const char* document : documents) {
    auto value = json::Read(document);
    ASSERT_TRUE(value.ok());
    auto text = Encode(value.value());
    ASSERT_TRUE(text.ok());
    auto back = Decode(text.value());
    ASSERT_TRUE(back.ok()) << text.value() << "\n" << back.error().message;
    // Table rows take the header's field order, so a decoded object can list its keys in another
    // order than the source. json::Equal has to accept that, where a comparison of compact text
    // would not.
    EXPECT_TRUE(json::Equal(back.value(), value.value())) << text.value();
  }
}

TEST(ToonDecode, ReportsTheLine) {
  // Lines are counted from 1, and the open quote is on the third, inside the nested object.
  auto decoded = Decode("a: 1\nb:\n  c: \"open");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message, "line 3: unterminated string");
}

}  // namespace
}  // namespace kestrune::toon
