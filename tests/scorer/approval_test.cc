#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "json/writer.h"
#include "scorer/file_access.h"
#include "scorer/select_runtime_config.h"
#include "scorer_fixture.h"

namespace kestrune::scorer {
namespace {

namespace fs = std::filesystem;
using testing::Assets;
using testing::ReadFile;
using testing::TempDir;
using testing::WithMember;
using testing::WithoutMember;
using testing::WriteFile;

class ApprovalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { assets_ = new Assets(); }
  static void TearDownTestSuite() {
    delete assets_;
    assets_ = nullptr;
  }
  static json::Value approval() { return assets_->approval(); }
  static Assets* assets_;
};
Assets* ApprovalTest::assets_ = nullptr;

json::Value Str(const std::string& s) { return json::Value(s); }
json::Value Num(uint64_t n) { return json::Value(n); }

TEST_F(ApprovalTest, ProvisionedApprovalPassesAndDescribesTheScorer) {
  auto config = SelectRuntimeConfig::from_path(assets_->approval_path());
  ASSERT_TRUE(config.ok());
  ScorerInfo info = config->scorer_info();
  EXPECT_EQ(info.runtime_id,
            "kestrune-select-runtime/0.1.0+reference:" + config->runtime_source_sha256);
  EXPECT_EQ(info.revision, config->revision);
  EXPECT_EQ(info.manifest_hash, config->manifest_sha256);
  EXPECT_EQ(info.device, "cpu");
  EXPECT_EQ(info.precision, "fp32");
  EXPECT_EQ(info.qualification, "unqualified");
  // to_json gives back the approval, key for key and in order.
  EXPECT_EQ(json::ToCompact(config->to_json()), json::ToCompact(approval()));
}

TEST_F(ApprovalTest, EachBrokenValueIsRejected) {
  const json::Value base = approval();
  std::string hex64(64, 'a');
  struct Case {
    const char* rule;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"sixteenth key", WithMember(base, "notes", Str("x"))},
      {"missing approved_by", WithoutMember(base, "approved_by")},
      {"missing cleanup", WithoutMember(base, "cleanup_timeout_ms")},
      {"trailing data", WithMember(base, "device", Str("cpu")) + " {}"},
      {"not an object", "[]"},
      {"path not a string", WithMember(base, "bundle", Num(1))},
      {"integer as string", WithMember(base, "startup_timeout_ms", Str("100"))},
      {"negative integer", WithMember(base, "startup_timeout_ms", json::Value(int64_t{-1}))},
      {"float integer", WithMember(base, "startup_timeout_ms", json::Value(100.0))},
      {"relative interpreter", WithMember(base, "python_executable", Str("usr/bin/python3"))},
      {"relative scratch root", WithMember(base, "scratch_root", Str("."))},
      {"upper-case digest", WithMember(base, "python_sha256", Str(std::string(64, 'A')))},
      {"63-character digest", WithMember(base, "manifest_sha256", Str(hex64.substr(1)))},
      {"65-character digest", WithMember(base, "runtime_source_sha256", Str(hex64 + "a"))},
      {"upper-case revision", WithMember(base, "revision", Str(std::string(64, 'F')))},
      {"version with space", WithMember(base, "runtime_version", Str("1 0"))},
      {"version with slash", WithMember(base, "runtime_version", Str("1/0"))},
      {"version with colon", WithMember(base, "runtime_version", Str("1:0"))},
      {"empty version", WithMember(base, "runtime_version", Str(""))},
      {"129-byte version", WithMember(base, "runtime_version", Str(std::string(129, '1')))},
      {"blank approver", WithMember(base, "approved_by", Str(" \t \xe2\x80\x83"))},
      {"next-line approver", WithMember(base, "approved_by", Str("\xc2\x85"))},
      {"257-byte approver", WithMember(base, "approved_by", Str(std::string(257, 'x')))},
      {"cpu with bf16", WithMember(base, "precision", Str("fp32-parameters-bf16-autocast"))},
      {"cuda:1", WithMember(base, "device", Str("cuda:1"))},
      {"startup 0", WithMember(base, "startup_timeout_ms", Num(0))},
      {"startup 120001", WithMember(base, "startup_timeout_ms", Num(120001))},
      {"inference 999", WithMember(base, "inference_timeout_ms", Num(999))},
      {"inference 30001", WithMember(base, "inference_timeout_ms", Num(30001))},
      {"cleanup 0", WithMember(base, "cleanup_timeout_ms", Num(0))},
      {"cleanup 1001", WithMember(base, "cleanup_timeout_ms", Num(1001))},
      {"missing scratch root", WithMember(base, "scratch_root", Str(assets_->dir() + "/none"))},
      {"missing bundle", WithMember(base, "bundle", Str(assets_->dir() + "/none"))},
      {"interpreter digest", WithMember(base, "python_sha256", Str(hex64))},
      {"runtime digest", WithMember(base, "runtime_source_sha256", Str(hex64))},
      {"manifest digest", WithMember(base, "manifest_sha256", Str(hex64))},
      {"revision differs from manifest", WithMember(base, "revision", Str(hex64))},
  };
  for (const Case& c : cases) {
    auto config = SelectRuntimeConfig::from_json(c.text);
    ASSERT_FALSE(config.ok()) << c.rule;
    EXPECT_EQ(config.error(), RuntimeError::kConfig) << c.rule;
  }
  // cuda:0 pairs only with its own precision.
  std::string cuda_fp32 = WithMember(base, "device", Str("cuda:0"));
  EXPECT_FALSE(SelectRuntimeConfig::parse(cuda_fp32).ok());
  json::Value cuda = base;
  *cuda.find("device") = Str("cuda:0");
  *cuda.find("precision") = Str("fp32-parameters-bf16-autocast");
  EXPECT_TRUE(SelectRuntimeConfig::from_json(json::ToCompact(cuda)).ok());
}

