// What the command sets up before any of its threads start.
//
// Descriptors 0 to 2 are kept open: when the caller closed one, the null
// device takes its place, opened so that the stream still fails (standard
// input for writing only, the outputs for reading only). Otherwise the
// scorer's pipes would take those numbers and the command's output would
// go into its worker. SIGPIPE and SIGXFSZ are ignored, so a closed pipe or
// a file-size limit fails the write, which the command reports, instead of
// killing it with its worker's directory left behind. SIGINT, SIGTERM and
// SIGHUP, unless the caller set them to be ignored, go to a thread that
// stops the scorer's workers (removing their work directories) and then
// ends the process by the same signal.
#ifndef KESTRUNE_CLI_COMMAND_PROCESS_H_
#define KESTRUNE_CLI_COMMAND_PROCESS_H_

#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kestrune::cli {

class CommandProcess {
 public:
  // Null when a standard descriptor cannot be kept open or the thread cannot
  // start. Call once, before any other thread starts.
  static std::unique_ptr<CommandProcess> Prepare();

  CommandProcess(const CommandProcess&) = delete;
  CommandProcess& operator=(const CommandProcess&) = delete;
  // Stops the signal thread; a signal that arrives from then on is lost.
  ~CommandProcess();

 private:
  CommandProcess() = default;
  void Watch();

  sigset_t watched_;
  int wake_ = 0;
  std::atomic<bool> finishing_{false};
  std::thread watcher_;
};

}  // namespace kestrune::cli

#endif  // KESTRUNE_CLI_COMMAND_PROCESS_H_
