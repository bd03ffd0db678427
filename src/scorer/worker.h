// Worker: one running scorer process and the two threads that move frames
// through its standard input and output.
//
// spawn verifies the assets, creates a private 0700 work directory
// "kestrune-resident-<pid>-<n>" inside the canonical scratch root (moving
// on to the next <n> past names an earlier host left behind), and
// starts the interpreter with a fixed command line, exactly nine
// environment variables, the work directory as current directory and
// standard error on the null device. No shell is involved and the child
// inherits no other descriptor.
//
// Destroying a Worker runs the stop sequence: SIGKILL to the child only,
// reap it, join both threads, and remove the work directory when it is
// still the plain directory created at start. It never fails.
//
// Thread safety: a Worker belongs to the dispatcher thread alone; its
// writer ("kestrune-select-writer") and reader ("kestrune-select-reader")
// threads share only the two channels with it.
#ifndef KESTRUNE_SCORER_WORKER_H_
#define KESTRUNE_SCORER_WORKER_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/runtime_error.h"
#include "json/value.h"
#include "scorer/channel.h"
#include "scorer/select_runtime_config.h"

namespace kestrune::scorer {

// What the reader thread delivers: one reply envelope or the error that
// ended reading.
using WorkerReply = RuntimeResult<json::Value>;

inline constexpr size_t kRequestChannelCapacity = 1;
inline constexpr size_t kReplyChannelCapacity = 4;

class Worker {
 public:
  // Starts a worker (not yet loaded). Config when the assets, the scratch
  // root or the work directory fail; Failure when the child or a thread
  // cannot be started. Nothing is left behind on failure.
  static RuntimeResult<std::unique_ptr<Worker>> spawn(const SelectRuntimeConfig& config);

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // Frames `body` as request `op` with the next request id and hands it to
  // the writer thread without waiting. SelectionLimit when the frame is
  // over its limit; Failure when the writer cannot take it now.
  RuntimeResult<uint64_t> send(std::string_view op, json::Value body);

  // Waits at most `limit` for the next reply.
  ReceiveStatus receive(std::chrono::nanoseconds limit, std::optional<WorkerReply>* reply);

  // True once the child has exited (it is then reaped).
  bool has_exited();

  MonotonicInstant startup_deadline() const { return startup_deadline_; }
  bool loaded() const { return loaded_; }
  void set_loaded(bool loaded) { loaded_ = loaded; }
  const std::string& work_dir() const { return work_dir_; }
  pid_t pid() const { return pid_; }

  // The child's arguments after the program, in order (for inspection).
  static std::vector<std::string> Arguments(const SelectRuntimeConfig& config,
                                            const std::string& work_dir);
  // The child's whole environment, in order.
  static std::vector<std::string> Environment(const std::string& work_dir);

 private:
  Worker() = default;

  Receiver<WorkerReply> responses_;
  Sender<std::string> requests_;
  std::string work_dir_;
  std::string scratch_root_;
  pid_t pid_ = -1;
  bool reaped_ = true;
  int stop_fd_ = -1;  // eventfd: wakes both threads once the child is gone
  MonotonicInstant startup_deadline_;
  std::thread writer_;
  std::thread reader_;
  uint64_t request_counter_ = 0;
  bool loaded_ = false;
};

// Process-wide count of work directories named so far.
uint64_t WorkDirectoriesNamed();

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_WORKER_H_
