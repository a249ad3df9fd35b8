#include "host/command_interpreter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/built_in_interpreter.h"
#include "host/directory_listing.h"
#include "host/disk_files.h"
#include "host/interrupt.h"
#include "host/posix_io.h"
#include "host/short_names.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {
namespace {

constexpr std::string_view kInterpreterEntry = "COMSPEC=";
constexpr std::string_view kInterpreterVariable = "COMSPEC";
constexpr const char* kRunOnceSwitch = "/C";
constexpr std::string_view kCurrentDirectory = ".";
constexpr const char* kNoInput = "/dev/null";
constexpr std::string_view kNotAbsoluteCause = "is not an absolute path";

constexpr auto kGraceBeforeKill = std::chrono::seconds(2);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

timespec as_timespec(std::chrono::nanoseconds duration) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(duration);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>((duration - seconds).count())};
}

// True once the child has ended and been reaped.
bool reaped(pid_t child) {
  int status = 0;
  const pid_t result = ::waitpid(child, &status, WNOHANG);
  return result == child || (result < 0 && errno == ECHILD);
}

void reap(pid_t child) {
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// True while a process is left in the group.
bool group_remains(pid_t group) {
  return ::kill(-group, 0) == 0 || errno == EPERM;
}

// Passes the stop signal on to the child's process group, which holds the
// child and whatever it started there, with SIGCONT after it, so that a
// process stopped meanwhile meets it too; SIGKILL goes to the group when
// any of it is left after the grace time. The child is reaped. Once it is,
// the group's number stays taken while a process of the group is left, so
// the group signalled is still the child's.
void stop_group(pid_t child, int signal_number) {
  ::kill(-child, signal_number);
  ::kill(-child, SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + kGraceBeforeKill;
  bool child_reaped = false;
  for (;;) {
    child_reaped = child_reaped || reaped(child);
    if (child_reaped && !group_remains(child)) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-child, SIGKILL);
      if (!child_reaped) reap(child);
      return;
    }
    const timespec pause = as_timespec(kPollInterval);
    ::nanosleep(&pause, nullptr);
  }
}

// A descriptor that becomes readable when the child ends, where the kernel
// has them; else none, and the wait looks at the child every 10 ms.
FileDescriptor child_descriptor(pid_t child) {
#if defined(SYS_pidfd_open)
  return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
#else
  (void)child;
  return FileDescriptor();
#endif
}

// Waits for the child to end. A stop signal that sets `interrupt` meanwhile
// is passed on to the child's process group, and the child is reaped; then
// Interrupted is thrown.
void wait_for(pid_t child, const InterruptFlag* interrupt) {
  if (interrupt == nullptr) {
    reap(child);
    return;
  }
  const StopSignalsBlocked blocked;
  const FileDescriptor ended = child_descriptor(child);
  while (!reaped(child)) {
    if (*interrupt) {
      stop_group(child, *interrupt);
      throw Interrupted{*interrupt};
    }
    if (ended.is_open()) {
      pollfd watch{ended.get(), POLLIN, 0};
      ::ppoll(&watch, 1, nullptr, blocked.waiting());
    } else {
      const timespec pause = as_timespec(kPollInterval);
      ::ppoll(nullptr, 0, &pause, blocked.waiting());
    }
  }
  if (*interrupt) throw Interrupted{*interrupt};
}

// posix_spawn attributes that give the child the signal state of a program
// started from a shell: nothing blocked, SIGPIPE and SIGXFSZ (which this
// program ignores) at their default action. The child leads a process group
// of its own, so that a stop signal passed on reaches whatever it starts
// there too; the terminal's keys then signal this program only, which
// passes them on.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK |
                                                 POSIX_SPAWN_SETSIGDEF |
                                                 POSIX_SPAWN_SETPGROUP);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// posix_spawn file actions, destroyed with their owner.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }

  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts `argv[0]` with `argv` and `environment` in `directory`
