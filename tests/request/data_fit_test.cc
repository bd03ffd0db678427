// A json_data fit from start to finish inside the engine, with the built-in
// o200k_base counter and the folded representation.
#include <gtest/gtest.h>

#include "compress/codec.h"
#include "fit/encoding_counter.h"
#include "fit/session.h"
#include "json/reader.h"
#include "json/writer.h"
#include "request/data_request.h"

namespace kestrune {
namespace {

// Builds rows where the long warehouse text and the status repeat and only sku and stock vary,
// with stock at 7 times the index. The repetition leaves folding plenty to save in tokens.
std::string Inventory(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"sku":"part-)" + std::to_string(i) +
           R"(","warehouse":"north-east distribution centre","status":"in_stock","stock":)" +
           std::to_string(i * 7) + "}";
  }
  return out + "]";
}

// Runs one whole fit and returns its output. The counter is handed straight to drive, so a single
// call is expected to end in DoneAction. Failures are reported by EXPECT because the function
// returns a value, and std::get throws if the action is of another kind.
FitOutput FitData(const json::Value& value, std::string_view representation, uint64_t target) {
  auto request = DataRequest::data(value, representation);
  EXPECT_TRUE(request.ok());
  FitOptions options;
  // This ID and the counter created below name the same encoding, as does the counter with which
  // the test measures its target.
  options.counter_id = "encoding:o200k_base";
  options.target_tokens = target;
  auto session = FitSession::New(std::move(request).value(), options);
  EXPECT_TRUE(session.ok());
  auto counter = EncodingCounter::New("o200k_base").value();
  auto action = session->drive(*counter, std::nullopt);
  EXPECT_TRUE(action.ok());
  EXPECT_TRUE(std::holds_alternative<DoneAction>(*action));
  return std::get<DoneAction>(std::move(action).value()).output;
}

TEST(DataFitTest, FoldedCoreIsChosenAndDecodesBack) {
  const json::Value value = json::Read(Inventory(40)).value();
  const std::string compact = json::ToCompact(value);
  auto counter = EncodingCounter::New("o200k_base").value();
  RenderedRequest plain;
  plain.payload = RenderedPayload::Text(compact);
  // Counts the unfolded compact JSON. Used as the target, it is a budget the plain form meets
  // exactly, so choosing the folded form cannot be put down to a lack of room.
  const uint64_t plain_tokens = *counter->count(plain)->tokens;

  FitOutput folded = FitData(value, "folded", plain_tokens);
  const Receipt& receipt = folded.receipt;
  EXPECT_EQ(receipt.budget_status, BudgetStatus::kMet);
  EXPECT_EQ(receipt.original_tokens, plain_tokens);
  ASSERT_TRUE(receipt.baseline_tokens.has_value());
  EXPECT_LT(*receipt.baseline_tokens, plain_tokens);
  // Equal final and baseline counts show that the folded core was delivered without any further
  // reduction.
  EXPECT_EQ(receipt.final_tokens, receipt.baseline_tokens);
  EXPECT_EQ(receipt.core_transforms, std::vector<std::string>{"json_field_fold"});

  auto decoded = codec::decode_json(folded.payload.text());
  ASSERT_TRUE(decoded.ok());
  // Compares parsed values, since decoding has to restore the data and not a particular spelling
  // of it.
  EXPECT_TRUE(json::Equal(json::Read(*decoded).value(), value));

  // The plain representation never compresses.
  FitOutput as_json = FitData(value, "json", plain_tokens);
  EXPECT_TRUE(as_json.receipt.core_transforms.empty());
  // The target equals the cost of this very text, so it fits and must come out byte for byte.
  EXPECT_EQ(as_json.payload.text(), compact);
}

}  // namespace
}  // namespace kestrune
