#include "cli/command_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "scorer/dispatcher.h"

namespace kestrune::cli {
namespace {

bool KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd`, since those below it are open.
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened != fd) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<CommandProcess> CommandProcess::Prepare() {
  if (!KeepStandardDescriptorsOpen()) return nullptr;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  std::unique_ptr<CommandProcess> process(new CommandProcess());
  sigemptyset(&process->watched_);
  // The wake-up that ends the watcher; a real-time signal, which nobody
  // sends this command otherwise.
  process->wake_ = SIGRTMIN;
  sigaddset(&process->watched_, process->wake_);
  for (int ending : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the caller set to be ignored (nohup, a script's background
    // job) stays ignored.
    struct sigaction current;
    if (sigaction(ending, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&process->watched_, ending);
  }
  // Blocked here, so in every thread started later: only the watcher's
  // sigwait takes them.
  if (pthread_sigmask(SIG_BLOCK, &process->watched_, nullptr) != 0) return nullptr;
  try {
    process->watcher_ = std::thread([raw = process.get()] { raw->Watch(); });
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &process->watched_, nullptr);
    return nullptr;
  }
  return process;
}

CommandProcess::~CommandProcess() {
  finishing_.store(true);
  pthread_kill(watcher_.native_handle(), wake_);
  watcher_.join();
}

void CommandProcess::Watch() {
  int signal_number = 0;
  while (sigwait(&watched_, &signal_number) != 0 || (signal_number == wake_ && !finishing_.load())) {
  }
  if (finishing_.load()) return;
  // Stopping the scorer fails the fit in flight; the process is ending by
  // the signal, not by that error, so the error line is not shown.
  const int null_device = ::open("/dev/null", O_WRONLY);
  if (null_device >= 0) ::dup2(null_device, STDERR_FILENO);
  scorer::StopLiveDispatchers();
  // End by the signal itself, so that the caller sees what stopped us.
  std::signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal_number);
  // Still here as process 1 of a container, where the kernel drops a
  // signal's default action: end as a shell reports the signal.
  ::_exit(128 + signal_number);
}

}  // namespace kestrune::cli
