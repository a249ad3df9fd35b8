// The one way the black-box tests start the built program: a Launch says
// with which arguments, in which folder, with which environment and which
// standard descriptors; a Child is the started process, in a session of its
// own, waited for or killed with everything left of that session.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/posix_io.h"

extern char** environ;

namespace dalven::testing {

using Clock = std::chrono::steady_clock;

// How long a test waits for an event before it gives up: long enough for a
// loaded machine under the sanitizers. No test waits this long unless the
// program misbehaves.
inline constexpr auto kPatience = std::chrono::seconds(30);
inline constexpr auto kPollStep = std::chrono::milliseconds(1);

// The descriptor owner and the write loop of the tests are the program's.
using host::FileDescriptor;

// Opens `path` (close-on-exec, created with mode 0644 when O_CREAT is in
// `flags`); throws when it cannot.
inline FileDescriptor open_or_throw(const std::string& path, int flags) {
  FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd.is_open()) throw std::runtime_error("cannot open " + path);
  return fd;
}

// Writes all of `bytes` to `fd`; throws when it cannot.
inline void write_all(int fd, std::string_view bytes) {
  host::write_all_or_fail(fd, bytes, "a test descriptor");
}

// The environment of the tests without its COMSPEC entry, so that the
// program lists the folder with its built-in interpreter.
inline std::vector<std::string> environment_without_interpreter() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("COMSPEC=")) {
      entries.emplace_back(*entry);
    }
  }
  return entries;
}

// How the program is started.
struct Launch {
  std::vector<std::string> arguments;  // after the program's name
  std::string folder;
  // Everything the program finds in its environment.
  std::vector<std::string> environment = environment_without_interpreter();
  // The program's standard descriptors; -1 leaves that one closed.
  int input = -1;
  int output = -1;
  int errors = -1;
  // When set, becomes the controlling terminal of the program's session.
  int terminal = -1;
  std::vector<int> ignored_signals;  // ignored when the program starts
  // When set, the program's limit of open files (the soft RLIMIT_NOFILE);
  // the program then inherits no descriptor beyond the standard ones but
  // those in `inherited`, whatever the test's runner left open.
  std::optional<rlim_t> most_open_files;
  std::vector<int> inherited;
  // When set, the program's limit of address space in bytes (RLIMIT_AS).
  std::optional<rlim_t> most_address_space;
  // When set, the most bytes a file that the program writes may hold (the
  // soft RLIMIT_FSIZE, as `ulimit -f` sets it).
  std::optional<rlim_t> most_file_bytes;
  // The program runs as a background job: in a process group of its own
  // that is not the terminal's foreground group. A small parent process
  // stands in for the job-control shell and exits with 128 + the signal
  // when the program ends by one.
  bool background = false;
  // The program runs as the foreground job of its terminal, started the
  // same way: a process group of its own, made the terminal's foreground
  // group, with a parent in the session, so that a stop signal stops it as
  // it stops a job that a shell started.
  bool foreground_job = false;
  // Started instead of the program, with the program's path as $0.
  std::optional<std::string> shell_command;
};

namespace launch_detail {

inline std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

inline constexpr int kResetSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                        SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN,
                                        SIGTSTP, SIGCHLD};

