// The Windows host, in process under Wine: its files, its listing, its
// interpreter, its lock and its failure texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/command_interpreter.h"
#include "host/disk_files.h"
#include "host/short_names.h"
#include "host/windows/windows_text.h"
#include "support/file_texts.h"
#include "support/test_folder.h"
#include "text/failure.h"

namespace dalven::host {
namespace {

constexpr const char* kListingCommand = "dir *.obt > filelist.txt";
constexpr const char* kHeldOpenCause =
    "the file is open in another program; close it and run again";

using ::dalven::testing::read_all;
using ::dalven::testing::write_text;

// The file `path` opened as another program may hold it: `share` says what
// it lets others do meanwhile.
Handle hold(const std::string& path, DWORD access, DWORD share) {
  return Handle(::CreateFileW(wide_from_utf8(path).c_str(), access, share,
                              nullptr, OPEN_EXISTING, 0, nullptr));
}

std::string failure_cause(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.cause();
  }
  return "(no failure)";
}

class WindowsFiles : public ::testing::Test {
 protected:
  testing::TestFolder folder_;
  DiskFileSystem files_{folder_.path()};
};

// An editor may hold a log open for writing; the log is read all the same,
// in order by read() and anywhere by read_at(), each keeping to its own
// place; the same file opened twice is one file.
TEST_F(WindowsFiles, ReadsLogsOthersHoldOpenAtAnyPlace) {
  folder_.write("FS1.OBT", "0123456789abcdef");
  const Handle editor =
      hold(folder_.path_of("FS1.OBT"), GENERIC_READ | GENERIC_WRITE,
           FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(editor.is_open());
  const auto input = files_.open_input("fs1.obt");
  char buffer[4];
  ASSERT_EQ(input->read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  ASSERT_EQ(input->read_at(10, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(read_all(*input), "456789abcdef");
  EXPECT_EQ(input->size(), 16u);
  EXPECT_EQ(input->read_at(16, buffer, 4), 0u);

  folder_.write("FS2.OBT", "other");
  EXPECT_EQ(files_.open_input("FS1.OBT")->identity(), input->identity());
  EXPECT_NE(files_.open_input("FS2.OBT")->identity(), input->identity());
}

TEST_F(WindowsFiles, InputsAreFilesOnDiskOnly) {
  folder_.make_folder("X.OBT");
  EXPECT_EQ(failure_cause([&] { files_.open_input("X.OBT"); }),
            "Is a directory");
  EXPECT_EQ(files_.open_regular_input("X.OBT"), nullptr);
  EXPECT_EQ(failure_cause([&] { files_.open_input("MISSING.OBT"); }),
            "No such file or directory");
}

// The old file is removed and a new one made in its place: a reader of the
// old one keeps its bytes. One held open by a program that lets nobody
// remove it (a spreadsheet) is left as it is, and the failure says why.
TEST_F(WindowsFiles, OutputsReplaceTheOldFileOrSayWhatHoldsIt) {
  folder_.write("OBITS.CSV", "old report");
  const auto old = files_.open_input("OBITS.CSV");
  write_text(*files_.open_output("OBITS.CSV"), "new report");
  EXPECT_EQ(folder_.read("OBITS.CSV"), "new report");
  EXPECT_EQ(read_all(*old), "old report");

  const Handle spreadsheet =
      hold(folder_.path_of("OBITS.CSV"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(spreadsheet.is_open());
  EXPECT_EQ(failure_cause([&] { files_.open_output("OBITS.CSV"); }),
            kHeldOpenCause);
  EXPECT_EQ(folder_.read("OBITS.CSV"), "new report");
}

TEST_F(WindowsFiles, OutputsThatCannotReplaceTheirEntryFail) {
  folder_.make_folder("REPORT.CSV");
  EXPECT_EQ(failure_cause([&] { files_.open_output("REPORT.CSV"); }),
            "Is a directory");
  folder_.write("LOCKED.CSV", "kept");
  ::SetFileAttributesW(wide_from_utf8(folder_.path_of("LOCKED.CSV")).c_str(),
                       FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(failure_cause([&] { files_.open_output("LOCKED.CSV"); }),
            "Permission denied");
  EXPECT_EQ(folder_.read("LOCKED.CSV"), "kept");
}

// Names come from the system in UTF-16: they are kept as UTF-8, with the
// aliases the Linux build gives the same names, and open the file by
// their wide name.
TEST_F(WindowsFiles, NamesOutsideAsciiTakeTheAliasesOfLinux) {
  const std::wstring wide = L"\u00dcbersicht-\u65e5\u672c.obt";
  Handle made(::CreateFileW(
      (wide_from_utf8(folder_.path()) + L"\\" + wide).c_str(), GENERIC_WRITE, 0,
      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(made.is_open());
  DWORD written = 0;
  ::WriteFile(made.get(), "wide", 4, &written, nullptr);
  made.reset();
  const std::string utf8 = utf8_from_wide(wide);
  EXPECT_EQ(utf8,
            "\xc3\x9c"
            "bersicht-\xe6\x97\xa5\xe6\x9c\xac.obt");
  const std::vector<ShortNameEntry> entries = files_.short_names(".");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].real_name, utf8);
  EXPECT_EQ(entries[0].short_name, assign_short_names({utf8})[0].short_name);
  EXPECT_EQ(read_all(*files_.open_input(entries[0].short_name)), "wide");
}

// The other run is another thread here: a mutex belongs to the thread that
// owns it, as it belongs to the one thread of another run.
TEST_F(WindowsFiles, OneRunAtATimeLocksTheFolder) {
  DiskFileSystem other(folder_.path());
  const auto in_other_run = [&other](bool expected) {
    std::thread([&other, expected] {
      EXPECT_EQ(other.lock_folder(), expected);
      other.unlock_folder();
    }).join();
  };
  EXPECT_TRUE(files_.lock_folder());
  in_other_run(false);
  files_.unlock_folder();
  in_other_run(true);
  // A run that ended without releasing it left the mutex abandoned; the
  // next run takes it.
  std::thread([&other] { EXPECT_TRUE(other.lock_folder()); }).join();
  EXPECT_TRUE(files_.lock_folder());
  files_.unlock_folder();
}

// Win32 errors are told with the texts of the errno values the Linux build
// meets; one without such a value with the system's own message.
TEST(WindowsErrors, ToldAsOnLinux) {
  const struct {
    DWORD error;
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_PATH_NOT_FOUND, "No such file or directory"},
      {ERROR_ACCESS_DENIED, "Permission denied"},
      {ERROR_DISK_FULL, "No space left on device"},
      {ERROR_HANDLE_DISK_FULL, "No space left on device"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
      {ERROR_WRITE_PROTECT, "Read-only file system"},
      {ERROR_BROKEN_PIPE, "Broken pipe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_error_text(c.error), c.text) << c.error;
  }
  const std::string unmapped = windows_error_text(ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(unmapped.empty());
  EXPECT_EQ(unmapped.find('\n'), std::string::npos);
  EXPECT_THROW(fail_with_windows_error("x", ERROR_TOO_MANY_OPEN_FILES),
               NoFreeDescriptor);
}

class WindowsListing : public ::testing::Test {
 protected:
  WindowsListing() {
    folder_.write("FS1.OBT", std::string(1234, 'x'));
    folder_.write("averyverylongname.obt", "long");
    folder_.write("notes.txt", "not a log");
    folder_.make_folder("X.OBT");
  }

  std::string listed_with(const char* comspec) {
    const char* environment[] = {comspec, nullptr};
    const auto interpreter = make_command_interpreter(
        comspec != nullptr ? environment : nullptr, folder_.path());
    interpreter->run(kListingCommand);
    const auto read_back = interpreter->read_back_output();
    EXPECT_NE(read_back, nullptr);
    return read_back != nullptr ? read_all(*read_back) : "";
  }

  testing::TestFolder folder_;
};

// cmd.exe's dir writes a layout the listing rule cannot read: with COMSPEC
// naming it, in any case of the variable's name and of its own, the
// listing is the built-in one in the DOS layout, as without COMSPEC.
TEST_F(WindowsListing, ComspecNamingCmdGivesTheBuiltInListing) {
  for (const char* comspec : {static_cast<const char*>(nullptr),
                              "COMSPEC=C:\\windows\\system32\\cmd.exe",
                              "ComSpec=C:\\WINDOWS\\SYSTEM32\\CMD.EXE",
                              "comspec=D:\\Other\\Cmd.Exe"}) {
    SCOPED_TRACE(comspec != nullptr ? comspec : "no COMSPEC");
    const std::string listing = listed_with(comspec);
    EXPECT_NE(listing.find("\r\nAVERYV~1 OBT         4 "), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("\r\nFS1      OBT     1,234 "), std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("X        OBT"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("FILELIST"), std::string::npos) << listing;
    EXPECT_NE(listing.find("        2 file(s)          1,238 bytes\r\n"),
              std::string::npos)
        << listing;
    EXPECT_EQ(folder_.read("FILELIST.TXT"), listing);
  }
}

// Any other program is started as on Linux, COMSPEC found in any case of
// its name; one named by a relative path is refused before anything runs.
TEST_F(WindowsListing, OtherComspecProgramsAreStarted) {
  const char* missing[] = {"cOmSpEc=C:\\no such folder\\cs.exe", nullptr};
  const auto interpreter = make_command_interpreter(missing, folder_.path());
  EXPECT_NO_THROW(interpreter->check_usable());
  EXPECT_EQ(failure_cause([&] { interpreter->run(kListingCommand); }),
            "No such file or directory");

  const char* relative[] = {"COMSPEC=cs.exe", nullptr};
  try {
    make_command_interpreter(relative, folder_.path())->check_usable();
    ADD_FAILURE() << "a relative COMSPEC was taken";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "COMSPEC \"cs.exe\" is not an absolute path");
  }
}

}  // namespace
}  // namespace dalven::host
