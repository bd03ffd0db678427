// JSON data requests: the canonical snapshot, representations, folded
// renderings and their proof of decoding back.
#include <gtest/gtest.h>

#include "compress/codec.h"
#include "json/reader.h"
#include "request/data_request.h"

namespace kestrune {
namespace {

// Parses text that the test expects to be valid JSON. The EXPECT names the offending text before
// value() is called on the result.
json::Value Json(std::string_view text) {
  auto value = json::Read(text);
  EXPECT_TRUE(value.ok()) << text;
  return std::move(value).value();
}

// For inputs that must construct. Tests of refused input call DataRequest::data directly, because
// they need its error.
std::unique_ptr<DataRequest> Data(std::string_view text, std::string_view representation) {
  auto request = DataRequest::data(Json(text), representation);
  EXPECT_TRUE(request.ok()) << text;
  return std::move(request).value();
}

// Places the rows under an "items" member, so folding has to work on an array below the root.
// Warehouse and price repeat in each row, while sku and stock change.
std::string Records(int count) {
  std::string out = "{\"items\":[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"sku":"part-)" + std::to_string(i) + R"(","warehouse":"north","price":1.5,"stock":)" +
           std::to_string(i * 3) + "}";
  }
  return out + "]}";
}

TEST(DataRequestTest, RendersTheCanonicalSnapshot) {
  auto request = Data(R"({"a":1.0,"b":-0.0,"c":2.5})", "json");
  for (bool compress : {false, true}) {
    auto rendered = request->render({}, compress);
    ASSERT_TRUE(rendered.ok());
    // Numbers are normalised in the snapshot: 1.0 becomes 1 and -0.0 becomes 0, while 2.5 keeps
    // its fraction. With the json representation the compress flag changes nothing.
    EXPECT_EQ(rendered->payload.text(), R"({"a":1,"b":0,"c":2.5})");
    EXPECT_TRUE(rendered->transforms.empty());
    EXPECT_EQ(rendered->format, FitFormat::kJsonData);
    EXPECT_EQ(rendered->scope, AccountingScope::kRenderedText);
  }
  // Data requests have no groups to drop and no query to score by, so the whole snapshot counts as
  // the fixed part.
  EXPECT_EQ(request->fixed_guide_bytes(), R"({"a":1,"b":0,"c":2.5})");
  EXPECT_TRUE(request->source_groups().empty());
  EXPECT_FALSE(request->scoring_query().has_value());
}

TEST(DataRequestTest, ConstructionErrors) {
  struct Case {
    const char* json;
    const char* representation;
    FitError error;
  };
  // Representation names are case-sensitive, so "JSON" is refused. The two frames sit inside an
  // object member and an array element, which shows that the collision search goes below the root.
  // 9007199254740992 is 2^53, one above the largest integer that a double-based reader can hold
  // without ambiguity.
  const Case cases[] = {
      {"1", "JSON", FitError::InvalidInput("unsupported data representation")},
      {"1", "toon", FitError::InvalidInput("unsupported data representation")},
      {R"({"x":{"__kr_cols__":["a"],"__kr_rows__":[]}})", "folded",
       FitError::InvalidInput("data collides with folded codec syntax")},
      {R"([{"__kr_dict__":[],"__kr_data__":null}])", "folded",
       FitError::InvalidInput("data collides with folded codec syntax")},
      {R"({"n":9007199254740992})", "json", FitError::InvalidInput("unsafe JSON number")},
      {R"({"k":"sk-aaaaaaaaaaaaaaaaaaaaaaaa"})", "json", FitError::Safety()},
  };
  for (const Case& c : cases) {
    auto request = DataRequest::data(Json(c.json), c.representation);
    ASSERT_FALSE(request.ok()) << c.json;
    EXPECT_EQ(request.error(), c.error) << c.json;
  }
  // Frames collide only with the folded representation, and a third member
  // makes an object no frame at all.
  EXPECT_TRUE(DataRequest::data(Json(R"({"__kr_cols__":["a"],"__kr_rows__":[]})"), "json").ok());
  EXPECT_TRUE(
      DataRequest::data(Json(R"({"__kr_cols__":["a"],"__kr_rows__":[],"z":1})"), "folded").ok());
  // The column list holds a number here instead of a string, and that is enough for the object not
  // to count as a frame.
  EXPECT_FALSE(codec::contains_folded_frame(Json(R"({"__kr_cols__":[1],"__kr_rows__":[]})")));
}

TEST(DataRequestTest, FoldedRenderingIsSmallerAndProvenToDecodeBack) {
  auto request = Data(Records(30), "folded");
  auto plain = request->render({}, false);
  auto folded = request->render({}, true);
  // Fatal on failure, because both results are dereferenced from here on.
  ASSERT_TRUE(plain.ok() && folded.ok());
  EXPECT_LT(folded->payload.text().size(), plain->payload.text().size());
  EXPECT_EQ(folded->transforms, std::vector<std::string>{"json_field_fold"});
  EXPECT_TRUE(request->validate(*plain, {}).ok());
  EXPECT_TRUE(request->validate(*folded, {}).ok());

  RenderedRequest tampered = *folded;
  std::string text = tampered.payload.text();
  // Changes one letter of the first "north". The text still has its folded structure and transform
  // name, but it no longer decodes to the snapshot, so validation must compare content.
  text[text.find("north")] = 'N';
  tampered.payload = RenderedPayload::Text(text);
  EXPECT_EQ(request->validate(tampered, {}).error(), FitError::Internal());

  // A lone brace is not JSON at all, so this takes the path where decoding itself fails. Only the
  // error kind is compared here.
  tampered.payload = RenderedPayload::Text("{");
  EXPECT_EQ(request->validate(tampered, {}).error().kind, FitErrorKind::kInternal);

  // Any group ID is wrong for a data request, but the errors differ: validate treats it as an
  // internal error, while render reports invalid input.
  EXPECT_EQ(request->validate(*folded, {"g"}).error(), FitError::Internal());
  EXPECT_EQ(request->render({"g"}, true).error(), FitError::InvalidInput("unexpected data groups"));
}

}  // namespace
}  // namespace kestrune
