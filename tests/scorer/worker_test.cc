/*
 * Exercises Worker against real child processes: how one is started and confined, how requests and
 * replies pass, and how its process and work directory end. Each test provisions Assets with the
 * fake runtime, sets a fake mode where it needs special behaviour, and then spawns. A worker is
 * discarded by leaving its scope or by assigning an error to the result that owns it, and cleanup
 * is checked after that point. LoadCold sends the load request and expects request id 1 in the
 * reply, so it has to be the worker's first send.
 */
#include "scorer/worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "json/writer.h"
#include "scorer/bootstrap.h"
#include "scorer/file_access.h"
#include "scorer/frame.h"
#include "scorer_fixture.h"

namespace kestrune::scorer {
namespace {

namespace fs = std::filesystem;
using testing::Assets;
using testing::ReadFile;
using testing::Runtime;
using testing::WithMember;
using testing::WriteFile;

// The next reply within a generous limit, or nothing.
std::optional<WorkerReply> NextReply(Worker& worker) {
  // 30,000 polls of up to 2 ms add up to about a minute. Every status but kEmpty ends the wait, so
  // a disconnected worker returns whatever receive left in reply, which may be nothing.
  for (int i = 0; i < 30000; ++i) {
    std::optional<WorkerReply> reply;
    if (worker.receive(std::chrono::milliseconds(2), &reply) != ReceiveStatus::kEmpty) {
      return reply;
    }
  }
  return std::nullopt;
}

json::Value LoadBody(const SelectRuntimeConfig& config, bool warm) {
  json::Object body;
  body.push_back({"config", config.to_json()});
  body.push_back({"warmup", json::Value(warm)});
  return json::Value(std::move(body));
}

// Loads the worker and checks the reply.
void LoadCold(Worker& worker, const SelectRuntimeConfig& config) {
  auto id = worker.send("load", LoadBody(config, false));
  ASSERT_TRUE(id.ok());
  auto reply = NextReply(worker);
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ok()) << static_cast<int>(reply->error());
  EXPECT_EQ(json::ToCompact(reply->value()),
            R"({"protocol_version":2,"request_id":1,"op":"ready","body":{"phase":"initialized"}})");
}

// The terminator after the last string adds no empty part, so "a\0b\0" gives {"a", "b"}, while an
// empty string between two terminators is kept.
std::vector<std::string> SplitNul(const std::string& bytes) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    parts.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Proc(pid_t pid, const std::string& what) {
  return "/proc/" + std::to_string(pid) + "/" + what;
}

TEST(WorkerTest, ChildIsStartedLockedDown) {
  Assets assets(Runtime::kFake);
  SelectRuntimeConfig config = assets.config();
  ::setenv("KESTRUNE_HOST_ONLY", "1", 1);
  // A descriptor the host forgot to mark close-on-exec must not reach the child.
  int leaked = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto worker = Worker::spawn(config);
  ::close(leaked);
  ASSERT_TRUE(worker.ok());
  Worker& w = **worker;
  // A reply proves that the child is past exec, so the /proc entries read below describe the
  // interpreter and not an earlier stage of the process.
  LoadCold(w, config);

  std::string work_dir = w.work_dir();
  // Comparing the whole list in order also proves that KESTRUNE_HOST_ONLY and the rest of this
  // process's environment were not inherited.
  std::vector<std::string> expected_env = {
      "HF_HUB_OFFLINE=1",         "TRANSFORMERS_OFFLINE=1",
      "CUDA_VISIBLE_DEVICES=0",   "TOKENIZERS_PARALLELISM=false",
      "USERNAME=kestrune-worker", "TEMP=" + work_dir,
      "TMP=" + work_dir,          "HOME=" + work_dir,
      "HF_HOME=" + work_dir};
  EXPECT_EQ(SplitNul(ReadFile(Proc(w.pid(), "environ"))), expected_env);

  std::vector<std::string> expected_args = {config.python_executable,
                                            "-I",
                                            "-S",
                                            "-B",
                                            "-u",
                                            "-c",
                                            std::string(kBootstrapText),
                                            work_dir + "/unwritten-bytecode",
                                            config.runtime_source,
                                            "worker"};
  EXPECT_EQ(SplitNul(ReadFile(Proc(w.pid(), "cmdline"))), expected_args);
  EXPECT_EQ(fs::read_symlink(Proc(w.pid(), "cwd")).string(), work_dir);
  EXPECT_EQ(fs::read_symlink(Proc(w.pid(), "fd/2")).string(), "/dev/null");
  for (const auto& entry : fs::directory_iterator(Proc(w.pid(), "fd"))) {
    std::error_code error;
    EXPECT_NE(fs::read_symlink(entry.path(), error).string(), "/dev/zero");
  }
  struct stat info;
  ASSERT_EQ(::stat(work_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(work_dir + "/unwritten-bytecode"));
  // This destroys the Worker that w refers to, so w must not be used from here on.
  worker = RuntimeError::kFailure;  // discard
  EXPECT_FALSE(fs::exists(work_dir));
  ::unsetenv("KESTRUNE_HOST_ONLY");
}

TEST(WorkerTest, WorkDirectoriesAreNumberedAndNeverReused) {
  Assets assets(Runtime::kFake);
  SelectRuntimeConfig config = assets.config();
  std::string prefix =
      *CanonicalPath(assets.scratch()) + "/kestrune-resident-" + std::to_string(::getpid()) + "-";
  // Reading the counter first makes the names predictable whatever was spawned earlier in this
  // process. If it gives 7, the first worker gets 7, the planted directory is 8 and the second
  // worker gets 9.
  uint64_t first = WorkDirectoriesNamed();
  {
    auto worker = Worker::spawn(config);
    ASSERT_TRUE(worker.ok());
    EXPECT_EQ((*worker)->work_dir(), prefix + std::to_string(first));
  }
  // A name left behind by an earlier host with this process id is stepped
  // over, and never used or removed.
  const std::string left = prefix + std::to_string(first + 1);
  fs::create_directory(left);
  WriteFile(left + "/kept", "x");
  {
    auto worker = Worker::spawn(config);
    ASSERT_TRUE(worker.ok());
    EXPECT_EQ((*worker)->work_dir(), prefix + std::to_string(first + 2));
  }
  EXPECT_TRUE(fs::exists(left + "/kept"));
}

TEST(WorkerTest, ScratchRootThroughALinkIsResolved) {
  Assets assets(Runtime::kFake);
  fs::create_directory_symlink(assets.scratch(), assets.dir() + "/scratch-link");
  auto config = SelectRuntimeConfig::from_json(
      WithMember(assets.approval(), "scratch_root", json::Value(assets.dir() + "/scratch-link")));
  ASSERT_TRUE(config.ok());
  std::string work_dir;
  {
    auto worker = Worker::spawn(*config);
    ASSERT_TRUE(worker.ok());
    work_dir = (*worker)->work_dir();
    EXPECT_EQ(ParentPath(work_dir), *CanonicalPath(assets.scratch()));
    EXPECT_TRUE(fs::is_directory(work_dir));
  }
  EXPECT_FALSE(fs::exists(work_dir));
}

TEST(WorkerTest, WorkDirectoryReplacedByALinkIsLeftAlone) {
  Assets assets(Runtime::kFake);
  std::string target = assets.dir() + "/precious";
  fs::create_directory(target);
  WriteFile(target + "/keep", "data");
  std::string work_dir;
  {
    auto worker = Worker::spawn(assets.config());
    ASSERT_TRUE(worker.ok());
    work_dir = (*worker)->work_dir();
    // With the directory moved away and a link in its place, the discard at the end of the scope
    // must neither remove the link nor reach through it into target.
    fs::rename(work_dir, work_dir + ".moved");
    fs::create_directory_symlink(target, work_dir);
  }
  EXPECT_TRUE(fs::is_symlink(work_dir));
  EXPECT_EQ(ReadFile(target + "/keep"), "data");
}

// A worker can leave a tree deeper than the removal holds descriptors for;
// discarding it must still remove all of it, and follow no link inside.
TEST(WorkerTest, WorkDirectoryOfAnyDepthIsRemoved) {
  Assets assets(Runtime::kFake);
  const std::string outside = assets.dir() + "/outside";
  fs::create_directory(outside);
  WriteFile(outside + "/keep", "data");
  std::string work_dir;
  {
    auto worker = Worker::spawn(assets.config());
    ASSERT_TRUE(worker.ok());
    work_dir = (*worker)->work_dir();
    // Each level is reached from the descriptor of the one above, and only the newest stays open
    // between steps, so building the tree itself needs few descriptors.
    int level = ::open(work_dir.c_str(), O_RDONLY | O_DIRECTORY);
    for (int depth = 0; depth < 300 && level >= 0; ++depth) {
      ASSERT_EQ(::mkdirat(level, "d", 0700), 0);
      // Links to outside go in at depths 0, 70, 140, 210 and 280, so the removal meets them near
      // the top and far down.
      if (depth % 70 == 0) {
        ASSERT_EQ(::symlinkat(outside.c_str(), level, "link"), 0);
      }
      const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY);
      ::close(level);
      level = next;
    }
    ASSERT_GE(level, 0);
    ::close(level);
  }
  EXPECT_FALSE(fs::exists(work_dir));
  EXPECT_EQ(ReadFile(outside + "/keep"), "data");
}

TEST(WorkerTest, UnexecutableInterpreterFailsAndLeavesNoDirectory) {
  Assets assets(Runtime::kFake);
  std::string copy = assets.dir() + "/python-copy";
  fs::copy_file(assets.config().python_executable, copy);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  // The copy stays readable and the approval is given its path and hash, so the missing execute
  // permission is the one thing that stands in the way of a start.
  json::Value approval = assets.approval();
  *approval.find("python_executable") = json::Value(copy);
  *approval.find("python_sha256") = json::Value(hex_sha256(ReadFile(copy)));
  auto config = SelectRuntimeConfig::from_json(json::ToCompact(approval));
  ASSERT_TRUE(config.ok());
  auto worker = Worker::spawn(*config);
  ASSERT_FALSE(worker.ok());
  EXPECT_EQ(worker.error(), RuntimeError::kFailure);
  EXPECT_TRUE(fs::is_empty(assets.scratch()));
}

TEST(WorkerTest, StandardErrorIsDiscardedWithoutBlocking) {
  Assets assets(Runtime::kFake);
  assets.set_fake_mode("stderr-flood");
  SelectRuntimeConfig config = assets.config();
  auto worker = Worker::spawn(config);
  ASSERT_TRUE(worker.ok());
  // If standard error were a pipe that nobody read, a child writing enough to fill it would block,
  // and the ready reply would not come.
  LoadCold(**worker, config);
}

// A body that makes the "noop" request frame exactly `size` bytes long.
json::Value PaddedBody(uint64_t id, size_t size) {
  // Encoding the request with an empty pad gives the overhead, and each 'x' adds one byte: with an
  // overhead of 60 and a size of 100 the pad is 40 characters. The size is exact only if id has as
  // many digits as the one the send assigns, and it must not be below the overhead, since the
  // subtraction is unsigned.
  std::string empty =
      EncodeRequest(id, "noop", json::Value(json::Object{{"pad", json::Value("")}}));
  json::Object body;
  body.push_back({"pad", json::Value(std::string(size - empty.size(), 'x'))});
  return json::Value(std::move(body));
}

TEST(WorkerTest, SendAppliesTheFrameLimitAndCountsEveryId) {
  Assets assets(Runtime::kFake);
  auto worker = Worker::spawn(assets.config());
  ASSERT_TRUE(worker.ok());
  Worker& w = **worker;
  auto first = w.send("noop", PaddedBody(1, kOtherRequestLimit));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 1u);
  // Id 2 has as many digits as id 1, so this frame is exactly one byte over the limit that the
  // first one met.
  auto over = w.send("noop", PaddedBody(2, kOtherRequestLimit + 1));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), RuntimeError::kSelectionLimit);
  // The failed send used id 2.
  for (int i = 0; i < 5000; ++i) {
    // Tries refused while the writer is busy may use up ids too, so the accepted one is only known
    // to be at least 3.
    auto next = w.send("noop", json::Value(json::Object{}));
    if (next.ok()) {
      EXPECT_GE(*next, 3u);
      break;
    }
    EXPECT_EQ(next.error(), RuntimeError::kFailure);  // the writer is still busy
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(WorkerTest, RuntimeThatNeverReadsIsStillDiscarded) {
  Assets assets(Runtime::kFake);
  assets.set_fake_mode("ignore-stdin");
  SelectRuntimeConfig config = assets.config();
  auto worker = Worker::spawn(config);
  ASSERT_TRUE(worker.ok());
  Worker& w = **worker;
  ASSERT_TRUE(w.send("load", LoadBody(config, false)).ok());
  // Fill the pipe until the writer blocks: from then on every send is refused.
  int refused_in_a_row = 0;
  bool refused = false;
  for (int i = 0; i < 20000 && !refused; ++i) {
    auto sent = w.send("noop", PaddedBody(0, 4000));
    if (sent.ok()) {
      refused_in_a_row = 0;
      continue;
    }
    EXPECT_EQ(sent.error(), RuntimeError::kFailure);
    // A single refusal can mean that the writer is briefly busy, so 50 in a row, with a 1 ms pause
    // after each, are taken as a blocked pipe. An accepted send starts the count again.
    refused = ++refused_in_a_row >= 50;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(refused);
  worker = RuntimeError::kFailure;  // must return: the child is killed, the writer ends
}

TEST(WorkerTest, EndOfOutputIsDeliveredOnceAsFailure) {
  Assets assets(Runtime::kFake);
  assets.set_fake_mode("exit-load");
  SelectRuntimeConfig config = assets.config();
  auto worker = Worker::spawn(config);
  ASSERT_TRUE(worker.ok());
  ASSERT_TRUE((*worker)->send("load", LoadBody(config, false)).ok());
  auto reply = NextReply(**worker);
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error(), RuntimeError::kFailure);
  std::optional<WorkerReply> after;
  // The failure reply is handed out once; later calls report kDisconnected, which lets a caller
  // tell the end of the stream from a new failure.
  EXPECT_EQ((*worker)->receive(std::chrono::milliseconds(50), &after),
            ReceiveStatus::kDisconnected);
  // Output can end before the process is seen to have exited, so the exit is polled for at least
  // 10 seconds.
  for (int i = 0; i < 5000 && !(*worker)->has_exited(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE((*worker)->has_exited());
}

}  // namespace
}  // namespace kestrune::scorer