// (posix_spawn changes it: glibc 2.29 and later, musl 1.1.24 and later),
// its standard input on /dev/null: the keys of the terminal are not its to
// take, and a read of them from its own process group would stop it.
// Returns 0 and the child in `child`, or the errno value that kept it from
// starting.
int start(pid_t& child, const std::string& directory, char* const* argv,
          char* const* environment, const posix_spawnattr_t* attributes) {
  SpawnActions actions;
  if (const int error = ::posix_spawn_file_actions_addopen(
          actions.get(), STDIN_FILENO, kNoInput, O_RDONLY, 0)) {
    return error;
  }
  if (directory != kCurrentDirectory) {
    if (const int error = ::posix_spawn_file_actions_addchdir_np(
            actions.get(), directory.c_str())) {
      return error;
    }
  }
  return ::posix_spawn(&child, argv[0], actions.get(), attributes, argv,
                       environment);
}

// Runs the program that COMSPEC names, without a shell.
class SpawningInterpreter : public text::CommandInterpreter {
 public:
  SpawningInterpreter(std::string program, const char* const* environment,
                      std::string directory, const InterruptFlag* interrupt,
                      DiskFileSystem* folder_files)
      : program_(std::move(program)),
        directory_(std::move(directory)),
        interrupt_(interrupt),
        files_(directory_, folder_files) {
    for (; *environment != nullptr; ++environment) {
      environment_.emplace_back(*environment);
    }
  }

  void run(const std::string& command_text) override {
    std::string program = absolute_program();
    output_.create(files_.get(), command_text);
    std::string run_once_switch = kRunOnceSwitch;
    std::string text = command_text;
    char* const argv[] = {program.data(), run_once_switch.data(), text.data(),
                          nullptr};
    std::vector<char*> environment;
    for (std::string& entry : environment_) environment.push_back(entry.data());
    environment.push_back(nullptr);
    pid_t child = 0;
    const SpawnAttributes attributes;
    const int error =
        start(child, directory_, argv, environment.data(), attributes.get());
    if (error != 0) {
      output_.remove(files_.get());
      throw Failure(program_, error_text(error));
    }
    wait_for(child, interrupt_);
  }

  // A relative name would be looked up in the folder of the logs, where
  // anyone who may write the folder could have put a program of theirs.
  void check_usable() const override {
    if (!program_.starts_with('/')) {
      throw Failure(text::join(kInterpreterVariable, " \"", program_, "\""),
                    std::string(kNotAbsoluteCause), Failure::OnePhrase{});
    }
  }

  // The file made before the program started, opened again while it is
  // still held: whatever else has taken its name (a link to another file,
  // a FIFO, another file moved in) is not read. The folder's names are read
  // afresh: the program may have changed them.
  std::unique_ptr<text::InputSource> read_back_output() override {
    return output_.read_back(files_.get());
  }

 private:
  std::string absolute_program() const {
    check_usable();
    return program_;
  }

  std::string program_;
  std::string directory_;
  const InterruptFlag* interrupt_;
  std::vector<std::string> environment_;  // copied: the child gets it as is
  FolderFiles files_;
  ProgramOutputFile output_;
};

std::optional<std::string> interpreter_program(const char* const* environment) {
  for (; environment != nullptr && *environment != nullptr; ++environment) {
    const std::string_view entry = *environment;
    if (entry.starts_with(kInterpreterEntry)) {
      return std::string(entry.substr(kInterpreterEntry.size()));
    }
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<text::CommandInterpreter> make_command_interpreter(
    const char* const* environment, const std::string& directory,
    const InterruptFlag* interrupt, DiskFileSystem* folder_files) {
  if (std::optional<std::string> program = interpreter_program(environment)) {
    return std::make_unique<SpawningInterpreter>(
        std::move(*program), environment, directory, interrupt, folder_files);
  }
  return make_built_in_interpreter(directory, folder_files);
}

}  // namespace dalven::host
