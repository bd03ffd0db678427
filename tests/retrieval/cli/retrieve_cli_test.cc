// `kestrune compress --lossy ...` and `kestrune retrieve`, run as the user
// runs them, against a temporary store.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "../temp_root.h"
#include "base/sha256.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kestrune {
namespace {

using testing::ReadFile;
using testing::TempRoot;
using testing::WriteFile;

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs the command with `arguments` (already shell-safe); captures both streams.
Ran Kestrune(const TempRoot& scratch, const std::string& arguments) {
  const std::string out = scratch / "stdout", err = scratch / "stderr";
  const std::string command =
      std::string(KESTRUNE_CLI) + " " + arguments + " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  Ran ran;
  ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ran.out = ReadFile(out);
  ran.err = ReadFile(err);
  return ran;
}

std::string Records(int count) {
  std::string out = R"({"jobs":[)";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"id":)" + std::to_string(i) + R"(,"status":)" + (i == 9 ? "503" : "200") +
           R"(,"log":"job )" + std::to_string(i) +
           R"( fetched its inputs, built the artefact, ran the unit and integration suites, )"
           R"(uploaded the results and released its worker back to the shared pool; the cache )"
           R"(was warm, no retries were needed and every artefact matched its recorded digest"})";
  }
  return out + "]}";
}

// Replaces every marker by what `retrieve` prints for it.
void Resolve(json::Value& value, const TempRoot& scratch, const std::string& store) {
  if (value.is_array()) {
    for (json::Value& item : value.as_array()) Resolve(item, scratch, store);
  } else if (value.is_object()) {
    if (const json::Value* marker = value.find("$kr_ref")) {
      const Ran ran = Kestrune(scratch, "retrieve --store " + store + " --holder " +
                                            marker->find("namespace")->as_string() + " " +
                                            marker->find("hash")->as_string());
      ASSERT_EQ(ran.status, 0) << ran.err;
      value = json::Read(ran.out).value();
      return;
    }
    for (json::Member& member : value.as_object()) Resolve(member.value, scratch, store);
  }
}

TEST(RetrieveCommand, LossyCompressThenRetrieveGivesTheInputBack) {
  TempRoot scratch;
  const std::string input = Records(80);
  WriteFile(scratch / "in.json", input);
  const std::string store = scratch / "store";
  const Ran compressed =
      Kestrune(scratch,
               "compress --kind json --lossy --disable json_field_fold --disable json_value_dict "
               "--holder team --store " +
                   store + " " + (scratch / "in.json"));
  ASSERT_EQ(compressed.status, 0) << compressed.err;
  EXPECT_NE(compressed.out.find("\"$kr_ref\""), std::string::npos);
  EXPECT_NE(compressed.out.find("\"status\":503"), std::string::npos) << "the anomaly stays";
  json::Value output = json::Read(compressed.out).value();
  Resolve(output, scratch, store);
  EXPECT_TRUE(json::ToCompact(output) == input) << "resolved output differs from the input";

  // Lossy mode keeps the original too.
  const Ran original =
      Kestrune(scratch, "retrieve --store " + store + " --holder team " + hex_sha256(input));
  ASSERT_EQ(original.status, 0) << original.err;
  EXPECT_EQ(original.out, input);
}

TEST(RetrieveCommand, RefusesWhatItCannotVouchFor) {
  TempRoot scratch;
  const std::string store = scratch / "store";
  WriteFile(scratch / "in.txt", "some text to keep\n");
  ASSERT_EQ(Kestrune(scratch, "compress --kind plain_text --keep-original --store " + store + " " +
                                  (scratch / "in.txt"))
                .status,
            0);
  const std::string hash = hex_sha256("some text to keep\n");
  EXPECT_EQ(Kestrune(scratch, "retrieve --store " + store + " " + hash).out, "some text to keep\n");

  struct Case {
    std::string arguments;
    int status;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"retrieve --store " + store + " " + hex_sha256("absent"), 1, "InvalidInputError"},
      {"retrieve --store " + store + " --holder other " + hash, 1, "InvalidInputError"},
      {"retrieve --store " + store + " --holder .. " + hash, 1, "InvalidInputError"},
      {"retrieve --store " + store + " ABC", 1, "InvalidInputError"},
      {"retrieve --store " + store, 2, "kestrune: "},
      {"retrieve --store " + store + " " + hash + " " + hash, 2, "kestrune: "},
      {"retrieve --bogus " + hash, 2, "kestrune: "},
  };
  for (const Case& c : cases) {
    const Ran ran = Kestrune(scratch, c.arguments);
    EXPECT_EQ(ran.status, c.status) << c.arguments;
    EXPECT_EQ(ran.err.rfind(c.error_prefix, 0), 0u) << c.arguments << ": " << ran.err;
    EXPECT_TRUE(ran.out.empty()) << c.arguments;
  }

  // Corrupt bytes are refused, and retrieving changes nothing on disk.
  const std::string data = store + "/default/" + hash + ".bin";
  WriteFile(data, "some text to keeP\n");
  const auto before = std::filesystem::last_write_time(data);
  const Ran corrupt = Kestrune(scratch, "retrieve --store " + store + " " + hash);
  EXPECT_EQ(corrupt.status, 1);
  EXPECT_EQ(corrupt.err.rfind("InternalError", 0), 0u) << corrupt.err;
  EXPECT_EQ(std::filesystem::last_write_time(data), before);
  EXPECT_EQ(ReadFile(data), "some text to keeP\n");
}

}  // namespace
}  // namespace kestrune
