#include "scorer/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "scorer/bootstrap.h"
#include "scorer/file_access.h"
#include "scorer/frame.h"
#include "scorer/unique_fd.h"

namespace kestrune::scorer {
namespace {

std::atomic<uint64_t> next_work_directory{0};

// How many names left by earlier hosts with this process id a start steps
// over before it gives up.
constexpr int kWorkDirectoryAttempts = 64;

// Linux keeps 15 bytes of a thread name; longer names are cut there, as
// other runtimes do, rather than left unset.
void NameThisThread(std::string_view name) {
  char buffer[16];
  size_t length = name.size() < 15 ? name.size() : 15;
  std::memcpy(buffer, name.data(), length);
  buffer[length] = '\0';
  pthread_setname_np(pthread_self(), buffer);
}

// Waits until `fd` is ready for `events` or `stop_fd` is signalled.
bool WaitReady(int fd, short events, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

bool WriteAll(int fd, int stop_fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      if (!WaitReady(fd, POLLOUT, stop_fd)) return false;
      continue;
    }
    return false;
  }
  return true;
}

class PipeSource : public ByteSource {
 public:
  PipeSource(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  bool read_exact(char* data, size_t size) override {
    while (size > 0) {
      ssize_t got = ::read(fd_, data, size);
      if (got > 0) {
        data += got;
        size -= static_cast<size_t>(got);
        continue;
      }
      if (got == 0) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (!WaitReady(fd_, POLLIN, stop_fd_)) return false;
        continue;
      }
      return false;
    }
    return true;
  }

 private:
  int fd_;
  int stop_fd_;
};

void WriterLoop(UniqueFd input, Receiver<std::string> requests, int stop_fd) {
  NameThisThread("kestrune-select-writer");
  // A write to a pipe whose reader died must fail with EPIPE, not raise
  // SIGPIPE in the host; the signal stays pending on this thread only.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  while (std::optional<std::string> frame = requests.receive()) {
    uint32_t length = static_cast<uint32_t>(frame->size());
    char prefix[4] = {static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                      static_cast<char>((length >> 16) & 0xff),
                      static_cast<char>((length >> 24) & 0xff)};
    if (!WriteAll(input.get(), stop_fd, prefix, sizeof prefix) ||
        !WriteAll(input.get(), stop_fd, frame->data(), frame->size())) {
      break;
    }
  }
  requests.reset();
  input.reset();  // the child sees end of input
}

void ReaderLoop(UniqueFd output, Sender<WorkerReply> responses, int stop_fd) {
  NameThisThread("kestrune-select-reader");
  PipeSource source(output.get(), stop_fd);
  for (;;) {
    WorkerReply reply = read_frame(source);
    bool failed = !reply.ok();
    if (!responses.send(std::move(reply)) || failed) break;
  }
  output.reset();
  responses.reset();
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the child; its pid, or the errno of the failure (negated).
pid_t StartChild(const SelectRuntimeConfig& config, const std::string& work_dir, int stdin_fd,
                 int stdout_fd) {
  std::vector<std::string> argv_strings = {config.python_executable};
  for (std::string& argument : Worker::Arguments(config, work_dir)) {
    argv_strings.push_back(std::move(argument));
  }
  std::vector<std::string> env_strings = Worker::Environment(work_dir);
  std::vector<char*> argv = Pointers(argv_strings);
  std::vector<char*> envp = Pointers(env_strings);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -ENOMEM;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -ENOMEM;
  }
  int status = 0;
  status |= posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  status |= posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  status |= posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Every pipe is O_CLOEXEC already; this also closes descriptors that
  // other code in the host opened without it.
  status |= posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  status |= posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  // The child starts with no blocked signals and default dispositions,
  // whatever the host ignores (Node ignores SIGPIPE).
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  status |= posix_spawnattr_setsigmask(&attributes, &none);
  status |= posix_spawnattr_setsigdefault(&attributes, &all);
  status |= posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (status == 0) {
    status = posix_spawn(&pid, config.python_executable.c_str(), &actions, &attributes, argv.data(),
                         envp.data());
  } else {
    status = EINVAL;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return status == 0 ? pid : -status;
}

}  // namespace

uint64_t WorkDirectoriesNamed() { return next_work_directory.load(); }

std::vector<std::string> Worker::Arguments(const SelectRuntimeConfig& config,
                                           const std::string& work_dir) {
  return {"-I",
          "-S",
          "-B",
          "-u",
          "-c",
          std::string(kBootstrapText),
          JoinPath(work_dir, "unwritten-bytecode"),
          config.runtime_source,
          "worker"};
}

std::vector<std::string> Worker::Environment(const std::string& work_dir) {
  return {"HF_HUB_OFFLINE=1",         "TRANSFORMERS_OFFLINE=1",
          "CUDA_VISIBLE_DEVICES=0",   "TOKENIZERS_PARALLELISM=false",
          "USERNAME=kestrune-worker", "TEMP=" + work_dir,
          "TMP=" + work_dir,          "HOME=" + work_dir,
          "HF_HOME=" + work_dir};
}