// Makes `from` the standard descriptor `to`, or closes `to` when `from` is
// -1.
inline void take_descriptor(int from, int to) {
  if (from < 0) {
    ::close(to);
  } else if (::dup2(from, to) < 0) {
    ::_exit(126);
  }
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] inline void become(const Launch& launch, char* const* argv,
                                char* const* envp) {
  ::setsid();
  if (launch.terminal >= 0) ::ioctl(launch.terminal, TIOCSCTTY, 0);
  take_descriptor(launch.input, STDIN_FILENO);
  take_descriptor(launch.output, STDOUT_FILENO);
  take_descriptor(launch.errors, STDERR_FILENO);
  if (::chdir(launch.folder.c_str()) != 0) ::_exit(127);
  // The test itself may run with some of these ignored (a background job
  // of a non-interactive shell ignores SIGINT); the program must not
  // inherit that.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  for (int signal_number : kResetSignals) {
    ::sigaction(signal_number, &action, nullptr);
  }
  action.sa_handler = SIG_IGN;
  for (int signal_number : launch.ignored_signals) {
    ::sigaction(signal_number, &action, nullptr);
  }
  if (launch.most_open_files) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int highest = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 4096
                            ? 4096
                            : static_cast<int>(limit.rlim_cur);
    for (int fd = STDERR_FILENO + 1; fd < highest; ++fd) {
      bool kept = false;
      for (int inherited : launch.inherited) kept = kept || inherited == fd;
      if (!kept) ::close(fd);
    }
    limit.rlim_cur = *launch.most_open_files;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
  }
  if (launch.most_address_space) {
    const rlimit limit{*launch.most_address_space, *launch.most_address_space};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  if (launch.most_file_bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = *launch.most_file_bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (launch.background || launch.foreground_job) {
    pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      if (launch.foreground_job) {
        // Taking the foreground from a group that does not hold it is
        // allowed with SIGTTOU blocked, as a shell does it.
        sigset_t tty_output;
        sigemptyset(&tty_output);
        sigaddset(&tty_output, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &tty_output, nullptr);
        ::tcsetpgrp(launch.terminal >= 0 ? launch.terminal : STDIN_FILENO,
                    ::getpid());
        ::sigprocmask(SIG_UNBLOCK, &tty_output, nullptr);
      }
      ::execve(argv[0], argv, envp);
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(job, &status, 0) < 0) {
      if (errno != EINTR) ::_exit(127);
    }
    ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace launch_detail

// A started program. Whatever is left of its session when the test ends is
// killed.
class Child {
 public:
  explicit Child(const Launch& launch) {
    std::vector<std::string> arguments;
    if (launch.shell_command) {
      arguments = {"/bin/sh", "-c", *launch.shell_command, DALVEN_BINARY};
    } else {
      arguments.emplace_back(DALVEN_BINARY);
    }
    arguments.insert(arguments.end(), launch.arguments.begin(),
                     launch.arguments.end());
    std::vector<std::string> environment = launch.environment;
    std::vector<char*> argv = launch_detail::pointers_to(arguments);
    std::vector<char*> envp = launch_detail::pointers_to(environment);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) launch_detail::become(launch, argv.data(), envp.data());
    groups_.push_back(pid_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (status_) return;
    for (pid_t group : groups_) ::kill(-group, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  pid_t pid() const { return pid_; }
  // Another process group to kill if the test fails half-way.
  void also_owns_group(pid_t group) { groups_.push_back(group); }

  // True once the process has ended; its status is then known.
  bool ended() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  // Waits until the process ends, at most kPatience; false when it did not.
  bool await_end() {
    const auto deadline = Clock::now() + kPatience;
    while (!ended()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPollStep);
    }
    return true;
  }
  // Waits until the process ends, however long that takes; false when it
  // cannot be waited for.
  bool wait() {
    int status = 0;
    while (!status_) {
      if (::waitpid(pid_, &status, 0) == pid_) {
        status_ = status;
      } else if (errno != EINTR) {
        return false;
      }
    }
    return true;
  }

  bool ended_by(int signal_number) const {
    return status_ && WIFSIGNALED(*status_) &&
           WTERMSIG(*status_) == signal_number;
  }
  bool exited_with(int code) const {
    return status_ && WIFEXITED(*status_) && WEXITSTATUS(*status_) == code;
  }
  // The exit status as a shell shows it: 128 + the signal when one ended
  // the process; -1 while it runs.
  int shell_status() const {
    if (!status_) return -1;
    if (WIFSIGNALED(*status_)) return 128 + WTERMSIG(*status_);
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }
  // The signal that ended the process, or 0.
  int end_signal() const {
    return status_ && WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0;
  }
  std::string status_text() const {
    if (!status_) return "still running";
    if (WIFSIGNALED(*status_)) {
      return std::string("ended by signal ") + strsignal(WTERMSIG(*status_));
    }
    return "exited with " + std::to_string(WEXITSTATUS(*status_));
  }

 private:
  pid_t pid_ = -1;
  std::vector<pid_t> groups_;
  std::optional<int> status_;
};

}  // namespace dalven::testing
