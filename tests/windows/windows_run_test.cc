// dalven.exe started as a Windows program starts another (CreateProcessW),
// in a fresh folder, with its console bytes, standard error, exit status
// and files compared byte for byte: the behaviour that both systems share.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/disk_files.h"
#include "host/short_names.h"
#include "host/windows/windows_text.h"
#include "support/expected_texts.h"
#include "support/test_folder.h"

namespace dalven::host {
namespace {

using namespace driver::expected;

constexpr const char* kHeldOpenLine =
    "dalven: OBITS.CSV: the file is open in another program; close it and "
    "run again\n";
constexpr const char* kFolderInUseLine =
    "dalven: this folder is in use by another dalven run\n";

// A program of the build as Windows names it: under Wine the build's path
// lies on drive Z:, which holds the whole file system of the machine.
std::wstring windows_path(std::string path) {
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return wide_from_utf8(path);
}

std::wstring program_path() { return windows_path(DALVEN_BINARY); }

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Outcome {
  DWORD status = 0;
  std::string console;
  std::string errors;
};

// Reads all of a pipe's bytes on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe)
      : pipe_(pipe), thread_([this] {
          char buffer[4096];
          DWORD count = 0;
          while (
              ::ReadFile(pipe_.get(), buffer, sizeof buffer, &count, nullptr) &&
              count > 0) {
            bytes_.append(buffer, count);
          }
        }) {}
  std::string take() {
    thread_.join();
    return bytes_;
  }

 private:
  Handle pipe_;
  std::string bytes_;
  std::thread thread_;
};

// The environment of this process without COMSPEC, with `extra` added.
std::wstring environment_with(const std::vector<std::wstring>& extra) {
  std::wstring block;
  wchar_t* current = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = current; *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    const std::wstring text = entry;
    if (utf8_from_wide(text.substr(0, 8)).size() == 8 &&
        ::CompareStringOrdinal(text.c_str(), 8, L"COMSPEC=", 8, TRUE) ==
            CSTR_EQUAL) {
      continue;
    }
    block += text;
    block += L'\0';
  }
  ::FreeEnvironmentStringsW(current);
  for (const std::wstring& entry : extra) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

Outcome run_in(const std::string& folder, const std::wstring& argument,
               const std::vector<std::wstring>& environment = {}) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  ::CreatePipe(&out_read, &out_write, &inherited, 0);
  ::CreatePipe(&err_read, &err_write, &inherited, 0);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  const Handle no_input(::CreateFileW(L"NUL", GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherited, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = no_input.get();
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  const std::wstring program = program_path();
  std::wstring line = L"\"" + program + L"\" " + argument;
  std::wstring block = environment_with(environment);
  PROCESS_INFORMATION child{};
  const BOOL started =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(),
                       wide_from_utf8(folder).c_str(), &startup, &child);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  PipeReader console(out_read);
  PipeReader errors(err_read);
  Outcome outcome;
  if (!started) {
    ADD_FAILURE() << "dalven.exe did not start: " << ::GetLastError();
  } else {
    ::WaitForSingleObject(child.hProcess, INFINITE);
    ::GetExitCodeProcess(child.hProcess, &outcome.status);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(child.hThread);
  }
  outcome.console = console.take();
  outcome.errors = errors.take();
  return outcome;
}

class WindowsRun : public ::testing::Test {
 protected:
  void copy_example(const std::string& name, const std::string& as) {
    folder_.write(
        as, file_bytes(std::string(DALVEN_SOURCE_DIR) + "/examples/" + name));
  }
  void copy_examples() {
    for (const auto& entry : std::filesystem::directory_iterator(
             std::string(DALVEN_SOURCE_DIR) + "/examples")) {
      if (entry.is_regular_file()) {
        folder_.write(entry.path().filename().string(),
                      file_bytes(entry.path().string()));
      }
    }
  }
  std::string expected(const std::string& name) {
    return file_bytes(std::string(DALVEN_SOURCE_DIR) + "/examples/expected/" +
                      name);
  }

  testing::TestFolder folder_;
};

// The examples give the bytes the Linux program gives, with COMSPEC naming
// cmd.exe (as Windows always sets it, in any case) as without COMSPEC.
TEST_F(WindowsRun, ExamplesGiveTheBytesOfLinuxWhateverComspecNamesCmd) {
  copy_examples();
  for (const std::wstring comspec :
       {L"", L"COMSPEC=C:\\windows\\system32\\cmd.exe",
        L"ComSpec=C:\\WINDOWS\\System32\\CMD.EXE"}) {
    SCOPED_TRACE(utf8_from_wide(comspec));
    std::vector<std::wstring> environment;
    if (!comspec.empty()) environment.push_back(comspec);
    const Outcome outcome = run_in(folder_.path(), L"/R", environment);
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.console, expected("console.txt"));
    EXPECT_EQ(folder_.read("OBITS.CSV"), expected("OBITS.CSV"));
    EXPECT_FALSE(std::filesystem::exists(folder_.path_of("FILELIST.TXT")));
  }
}