RuntimeResult<std::unique_ptr<Worker>> Worker::spawn(const SelectRuntimeConfig& config) {
  MonotonicInstant deadline =
      MonotonicClock::now() + std::chrono::milliseconds(config.startup_timeout_ms);
  if (!config.validate_assets().ok()) return RuntimeError::kConfig;
  std::optional<std::string> scratch_root = CanonicalPath(config.scratch_root);
  if (!scratch_root) return RuntimeError::kConfig;
  // A host that ended without discarding its workers (process.exit, a
  // signal) leaves their directories behind, and a later host can get the
  // same id: in a container node is often pid 1. Such a name is stepped
  // over rather than failing the start; an existing directory is never
  // used.
  std::string work_dir;
  bool created = false;
  for (int attempt = 0; attempt < kWorkDirectoryAttempts && !created; ++attempt) {
    const uint64_t number = next_work_directory.fetch_add(1);
    work_dir = JoinPath(*scratch_root, "kestrune-resident-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(number));
    if (work_dir.find('\0') != std::string::npos) return RuntimeError::kConfig;
    created = ::mkdir(work_dir.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) break;
  }
  if (!created) return RuntimeError::kConfig;

  int input_pipe[2];
  int output_pipe[2];
  if (::pipe2(input_pipe, O_CLOEXEC) != 0) {
    ::rmdir(work_dir.c_str());
    return RuntimeError::kFailure;
  }
  UniqueFd child_input(input_pipe[0]);
  UniqueFd host_input(input_pipe[1]);
  if (::pipe2(output_pipe, O_CLOEXEC) != 0) {
    ::rmdir(work_dir.c_str());
    return RuntimeError::kFailure;
  }
  UniqueFd host_output(output_pipe[0]);
  UniqueFd child_output(output_pipe[1]);
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0) {
    ::rmdir(work_dir.c_str());
    return RuntimeError::kFailure;
  }

  pid_t pid = StartChild(config, work_dir, child_input.get(), child_output.get());
  if (pid <= 0) {
    ::rmdir(work_dir.c_str());
    return RuntimeError::kFailure;
  }
  child_input.reset();
  child_output.reset();
  // The threads wait in poll, so a blocked pipe can be abandoned at stop.
  ::fcntl(host_input.get(), F_SETFL, ::fcntl(host_input.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(host_output.get(), F_SETFL, ::fcntl(host_output.get(), F_GETFL) | O_NONBLOCK);

  std::unique_ptr<Worker> worker(new Worker());
  worker->work_dir_ = std::move(work_dir);
  worker->scratch_root_ = std::move(*scratch_root);
  worker->pid_ = pid;
  worker->reaped_ = false;
  worker->startup_deadline_ = deadline;
  worker->stop_fd_ = stop.release();

  auto [reply_sender, reply_receiver] = MakeChannel<WorkerReply>(kReplyChannelCapacity);
  auto [request_sender, request_receiver] = MakeChannel<std::string>(kRequestChannelCapacity);
  worker->responses_ = std::move(reply_receiver);
  worker->requests_ = std::move(request_sender);
  try {
    worker->writer_ = std::thread(WriterLoop, std::move(host_input), std::move(request_receiver),
                                  worker->stop_fd_);
    worker->reader_ =
        std::thread(ReaderLoop, std::move(host_output), std::move(reply_sender), worker->stop_fd_);
  } catch (const std::system_error&) {
    return RuntimeError::kFailure;  // the destructor stops what was started
  }
  return worker;
}

RuntimeResult<uint64_t> Worker::send(std::string_view op, json::Value body) {
  uint64_t id = ++request_counter_;
  std::string frame = EncodeRequest(id, op, std::move(body));
  if (frame.size() > RequestLimit(op)) return RuntimeError::kSelectionLimit;
  if (!requests_.try_send(std::move(frame))) return RuntimeError::kFailure;
  return id;
}

ReceiveStatus Worker::receive(std::chrono::nanoseconds limit, std::optional<WorkerReply>* reply) {
  return responses_.receive_for(limit, reply);
}

bool Worker::has_exited() {
  if (reaped_) return true;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_ || (done < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

Worker::~Worker() {
  requests_.reset();
  if (!reaped_) {
    // The pid is ours until reaped, so it cannot name another process.
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  // Something the runtime started may still hold a pipe open; the threads
  // must not wait on it.
  if (stop_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
  }
  if (writer_.joinable()) writer_.join();
  responses_.reset();
  if (reader_.joinable()) reader_.join();
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (work_dir_.empty()) return;
  std::optional<std::string> canonical = CanonicalPath(work_dir_);
  if (canonical && *canonical == work_dir_ && ParentPath(work_dir_) == scratch_root_) {
    RemoveTree(work_dir_);
  }
}

}  // namespace kestrune::scorer
