#include "retrieval/retrieval_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "base/sha256.h"
#include "retrieval/entry_meta.h"
#include "retrieval/file_ops.h"
#include "retrieval/stored_entry.h"
#include "temp_root.h"

namespace kestrune {
namespace {

using testing::ReadFile;
using testing::TempRoot;
using testing::WriteFile;
namespace fs = std::filesystem;

constexpr const char kSecret[] = "key sk-abcdefghijklmnopqrstuvwxyz0123";

RetrievalStore OnDisk(const TempRoot& root) {
  auto store = RetrievalStore::open("filesystem", root.path(), "sha256");
  EXPECT_TRUE(store.ok());
  return std::move(store).value();
}

EntryMeta MetaOf(const TempRoot& root, const std::string& space, const std::string& bytes) {
  auto meta = ParseEntryMeta(ReadFile(root / (space + "/" + hex_sha256(bytes) + ".meta.json")));
  EXPECT_TRUE(meta.ok());
  return meta.ok() ? *meta : EntryMeta{};
}

// Every complete entry under the root holds bytes that hash to its name and
// metadata that parses and names their length; returns how many there are.
size_t CheckEveryEntry(const TempRoot& root) {
  size_t complete = 0;
  for (const auto& space : fs::directory_iterator(root.path())) {
    if (!space.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(space.path())) {
      const std::string name = file.path().filename().string();
      if (name.size() != 68 || name.substr(64) != ".bin") continue;
      const std::string hash = name.substr(0, 64);
      const fs::path meta = space.path() / (hash + ".meta.json");
      if (!fs::is_regular_file(meta)) continue;
      auto read = read_stored_entry(root.path(), space.path().filename().string(), hash);
      EXPECT_TRUE(read.ok()) << name << ": " << read.error().message;
      ++complete;
    }
  }
  return complete;
}

TEST(RetrievalStoreOpen, ChecksTheDigestFirstThenTheBackend) {
  struct Case {
    const char* backend;
    const char* digest;
    const char* message;  // nullptr: opens
  };
  const Case cases[] = {
      {"filesystem", "md5",
       "retrieval hash_algorithm \"md5\" is not implemented yet in v0.2; only \"sha256\" is "
       "supported"},
      {"nonsense", "sha\"1",
       "retrieval hash_algorithm \"sha\\\"1\" is not implemented yet in v0.2; only \"sha256\" is "
       "supported"},
      {"sqlite", "sha256",
       "retrieval backend \"sqlite\" is not implemented yet in v0.2; use \"memory\" or "
       "\"filesystem\""},
      {"fs", "sha256",
       "unknown retrieval backend \"fs\"; expected \"memory\" or \"filesystem\" (\"sqlite\" is a "
       "documented v0.2 scope cut)"},
      {"memory", "sha256", nullptr},
      {"filesystem", "sha256", nullptr},
  };
  TempRoot root;
  const std::string untouched = root / "not/yet";
  for (const Case& c : cases) {
    auto store = RetrievalStore::open(c.backend, untouched, c.digest);
    if (c.message == nullptr) {
      EXPECT_TRUE(store.ok()) << c.backend;
      continue;
    }
    ASSERT_FALSE(store.ok()) << c.backend;
    EXPECT_EQ(store.error().kind, KestruneErrorKind::kConfig);
    EXPECT_EQ(store.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(untouched));
}

TEST(RetrievalStoreInput, RefusesSecretsThenBadNamespaces) {
  struct Case {
    std::string bytes, space;
    std::optional<KestruneErrorKind> kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"x", "", KestruneErrorKind::kInvalidInput, "invalid retrieval namespace: \"\""},
      {"x", ".", KestruneErrorKind::kInvalidInput, "invalid retrieval namespace: \".\""},
      {"x", "..", KestruneErrorKind::kInvalidInput, "invalid retrieval namespace: \"..\""},
      {"x", "a/b", KestruneErrorKind::kInvalidInput, "invalid retrieval namespace: \"a/b\""},
      {"x", "a\\b", KestruneErrorKind::kInvalidInput, "invalid retrieval namespace: \"a\\\\b\""},
      {"x", "a\"/\n", KestruneErrorKind::kInvalidInput,
       "invalid retrieval namespace: \"a\\\"/\\n\""},
      {kSecret, "..", KestruneErrorKind::kSecretRefused,
       "refusing to persist bytes that match a secret-redaction pattern"},
      {"x", std::string("a\0b", 3), KestruneErrorKind::kInvalidInput,
       "invalid retrieval namespace: \"a\\0b\""},
      // Control characters, C1 ones too, are escaped; bytes that are not
      // UTF-8 show as U+FFFD.
      {"x", "\x1b/\xc2\x85\xc2\xa0\xff", KestruneErrorKind::kInvalidInput,
       "invalid retrieval namespace: \"\\u{1b}/\\u{85}\xc2\xa0\xef\xbf\xbd\""},
      {"x", "...", std::nullopt, ""},
      {"x", ".a", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    KestruneStatus status = validate_store_input(c.bytes, c.space);
    ASSERT_EQ(status.ok(), !c.kind) << c.space;
    if (c.kind) {
      EXPECT_EQ(status.error().kind, *c.kind);
      EXPECT_EQ(status.error().message, c.message);
    }
  }
}

TEST(RetrievalStoreFilesystem, WritesTheLayoutWithModesBeforeTheMask) {
  TempRoot root;
  const mode_t old_mask = ::umask(0);
  auto store = OnDisk(root);
  auto marker = store.store("[1,2]", "agent", 60);
  ::umask(old_mask);
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ(marker->hash, hex_sha256("[1,2]"));
  EXPECT_EQ(marker->name_space, "agent");
  EXPECT_EQ(marker->bytes, 5u);
  const std::string base = root / ("agent/" + marker->hash);
  EXPECT_EQ(ReadFile(base + ".bin"), "[1,2]");
  const EntryMeta meta = MetaOf(root, "agent", "[1,2]");
  EXPECT_EQ(meta.version, 1u);
  EXPECT_EQ(meta.ttl_seconds, 60u);
  EXPECT_EQ(meta.bytes, 5u);
  EXPECT_EQ(ReadFile(base + ".meta.json"), SerializeEntryMeta(meta));
  struct stat info;
  ASSERT_EQ(::stat((base + ".bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat((root / "agent").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0777u);
  ASSERT_EQ(::stat((root / ".kestrune.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  // Only the two entry files: no sidecar survives a successful write.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "agent"), fs::directory_iterator()), 2);
}

TEST(RetrievalStoreFilesystem, RewriteKeepsLeasesVersionAndLaterExpiry) {
  TempRoot root;
  auto store = OnDisk(root);
  ASSERT_TRUE(store.store("abc", "h", 1000).ok());
  // A lease and version 0 planted by some other reader of the layout.
  const std::string meta_path = root / ("h/" + hex_sha256("abc") + ".meta.json");
  EntryMeta planted = MetaOf(root, "h", "abc");
  planted.version = 0;
  planted.leases = {{"reader", 42}};
  WriteFile(meta_path, SerializeEntryMeta(planted));

  ASSERT_TRUE(store.store("abc", "h", 5).ok());
  const EntryMeta after = MetaOf(root, "h", "abc");
  EXPECT_EQ(after.version, 0u);
  EXPECT_EQ(after.leases, planted.leases);
  ASSERT_TRUE(after.ttl_seconds);
  EXPECT_GE(after.stored_at_unix + *after.ttl_seconds, planted.stored_at_unix + 1000);

  ASSERT_TRUE(store.store("abc", "h", std::nullopt).ok());
  EXPECT_FALSE(MetaOf(root, "h", "abc").ttl_seconds);
}

// Both backends must refuse a whole batch when any item is refused or the
// budget is exceeded, and admit one that lands exactly on the budget.
class BatchTest : public ::testing::TestWithParam<bool> {
 protected:
  RetrievalStore Make() { return GetParam() ? RetrievalStore::memory() : OnDisk(root_); }
  bool Holds(const RetrievalStore& store, const std::string& bytes) {
    if (store.is_memory()) return store.memory_entry("ns", hex_sha256(bytes)).has_value();
    return fs::exists(root_ / ("ns/" + hex_sha256(bytes) + ".bin"));
  }
  TempRoot root_;
};

TEST_P(BatchTest, RefusedItemStoresNothing) {
  RetrievalStore store = Make();
  auto batch = store.store_batch_within({{"first", "ns", 1}, {kSecret, "ns", 1}}, std::nullopt);
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().kind, KestruneErrorKind::kSecretRefused);
  EXPECT_FALSE(Holds(store, "first"));
  batch = store.store_batch_within({{"first", "ns", 1}, {"second", "../x", 1}}, std::nullopt);
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().kind, KestruneErrorKind::kInvalidInput);
  EXPECT_FALSE(Holds(store, "first"));
}

TEST_P(BatchTest, BudgetCountsHeldBytesAndDistinctNewEntries) {
  RetrievalStore store = Make();
  ASSERT_TRUE(store.store("0123456789", "ns", std::nullopt).ok());  // 10 held
  // "abc" twice and the held entry again: 10 + 3 + 4.
  const std::vector<StoreItem> batch = {
      {"abc", "ns", 1}, {"abc", "ns", 1}, {"0123456789", "ns", 1}, {"defg", "ns", 1}};
  auto refused = store.store_batch_within(batch, 16);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), KestruneError::BudgetExceeded(16, 17));
  EXPECT_FALSE(Holds(store, "abc"));
  auto admitted = store.store_batch_within(batch, 17);
  ASSERT_TRUE(admitted.ok());
  ASSERT_EQ(admitted->size(), 4u);
  EXPECT_EQ((*admitted)[1].hash, hex_sha256("abc"));
  EXPECT_TRUE(Holds(store, "abc"));
  EXPECT_TRUE(Holds(store, "defg"));
}

INSTANTIATE_TEST_SUITE_P(Backends, BatchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Memory" : "Filesystem"; });

TEST(RetrievalStoreFilesystem, EmptyBatchCreatesRootAndLockOnly) {
  TempRoot parent;
  auto store = RetrievalStore::open("filesystem", parent / "a/b", "sha256");
  ASSERT_TRUE(store.ok());
  auto markers = store->store_batch_within({}, 0);
  ASSERT_TRUE(markers.ok());
  EXPECT_TRUE(markers->empty());
  EXPECT_TRUE(fs::is_regular_file(parent / "a/b/.kestrune.lock"));
}

TEST(RetrievalStoreFilesystem, HalfEntriesAreRewrittenWholeAndCountAsNew) {
  TempRoot root;
  auto store = OnDisk(root);
  ASSERT_TRUE(store.store("payload", "ns", 100).ok());
  const std::string base = root / ("ns/" + hex_sha256("payload"));
  EntryMeta planted = MetaOf(root, "ns", "payload");
  planted.leases = {{"gone", 1}};
  WriteFile(base + ".meta.json", SerializeEntryMeta(planted));
  fs::remove(base + ".bin");
  // Left over from a writer that died mid-batch.
  WriteFile(root / "ns/.payload.bin.999.0.tmp", "junk");
  WriteFile(root / "ns/.x.meta.json.999.1.bak", "{");

  // The lone metadata still counts for the budget (7), the entry as new (7).
  auto refused = store.store_batch_within({{"payload", "ns", 100}}, 13);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), KestruneError::BudgetExceeded(13, 14));
  ASSERT_TRUE(store.store_batch_within({{"payload", "ns", 100}}, 14).ok());
  EXPECT_EQ(ReadFile(base + ".bin"), "payload");
  EXPECT_TRUE(MetaOf(root, "ns", "payload").leases.empty());
  EXPECT_EQ(CheckEveryEntry(root), 1u);
}

TEST(RetrievalStoreFilesystem, CorruptMetadataFailsWithItsOwnMessage) {
  TempRoot root;
  auto store = OnDisk(root);
  ASSERT_TRUE(store.store("abc", "ns", 1).ok());
  WriteFile(root / ("ns/" + hex_sha256("abc") + ".meta.json"), "{\"bytes\":");

  auto budgeted = store.store_batch_within({{"other", "ns", 1}}, 1000);
  ASSERT_FALSE(budgeted.ok());
  EXPECT_EQ(budgeted.error().kind, KestruneErrorKind::kInternal);
  EXPECT_EQ(budgeted.error().message.rfind("invalid admission metadata: ", 0), 0u);
  EXPECT_FALSE(fs::exists(root / ("ns/" + hex_sha256("other") + ".bin")));

  // A later item failing removes the entries the batch had just created.
  auto rewrite = store.store_batch_within({{"new", "ns", 1}, {"abc", "ns", 1}}, std::nullopt);
  ASSERT_FALSE(rewrite.ok());
  EXPECT_EQ(rewrite.error().message.rfind("invalid retrieval metadata: ", 0), 0u);
  EXPECT_FALSE(fs::exists(root / ("ns/" + hex_sha256("new") + ".bin")));
  EXPECT_FALSE(fs::exists(root / ("ns/" + hex_sha256("new") + ".meta.json")));
  EXPECT_EQ(ReadFile(root / ("ns/" + hex_sha256("abc") + ".bin")), "abc");
}

// Metadata that the store's reading side may leave: valid, with a member
// this store must ignore, or with many leases it must carry over. Neither
// may block a rewrite or a budget check.
TEST(RetrievalStoreFilesystem, ForeignMetadataIsReadWhateverItsDepthAndLeases) {
  const std::string head = R"({"version":1,"stored_at_unix":1,"ttl_seconds":null,"bytes":3,"leases":[)";
  std::string deep = "0";
  for (int i = 0; i < 20; ++i) deep = "[" + deep + "]";
  std::string leases;
  for (int i = 0; i < 25000; ++i) {
    leases += (i ? "," : "") + std::string(R"({"holder":"holder-)") + std::to_string(i) +
              R"(","retain_until_unix":4102444800})";
  }
  for (const std::string& meta : {head + R"(],"reader_state":)" + deep + "}", head + leases + "]}"}) {
    SCOPED_TRACE(meta.substr(0, 120));
    TempRoot root;
    auto store = OnDisk(root);
    ASSERT_TRUE(store.store("abc", "ns", std::nullopt).ok());
    WriteFile(root / ("ns/" + hex_sha256("abc") + ".meta.json"), meta);
    auto budgeted = store.store_batch_within({{"xyz", "other", std::nullopt}}, 1000);
    EXPECT_TRUE(budgeted.ok()) << budgeted.error().message;
    auto rewrite = store.store("abc", "ns", std::nullopt);
    EXPECT_TRUE(rewrite.ok()) << rewrite.error().message;
    EXPECT_EQ(MetaOf(root, "ns", "abc").leases.size(), ParseEntryMeta(meta)->leases.size());
  }
}

TEST(RetrievalStoreFilesystem, PlantedSymbolicLinksSendNoWritesOutside) {
  TempRoot root, outside;
  auto store = OnDisk(root);
  fs::create_symlink(outside.path(), root / "linked");
  auto through_dir = store.store("abc", "linked", 1);
  ASSERT_FALSE(through_dir.ok());
  EXPECT_EQ(through_dir.error().kind, KestruneErrorKind::kIo);
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A data file linked to an outside file is replaced, not written through.
  WriteFile(outside / "victim", "keep me");
  fs::create_directory(root / "ns");
  const std::string base = root / ("ns/" + hex_sha256("abc"));
  fs::create_symlink(outside / "victim", base + ".bin");
  ASSERT_TRUE(store.store("abc", "ns", 1).ok());
  EXPECT_EQ(ReadFile(outside / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(base + ".bin"));
  EXPECT_EQ(ReadFile(base + ".bin"), "abc");

  TempRoot locked;
  fs::create_symlink(outside / "lock", locked / ".kestrune.lock");
  auto lock = RetrievalStore::open("filesystem", locked.path(), "sha256")->store("a", "ns", 1);
  EXPECT_FALSE(lock.ok());
  EXPECT_FALSE(fs::exists(outside / "lock"));
}

TEST(RetrievalStoreFilesystem, UnwritableRootIsAnIoError) {
  TempRoot parent;
  WriteFile(parent / "file", "not a directory");
  auto stored =
      RetrievalStore::open("filesystem", parent / "file", "sha256")->store("abc", "ns", 1);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().kind, KestruneErrorKind::kIo);
}

std::vector<std::string> Payloads(int count, int salt) {
  std::vector<std::string> payloads;
  for (int i = 0; i < count; ++i) {
    payloads.push_back("{\"item\":" + std::to_string(i) + ",\"pad\":\"" +
                       std::string(static_cast<size_t>(200 + (i * 37 + salt) % 3000), 'x') + "\"}");
  }
  return payloads;
}

std::vector<StoreItem> Items(const std::vector<std::string>& payloads, size_t begin, size_t end) {
  std::vector<StoreItem> items;
  for (size_t i = begin; i < end; ++i) items.push_back({payloads[i], i % 2 ? "odd" : "even", 3600});
  return items;
}

TEST(RetrievalStoreFilesystem, ConcurrentProcessesLoseAndCorruptNothing) {
  TempRoot root;
  const std::vector<std::string> payloads = Payloads(120, 0);
  // An entry two writers will rewrite, already carrying a lease and a long
  // expiry that neither rewrite may lose.
  ASSERT_TRUE(OnDisk(root).store(payloads[20], "even", 1'000'000'000).ok());
  EntryMeta planted = MetaOf(root, "even", payloads[20]);
  planted.leases = {{"reader", 99}};
  WriteFile(root / ("even/" + hex_sha256(payloads[20]) + ".meta.json"),
            SerializeEntryMeta(planted));
  constexpr int kWriters = 6;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Overlapping windows: each writer shares half its items with the next.
      const size_t begin = static_cast<size_t>(writer) * 15;
      auto stored =
          OnDisk(root).store_batch_within(Items(payloads, begin, begin + 30), std::nullopt);
      ::_exit(stored.ok() ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(CheckEveryEntry(root), 105u);  // items 0..104
  const EntryMeta rewritten = MetaOf(root, "even", payloads[20]);
  EXPECT_EQ(rewritten.leases, planted.leases);
  ASSERT_TRUE(rewritten.ttl_seconds);
  EXPECT_GE(rewritten.stored_at_unix + *rewritten.ttl_seconds,
            planted.stored_at_unix + 1'000'000'000);
  for (size_t i = 0; i < 105; ++i) {
    EXPECT_TRUE(
        read_stored_entry(root.path(), i % 2 ? "odd" : "even", hex_sha256(payloads[i])).ok());
  }
}

TEST(RetrievalStoreFilesystem, WritersKilledAtAnyMomentLeaveOnlyCompleteEntries) {
  TempRoot root;
  const std::vector<std::string> payloads = Payloads(200, 11);
  std::mt19937 random(20261222);
  constexpr int kInterruptions = 40;
  for (int round = 0; round < kInterruptions; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      RetrievalStore store = OnDisk(root);
      const char go = 1;
      if (::write(ready[1], &go, 1) != 1) ::_exit(2);
      while (true)
        (void)store.store_batch_within(Items(payloads, 0, payloads.size()), std::nullopt);
    }
    ::close(ready[1]);
    char go;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    ::usleep(std::uniform_int_distribution<unsigned>(0, 20000)(random));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    CheckEveryEntry(root);
  }
  // A rerun completes every entry whatever the killed writers left.
  ASSERT_TRUE(OnDisk(root).store_batch_within(Items(payloads, 0, payloads.size()), 1 << 30).ok());
  EXPECT_EQ(CheckEveryEntry(root), payloads.size());
}

TEST(StoredEntry, ReadsCompleteEntriesAndRefusesTheRest) {
  TempRoot root;
  ASSERT_TRUE(OnDisk(root).store("hello", "ns", 1).ok());
  const std::string hash = hex_sha256("hello");
  auto read = read_stored_entry(root.path(), "ns", hash);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "hello");

  struct Case {
    std::string space, hash;
    KestruneErrorKind kind;
  };
  const Case cases[] = {
      {"ns", hash.substr(1), KestruneErrorKind::kInvalidInput},
      {"ns", std::string(64, 'A'), KestruneErrorKind::kInvalidInput},
      {"..", hash, KestruneErrorKind::kInvalidInput},
      {"other", hash, KestruneErrorKind::kInvalidInput},
      {"ns", hex_sha256("absent"), KestruneErrorKind::kInvalidInput},
  };
  for (const Case& c : cases) {
    auto refused = read_stored_entry(root.path(), c.space, c.hash);
    ASSERT_FALSE(refused.ok()) << c.space << " " << c.hash;
    EXPECT_EQ(refused.error().kind, c.kind);
  }
  WriteFile(root / ("ns/" + hash + ".bin"), "hellO");
  auto corrupt = read_stored_entry(root.path(), "ns", hash);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error().kind, KestruneErrorKind::kInternal);
}

// Rewriting an entry moves each file aside before the new one takes its
// name, so an unlocked reader would now and then find it absent.
TEST(StoredEntry, ReaderFindsAnEntryThatIsBeingRewritten) {
  TempRoot root;
  RetrievalStore store = OnDisk(root);
  const std::string bytes = R"({"id":1})";
  ASSERT_TRUE(store.store(bytes, "default", 604800).ok());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(store.store(bytes, "default", 604800).ok());
    done = true;
  });
  size_t reads = 0, failures = 0;
  while (!done) {
    auto read = read_stored_entry(root.path(), "default", hex_sha256(bytes));
    ++reads;
    if (!read.ok() || *read != bytes) ++failures;
  }
  writer.join();
  EXPECT_EQ(failures, 0u) << "of " << reads << " reads";
}

TEST(FileOps, StagingStepsOverNamesLeftByAKilledProcess) {
  // A process with this id that died while staging left its sidecars at
  // the counter values this one is about to use.
  TempRoot root;
  const std::string target = root / "abc.bin";
  const std::string probe = unique_sidecar(target, "tmp");
  const size_t end = probe.rfind('.');
  const size_t start = probe.rfind('.', end - 1) + 1;
  const uint64_t next = std::stoull(probe.substr(start, end - start)) + 1;
  std::vector<std::string> stale;
  for (uint64_t counter = next; counter < next + 3; ++counter) {
    stale.push_back(probe.substr(0, start) + std::to_string(counter) + ".tmp");
    std::ofstream(stale.back()) << "stale";
  }

  auto staged = stage_file(target, "fresh");
  ASSERT_TRUE(staged.ok()) << staged.error().message;
  EXPECT_EQ(ReadFile(*staged), "fresh");
  for (const std::string& path : stale) {
    EXPECT_NE(*staged, path);
    EXPECT_EQ(ReadFile(path), "stale");
  }
}

TEST(FileOps, SidecarsAndDefaultRoot) {
  const std::string pid = std::to_string(::getpid());
  const std::string first = unique_sidecar("/r/ns/abc.bin", "tmp");
  const std::string second = unique_sidecar("/r/ns/abc.bin", "tmp");
  EXPECT_EQ(first.rfind("/r/ns/.abc.bin." + pid + ".", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.size() - 4), ".tmp");
  EXPECT_NE(first, second);
  EXPECT_EQ(unique_sidecar("/r/ns/\xff", "bak").rfind("/r/ns/.entry." + pid + ".", 0), 0u);

  struct Case {
    const char *xdg, *home, *profile, *want;
  };
  const Case cases[] = {
      {"/x", "/h", "/p", "/x/kestrune/retrieve"},
      {"", "/h", nullptr, "/kestrune/retrieve"},
      {nullptr, "/h", "/p", "/h/.local/share/kestrune/retrieve"},
      {nullptr, nullptr, "C:/u", "C:/u/.local/share/kestrune/retrieve"},
      {nullptr, nullptr, nullptr, "./.local/share/kestrune/retrieve"},
  };
  const char* names[] = {"XDG_DATA_HOME", "HOME", "USERPROFILE"};
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.xdg, c.home, c.profile};
    for (int i = 0; i < 3; ++i) {
      if (values[i])
        ::setenv(names[i], values[i], 1);
      else
        ::unsetenv(names[i]);
    }
    EXPECT_EQ(default_store_path(), c.want);
  }
  for (int i = 0; i < 3; ++i) {
    if (saved[i])
      ::setenv(names[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace kestrune