TEST_F(ApprovalTest, BoundaryValuesAreAccepted) {
  const json::Value base = approval();
  const std::vector<std::pair<std::string, json::Value>> accepted = {
      {"runtime_version", Str("2.0+local-build_7.1")},
      {"runtime_version", Str(std::string(128, '9'))},
      {"approved_by", Str(std::string(256, 'x'))},
      {"approved_by", Str("  ops team ")},
      {"approved_by", Str("\xe2\x80\x8b")},  // a zero-width space is not white space
      {"startup_timeout_ms", Num(1)},
      {"startup_timeout_ms", Num(120000)},
      {"inference_timeout_ms", Num(1000)},
      {"inference_timeout_ms", Num(30000)},
      {"cleanup_timeout_ms", Num(1000)},
  };
  for (const auto& [key, value] : accepted) {
    EXPECT_TRUE(SelectRuntimeConfig::from_json(WithMember(base, key, value)).ok()) << key;
  }
}

TEST_F(ApprovalTest, ApprovalFileIsBoundedBeforeParsing) {
  std::string text = json::ToCompact(approval());
  TempDir dir;
  WriteFile(dir / "exact.json", text + std::string(kApprovalLimit - text.size(), ' '));
  WriteFile(dir / "over.json", text + std::string(kApprovalLimit + 1 - text.size(), ' '));
  EXPECT_TRUE(SelectRuntimeConfig::from_path(dir / "exact.json").ok());
  EXPECT_FALSE(SelectRuntimeConfig::from_path(dir / "over.json").ok());
  EXPECT_FALSE(SelectRuntimeConfig::from_path(dir / "missing.json").ok());
}

TEST(ReadBoundedTest, ReadsUpToTheLimitAndNeverWaits) {
  TempDir dir;
  WriteFile(dir / "ten", "0123456789");
  EXPECT_EQ(*read_bounded(dir / "ten", 10), "0123456789");
  EXPECT_FALSE(read_bounded(dir / "ten", 9).ok());
  EXPECT_FALSE(read_bounded(dir / "absent", 10).ok());
  EXPECT_FALSE(read_bounded(dir.path(), 10).ok());  // a directory
  // A device that never ends costs limit + 1 bytes.
  EXPECT_FALSE(read_bounded("/dev/zero", 1024).ok());
  // A FIFO without a writer must not block the reader.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(*read_bounded(dir / "fifo", 10), "");
}

TEST(PathInsideTest, ComparesWholeComponents) {
  EXPECT_TRUE(PathInside("/a/b", "/a/b/c"));
  EXPECT_FALSE(PathInside("/a/b", "/a/bc"));
  EXPECT_FALSE(PathInside("/a/b", "/a/b"));
  EXPECT_FALSE(PathInside("/a/b", "/a"));
  EXPECT_TRUE(PathInside("/", "/x"));
}

