// The command interpreter on Windows. ComSpec always names cmd.exe there,
// whose dir writes the NT layout with a date of the locale's own form, which
// the listing rule cannot read: with it (in any case of its name), or
// without COMSPEC, the listing is the built-in one. Any other program is
// started as on Linux, with the arguments "/C" and the command text.
#include "host/command_interpreter.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/built_in_interpreter.h"
#include "host/directory_listing.h"
#include "host/disk_files.h"
#include "host/windows/stop_event.h"
#include "host/windows/windows_text.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {
namespace {

constexpr std::string_view kInterpreterVariable = "COMSPEC";
constexpr std::string_view kSystemInterpreter = "CMD.EXE";
constexpr std::string_view kRunOnceSwitch = "/C";
constexpr std::string_view kNotAbsoluteCause = "is not an absolute path";
constexpr const wchar_t* kNoInput = L"NUL";
constexpr DWORD kGraceBeforeKillMilliseconds = 2000;
constexpr UINT kKilledExitCode = 1;

// The value of COMSPEC, its name looked up without regard to case, as
// Windows looks names up.
std::optional<std::string> interpreter_program(const char* const* environment) {
  for (; environment != nullptr && *environment != nullptr; ++environment) {
    const std::string_view entry = *environment;
    const std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos &&
        text::upper_case(entry.substr(0, equals)) == kInterpreterVariable) {
      return std::string(entry.substr(equals + 1));
    }
  }
  return std::nullopt;
}

bool names_the_system_interpreter(std::string_view program) {
  const std::size_t last = program.find_last_of(text::kPathSeparators);
  const std::string_view file =
      last == std::string_view::npos ? program : program.substr(last + 1);
  return text::upper_case(file) == kSystemInterpreter;
}

// "X:\..." or "\\server\...": a path that names its volume.
bool is_absolute(std::string_view path) {
  const auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) return true;
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

// `argument` as one argument of a command line, as the C runtime of the
// program started splits its line.
std::wstring quoted(std::wstring_view argument) {
  std::wstring line = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
  return line;
}

// A job object that ends every process in it when it goes.
class Job {
 public:
  Job() : handle_(::CreateJobObjectW(nullptr, nullptr)) {
    if (!handle_.is_open()) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(handle_.get(), JobObjectExtendedLimitInformation,
                              &limits, sizeof limits);
  }
  HANDLE get() const { return handle_.is_open() ? handle_.get() : nullptr; }

 private:
  Handle handle_;
};

// Waits for the child to end. A stop that sets `interrupt` meanwhile goes
// to the child's process group as Ctrl+Break, and the job is ended 2
// seconds later if the child is still there; then Interrupted is thrown.
void wait_for(const PROCESS_INFORMATION& child, const Job& job,
              const InterruptFlag* interrupt) {
  const HANDLE stop = stop_event();
  const HANDLE waits[] = {child.hProcess, stop};
  const DWORD count = interrupt != nullptr && stop != nullptr ? 2 : 1;
  for (;;) {
    if (interrupt != nullptr && *interrupt) break;
    const DWORD woken = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
  }
  if (interrupt == nullptr || !*interrupt) return;
  ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId);
  if (::WaitForSingleObject(child.hProcess, kGraceBeforeKillMilliseconds) !=
      WAIT_OBJECT_0) {
    if (job.get() != nullptr) {
      ::TerminateJobObject(job.get(), kKilledExitCode);
    } else {
      ::TerminateProcess(child.hProcess, kKilledExitCode);
    }
    ::WaitForSingleObject(child.hProcess, INFINITE);
  }
  throw Interrupted{*interrupt};
}

// Runs the program that COMSPEC names, without a shell, in a process group
// of its own inside a job object, its standard input on NUL.
class SpawningInterpreter : public text::CommandInterpreter {
 public:
  SpawningInterpreter(std::string program, std::string directory,
                      const InterruptFlag* interrupt,
                      DiskFileSystem* folder_files)
      : program_(std::move(program)),
        directory_(std::move(directory)),
        interrupt_(interrupt),
        files_(directory_, folder_files) {}

  void run(const std::string& command_text) override {
    check_usable();
    output_.create(files_.get(), command_text);
    const std::wstring program = wide_from_utf8(program_);
    std::wstring line = quoted(program) + L' ' +
                        wide_from_utf8(kRunOnceSwitch) + L' ' +
                        quoted(wide_from_utf8(command_text));
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const Handle no_input(::CreateFileW(kNoInput, GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherited, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = no_input.get();
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring directory = wide_from_utf8(directory_);
    const Job job;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED |
                              CREATE_UNICODE_ENVIRONMENT,
                          nullptr, directory.c_str(), &startup, &child)) {
      const DWORD error = ::GetLastError();
      output_.remove(files_.get());
      throw Failure(program_, windows_error_text(error));
    }
    const Handle process(child.hProcess);
    const Handle thread(child.hThread);
    if (job.get() != nullptr)
      ::AssignProcessToJobObject(job.get(), child.hProcess);
    ::ResumeThread(child.hThread);
    wait_for(child, job, interrupt_);
  }

  // A relative name would be looked up in the folder of the logs, where
  // anyone who may write the folder could have put a program of theirs.
  void check_usable() const override {
    if (!is_absolute(program_)) {
      throw Failure(text::join(kInterpreterVariable, " \"", program_, "\""),
                    std::string(kNotAbsoluteCause), Failure::OnePhrase{});
    }
  }

  std::unique_ptr<text::InputSource> read_back_output() override {
    return output_.read_back(files_.get());
  }

 private:
  std::string program_;
  std::string directory_;
  const InterruptFlag* interrupt_;
  FolderFiles files_;
  ProgramOutputFile output_;
};

}  // namespace

std::unique_ptr<text::CommandInterpreter> make_command_interpreter(
    const char* const* environment, const std::string& directory,
    const InterruptFlag* interrupt, DiskFileSystem* folder_files) {
  std::optional<std::string> program = interpreter_program(environment);
  if (!program || names_the_system_interpreter(*program)) {
    return make_built_in_interpreter(directory, folder_files);
  }
  return std::make_unique<SpawningInterpreter>(std::move(*program), directory,
                                               interrupt, folder_files);
}

}  // namespace dalven::host