TEST_F(WindowsRun, ExitStatusesAreThoseOfLinux) {
  const struct {
    const wchar_t* argument;
    DWORD status;
    std::string console;
    std::string errors;
  } cases[] = {
      {L"/X", 2, "", "dalven: unknown argument \"/X\"; try 'dalven --help'\n"},
      {L"", 0, kHelp, ""},
      {L"/R", 0, kBanner + kNoLogs, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8_from_wide(c.argument));
    const Outcome outcome = run_in(folder_.path(), c.argument);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.console, c.console);
    EXPECT_EQ(outcome.errors, c.errors);
  }
}

// A report held open by a spreadsheet (here this process, which lets others
// read it only) is left as it is, and the run says why.
TEST_F(WindowsRun, AReportHeldOpenIsLeftAndTheRunSaysWhy) {
  copy_example("FS1.OBT", "FS1.OBT");
  folder_.write("OBITS.CSV", "the report of an earlier run");
  const Handle spreadsheet(::CreateFileW(
      wide_from_utf8(folder_.path_of("OBITS.CSV")).c_str(), GENERIC_READ,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(spreadsheet.is_open());
  const Outcome outcome = run_in(folder_.path(), L"/R");
  EXPECT_EQ(outcome.status, 1u);
  EXPECT_EQ(outcome.errors, kHeldOpenLine + kEarlierStays);
  EXPECT_EQ(folder_.read("OBITS.CSV"), "the report of an earlier run");
}

// The report replaced is a new file: a reader of the old one keeps it.
TEST_F(WindowsRun, TheReportIsReplacedNotWrittenThrough) {
  copy_example("FS1.OBT", "FS1.OBT");
  folder_.write("OBITS.CSV", "old");
  const Handle reader(::CreateFileW(
      wide_from_utf8(folder_.path_of("OBITS.CSV")).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(reader.is_open());
  const Outcome outcome = run_in(folder_.path(), L"/R");
  EXPECT_EQ(outcome.status, 0u) << outcome.errors;
  char old[8];
  DWORD count = 0;
  ASSERT_TRUE(::ReadFile(reader.get(), old, sizeof old, &count, nullptr));
  EXPECT_EQ(std::string(old, count), "old");
  EXPECT_NE(folder_.read("OBITS.CSV"), "old");
}

TEST_F(WindowsRun, ASecondRunInTheFolderStopsAtOnce) {
  copy_example("FS1.OBT", "FS1.OBT");
  DiskFileSystem first(folder_.path());
  ASSERT_TRUE(first.lock_folder());
  const Outcome outcome = run_in(folder_.path(), L"/R");
  EXPECT_EQ(outcome.status, 1u);
  EXPECT_EQ(outcome.errors, kFolderInUseLine + kNotWritten);
  EXPECT_FALSE(std::filesystem::exists(folder_.path_of("OBITS.CSV")));
}

// A log named outside ASCII is shown under the alias the Linux build gives
// its UTF-8 name, and reported as the same log under an ASCII name is.
TEST_F(WindowsRun, LogsNamedOutsideAsciiTakeTheAliasesOfLinux) {
  const std::string name =
      "\xc3\x9c"
      "bersicht-fs1.obt";
  copy_example("FS1.OBT", "FS1.OBT");
  const Outcome ascii = run_in(folder_.path(), L"/R");
  const std::string ascii_report = folder_.read("OBITS.CSV");
  std::filesystem::rename(
      std::filesystem::path(wide_from_utf8(folder_.path_of("FS1.OBT"))),
      std::filesystem::path(wide_from_utf8(folder_.path_of(name))));
  const Outcome wide = run_in(folder_.path(), L"/R");
  // The console shows a log by its short name with the extension in
  // lower case.
  const std::string alias = assign_short_names({name})[0].short_name;
  const std::string shown = alias.substr(0, alias.size() - 4) + ".obt";
  EXPECT_EQ(wide.status, 0u) << wide.errors;
  std::string renamed = ascii.console;
  const std::size_t at = renamed.find("File:FS1.obt");
  ASSERT_NE(at, std::string::npos) << renamed;
  renamed.replace(at + 5, 7, shown);
  EXPECT_EQ(wide.console, renamed);
  EXPECT_EQ(folder_.read("OBITS.CSV"), ascii_report);
}

// Any other program COMSPEC names is started as on Linux, with "/C" and the
// command, and its listing read.
TEST_F(WindowsRun, OtherComspecProgramsWriteTheListing) {
  copy_examples();
  const Outcome outcome =
      run_in(folder_.path(), L"/R",
             {L"COMSPEC=" + windows_path(DALVEN_COMSPEC_HELPER)});
  EXPECT_EQ(outcome.status, 0u) << outcome.errors;
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.console, expected("console.txt"));
  EXPECT_EQ(folder_.read("OBITS.CSV"), expected("OBITS.CSV"));
}

}  // namespace
}  // namespace dalven::host
