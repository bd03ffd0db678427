// The work that the module runs on the host's pool, with allocations made
// to fail: from the first onwards, then from the second onwards, and so on
// until the work finishes without a failure. Each time the work must return
// or throw std::bad_alloc (which the binding turns into "InternalError"):
// never end the process, and, under the sanitizers, leave nothing leaked or
// broken behind. A destructor or a noexcept function that allocates while
// the failure unwinds is what this finds.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fit/count_input.h"
#include "fit/receipt.h"
#include "host/cancel.h"
#include "host/client.h"
#include "host/fit_driver.h"
#include "json/reader.h"
#include "json/value.h"
#include "support/failing_allocator.h"

namespace kestrune::host {
namespace {

using test_support::FailEachAllocationInTurn;

TEST(OutOfMemoryTest, CountsFailCleanly) {
  const std::string text =
      R"({"format":"text","scope":"rendered_text","payload":"Fitting prompts: 123 tokens, {\"a\": [1, 2]}\n"})";
  const std::string chat =
      R"({"format":"openai_chat","scope":"provider_request","payload":{"model":"gpt-4o-2024-08-06",)"
      R"("messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"hello","name":"ann"}]}})";
  ASSERT_TRUE(count_document(text, "encoding", "o200k_base").ok());
  ASSERT_TRUE(count_document(chat, "openai", "gpt-4o-2024-08-06").ok());
  EXPECT_GT(FailEachAllocationInTurn([&] { (void)count_document(text, "encoding", "o200k_base"); }), 0);
  EXPECT_GT(FailEachAllocationInTurn([&] { (void)count_document(chat, "openai", "gpt-4o-2024-08-06"); }), 0);
}

// Begins a fit with a target that neither the input nor its compressed form
// meets, counted by `counter` ("custom" when the host counts: it answers
// every count action with a quarter of the payload's length). Returns the
// last action's name, "done" when the fit ran to its end and its receipt
// reads back, or "" when something failed.
std::string RunFit(const std::string& input, const std::string& counter) {
  auto client = Client::Create(std::nullopt, 4, 1000);
  if (!client.ok()) return "";
  auto owner = (*client)->begin_fit(std::make_shared<Cancel>());
  if (!owner.ok()) return "";
  const std::string options = R"({"target":10,"mode":"strict","allow_selection":true,)" + counter + "}";
  auto driver = FitDriver::Begin(std::move(owner).value(), input, options);
  if (!driver.ok()) return "";
  std::string action = driver->action();
  for (int steps = 0; steps < 32; ++steps) {
    auto parsed = json::Read(action);
    if (!parsed.ok() || !parsed->is_object()) return "";
    const json::Value* kind = parsed->find("action");
    if (kind == nullptr || !kind->is_string()) return "";
    if (kind->as_string() == "done") {
      // The host reads the receipt back as receiptJson does.
      const json::Value* receipt = parsed->find("receipt");
      if (receipt == nullptr || !receipt->is_string()) return "";
      return normalize_receipt_json(receipt->as_string()).ok() ? "done" : "";
    }
    if (kind->as_string() != "count") return kind->as_string();
    const json::Value* payload = parsed->find("payload");
    const size_t size = payload != nullptr && payload->is_string() ? payload->as_string().size() : 100;
    auto next = driver->step("{\"tokens\":" + std::to_string(size / 4) + ",\"basis\":\"exact\"}",
                             std::string("mine"));
    if (!next.ok()) return "";
    action = std::move(next).value();
  }
  return "";
}

TEST(OutOfMemoryTest, FitsFailCleanly) {
  const std::string custom = R"("counter_kind":"custom","counter_value":"mine")";
  const std::string encoding = R"("counter_kind":"encoding","counter_value":"cl100k_base")";
  const std::string openai = R"("counter_kind":"openai","counter_value":"gpt-4o-2024-08-06")";
  const std::string data =
      R"({"kind":"json_data","representation":"folded","value":[)"
      R"({"id":1,"name":"alpha","tags":["x","y"],"ok":true},{"id":2,"name":"beta","tags":["x"],"ok":true},)"
      R"({"id":3,"name":"alpha","tags":[],"ok":false},{"id":4,"name":"gamma","tags":["y"],"ok":true}]})";
  const std::string context =
      R"({"kind":"context","query":"why did the export fail?","groups":[)"
      R"({"id":"runbook","required":true,"content":{"kind":"text","text":"Restart the exporter."}},)"
      R"({"id":"log","content":{"kind":"text","text":"export failed: disk full on /var"}}]})";
  const std::string chat =
      R"({"kind":"openai_chat","query":"and tomorrow?","groups":[{"id":"old","indices":[1,2]}],)"
      R"("payload":{"model":"gpt-4o-2024-08-06","messages":[{"role":"system","content":"Be brief."},)"
      R"({"role":"user","content":"weather today?"},{"role":"assistant","content":"Sunny, 21 C."},)"
      R"({"role":"user","content":"and tomorrow?"}]}})";
  const std::string messages =
      R"({"kind":"anthropic_messages","payload":{"model":"claude-x","max_tokens":64,"system":"Be brief.",)"
      R"("messages":[{"role":"user","content":"weather today?"}]}})";
  const std::pair<const std::string*, const std::string*> fits[] = {
      {&data, &custom}, {&data, &encoding}, {&context, &custom},
      {&chat, &openai}, {&chat, &custom}, {&messages, &encoding},
  };
  for (const auto& [input, counter] : fits) {
    ASSERT_EQ(RunFit(*input, *counter), "done") << *input << " " << *counter;
    EXPECT_GT(FailEachAllocationInTurn([&] { (void)RunFit(*input, *counter); }), 0);
  }
}

}  // namespace
}  // namespace kestrune::host