// Each case gets its own assets, since they change files on disk.
class AssetChangeTest : public ::testing::Test {
 protected:
  // Re-pins the runtime digest and manifest digest after a deliberate change,
  // so that only the rule under test can fail.
  std::string Repinned() {
    json::Value base = assets_.approval();
    auto root = CanonicalPath(assets_.runtime());
    auto digest = RuntimeSourceDigest(*root);
    *base.find("runtime_source_sha256") = json::Value(digest.ok() ? *digest : std::string(64, '0'));
    *base.find("manifest_sha256") =
        json::Value(hex_sha256(ReadFile(assets_.bundle() + "/ettin-manifest.json")));
    return json::ToCompact(base);
  }
  bool Accepted() { return SelectRuntimeConfig::from_json(Repinned()).ok(); }

  Assets assets_;
};

TEST_F(AssetChangeTest, RuntimeDirectoryHoldsOnlyTheSevenFilesAndPycache) {
  fs::create_directory(assets_.runtime() + "/__pycache__");
  EXPECT_TRUE(Accepted());
  WriteFile(assets_.runtime() + "/.DS_Store", "");
  EXPECT_FALSE(Accepted());
  fs::remove(assets_.runtime() + "/.DS_Store");
  WriteFile(assets_.runtime() + "/notes.txt", "");
  EXPECT_FALSE(Accepted());
  fs::remove(assets_.runtime() + "/notes.txt");
  fs::remove(assets_.runtime() + "/provision.py");
  EXPECT_FALSE(Accepted());
}

TEST_F(AssetChangeTest, RuntimeFileLinkedOutOfTheRootIsRejected) {
  std::string outside = assets_.dir() + "/outside.py";
  fs::copy_file(assets_.runtime() + "/ettin.py", outside);
  fs::remove(assets_.runtime() + "/ettin.py");
  fs::create_symlink(outside, assets_.runtime() + "/ettin.py");
  // Same bytes, but from outside the root: rejected whatever the digest.
  json::Value base = assets_.approval();
  EXPECT_FALSE(SelectRuntimeConfig::from_json(json::ToCompact(base)).ok());
  EXPECT_FALSE(Accepted());
}

TEST_F(AssetChangeTest, RuntimeFileLinkedInsideTheRootIsAccepted) {
  fs::create_directory(assets_.runtime() + "/__pycache__");
  fs::rename(assets_.runtime() + "/ettin.py", assets_.runtime() + "/__pycache__/ettin.py");
  fs::create_symlink("__pycache__/ettin.py", assets_.runtime() + "/ettin.py");
  EXPECT_TRUE(SelectRuntimeConfig::from_json(json::ToCompact(assets_.approval())).ok());
}

TEST_F(AssetChangeTest, RuntimeDigestCoversNamesWithContents) {
  std::string worker = ReadFile(assets_.runtime() + "/worker.py");
  std::string ettin = ReadFile(assets_.runtime() + "/ettin.py");
  WriteFile(assets_.runtime() + "/worker.py", ettin);
  WriteFile(assets_.runtime() + "/ettin.py", worker);
  EXPECT_FALSE(SelectRuntimeConfig::from_json(json::ToCompact(assets_.approval())).ok());
  // The digest is over name, NUL, content, NUL for each file in order.
  std::string expected;
  for (std::string_view name : kRuntimeFiles) {
    expected.append(name);
    expected.push_back('\0');
    expected += ReadFile(assets_.runtime() + "/" + std::string(name));
    expected.push_back('\0');
  }
  EXPECT_EQ(*RuntimeSourceDigest(*CanonicalPath(assets_.runtime())), hex_sha256(expected));
}

TEST_F(AssetChangeTest, ManifestRevisionMustBeThePinnedString) {
  std::string manifest_path = assets_.bundle() + "/ettin-manifest.json";
  std::string revision = assets_.config().revision;
  std::string upper = revision;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> manifests = {
      "{\"revision\":7}",
      "{\"model\":\"lexical-model.json\"}",
      "{\"revision\":\"" + upper + "\"}",
      "[\"" + revision + "\"]",
      "not json",
  };
  for (const std::string& manifest : manifests) {
    WriteFile(manifest_path, manifest);
    EXPECT_FALSE(Accepted()) << manifest;
  }
  WriteFile(manifest_path, "{\"other\":[1,2],\"revision\":\"" + revision + "\"}");
  EXPECT_TRUE(Accepted());
}

}  // namespace
}  // namespace kestrune::scorer
