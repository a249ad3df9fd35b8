/*
 * Runs command interpreters over temporary folders and compares what they leave on disk with fixed
 * expectations. The first group shares a folder of twelve files, a subfolder and two links, made
 * anew for each test, and runs without COMSPEC, so the built-in listing answers. Its listings are
 * cut into lines, reduced to the entry lines, and short names found there are opened again through
 * DiskFileSystem to tie an alias to a file's content. The second group sets COMSPEC and checks
 * which program is started, with which arguments and folder, and when it is refused.
 */
#include "host/command_interpreter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/disk_files.h"
#include "support/test_folder.h"
#include "text/failure.h"

namespace dalven::host {
namespace {

constexpr const char* kListingCommand = "dir *.obt > filelist.txt";
const char* const kNoEnvironment[] = {nullptr};

// The month counts from 0 and the year from 1900, so 2 and 99 give the 03-01-99 seen in the
// expected lines. Seconds stay 0.
std::tm local_time(int hour, int minute) {
  std::tm time{};
  time.tm_year = 99;
  time.tm_mon = 2;
  time.tm_mday = 1;
  time.tm_hour = hour;
  time.tm_min = minute;
  return time;
}

// Each line must end with CR LF: "a\r\nb\r\n" gives "a" and "b", and text left after the last CR
// LF is reported as a test failure and dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Headings and the summary begin with a blank, entries with their short name in the first column.
// An empty line fails the first test, so line[0] is read only where there is a character.
bool is_entry_line(const std::string& line) {
  return line.find_first_not_of(' ') != std::string::npos && line[0] != ' ';
}

std::vector<std::string> entry_lines(const std::string& listing) {
  std::vector<std::string> entries;
  for (const std::string& line : lines_of(listing)) {
    if (is_entry_line(line)) entries.push_back(line);
  }
  return entries;
}

// The log name a listing line gives: its first 8 columns without trailing
// blanks, and the extension.
std::string log_name(const std::string& line) {
  std::string name = line.substr(0, 8);
  name.erase(name.find_last_not_of(' ') + 1);
  return name + ".OBT";
}

std::string read_all(text::InputSource& input) {
  std::string content;
  char buffer[4096];
  while (std::size_t count = input.read(buffer, sizeof buffer)) {
    content.append(buffer, count);
  }
  return content;
}

struct ListedLog {
  std::string real_name;
  std::string line;
};

class Listing : public ::testing::Test {
 protected:
  Listing() {
    const struct {
      const char* name;
      std::string content;
      std::tm modified;
    } files[] = {
        {"FS1.OBT", std::string(1234, 'x'), local_time(10, 0)},
        {"fs2.obt", "fs2", local_time(21, 5)},
        {"Mixed.Obt", "Mixed", local_time(0, 30)},
        {"TWIN.OBT", "TWIN", local_time(12, 0)},
        {"twin.obt", "twin", local_time(10, 0)},
        {"averyverylongname.obt", "long", local_time(10, 0)},
        {"averyverylongother.obt", "other", local_time(10, 0)},
        {"a+b.obt", "a+b", local_time(10, 0)},
        {"two.dots.obt", "two.dots", local_time(10, 0)},
        {" lead.obt", "lead", local_time(10, 0)},
        {"notes.txt", "notes", local_time(10, 0)},
        {"x.obtx", "not a log", local_time(10, 0)},
    };
    for (const auto& file : files) {
      folder_.write(file.name, file.content);
      // Set after the write, since writing gives the file the current time.
      folder_.touch(file.name, file.modified);
    }
    // These three match *.obt too: the folder and the dangling link have to be left out, while
    // link.obt is listed with the size and time of FS1.OBT.
    folder_.make_folder("X.OBT");
    folder_.link("link.obt", "FS1.OBT");
    folder_.link("dangle.obt", "missing.obt");
  }

  void run(const std::string& command_text) {
    make_command_interpreter(kNoEnvironment, folder_.path())->run(command_text);
  }

  testing::TestFolder folder_;
};

TEST_F(Listing, ListsMatchingFilesUnderTheirShortNames) {
  // In byte order of the short names, as the loop below compares by index. The times cover the
  // twelve-hour clock: 21:05 shows as 9:05p, 0:30 as 12:30a and 12:00 as 12:00p.
  const ListedLog expected[] = {
      {"a+b.obt", "AB~1     OBT         3 03-01-99 10:00a"},
      {"averyverylongname.obt", "AVERYV~1 OBT         4 03-01-99 10:00a"},
      {"averyverylongother.obt", "AVERYV~2 OBT         5 03-01-99 10:00a"},
      {"FS1.OBT", "FS1      OBT     1,234 03-01-99 10:00a"},
      {"fs2.obt", "FS2      OBT         3 03-01-99  9:05p"},
      {" lead.obt", "LEAD~1   OBT         4 03-01-99 10:00a"},
      {"FS1.OBT", "LINK     OBT     1,234 03-01-99 10:00a"},
      {"Mixed.Obt", "MIXED    OBT         5 03-01-99 12:30a"},
      {"TWIN.OBT", "TWIN     OBT         4 03-01-99 12:00p"},
      {"twin.obt", "TWIN~1   OBT         4 03-01-99 10:00a"},
      {"two.dots.obt", "TWODOT~1 OBT         8 03-01-99 10:00a"},
  };
  run(kListingCommand);
  const std::string listing = folder_.read("FILELIST.TXT");
  const std::vector<std::string> entries = entry_lines(listing);
  ASSERT_EQ(entries.size(), std::size(expected)) << listing;
  // Ten regular files hold 1,274 bytes; the link counts as an eleventh with the 1,234 of its
  // target, which makes 2,508.
  EXPECT_NE(listing.find("       11 file(s)          2,508 bytes\r\n"),
            std::string::npos)
      << listing;

  // The alias a line shows opens the file it was listed for.
  DiskFileSystem files(folder_.path());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i], expected[i].line);
    EXPECT_EQ(read_all(*files.open_input(log_name(entries[i]))),
              folder_.read(expected[i].real_name))
        << entries[i];
  }
}

// Listed through the run's files, the aliases the listing shows keep
// naming the files listed, even when an entry made afterwards would take
// one of them on a fresh read of the folder.
TEST_F(Listing, ThroughTheRunsFilesTheListedAliasesStay) {
  DiskFileSystem files(folder_.path());
  make_command_interpreter(kNoEnvironment, folder_.path(), nullptr, &files)
      ->run(kListingCommand);
  // Written straight to the disk, so the names cached in files are not told of it. '0' sorts
  // before 'n', which gives this file AVERYV~1 on a fresh read.
  folder_.write("averyverylong0.obt", "sorts first");
  const std::vector<std::string> entries =
      entry_lines(folder_.read("FILELIST.TXT"));
  ASSERT_EQ(entries.size(), 11u);
  EXPECT_TRUE(entries[1].starts_with("AVERYV~1 OBT")) << entries[1];
  EXPECT_EQ(read_all(*files.open_input("AVERYV~1.OBT")),
            folder_.read("averyverylongname.obt"));
  // Creating the listing through files added it to the cached names, so this look-up needs no
  // second read of the folder.
  EXPECT_EQ(read_all(*files.open_input("FILELIST.TXT")),
            folder_.read("FILELIST.TXT"));
  EXPECT_EQ(
      read_all(*DiskFileSystem(folder_.path()).open_input("AVERYV~1.OBT")),
      "sorts first");
}

// The listing is read back as the very file it was written to, opened
// before that file was closed: whatever takes its name afterwards (a link
// to another file, a FIFO, another file) is never read.
TEST_F(Listing, IsReadBackAsTheFileItWasWrittenTo) {
  testing::TestFolder elsewhere;
  elsewhere.write("secret", "root:*:2\r\n");
  const std::string listing = folder_.path_of("FILELIST.TXT");
  const struct {
    const char* what;
    std::function<void()> swap;
  } cases[] = {
      {"nothing", [] {}},
      {"a link",
       [&] {
         std::filesystem::remove(listing);
         std::filesystem::create_symlink(elsewhere.path_of("secret"), listing);
       }},
      {"a FIFO",
       [&] {
         // Opening a FIFO for reading waits for a writer, so reading back by name would hang here
         // instead of failing.
         std::filesystem::remove(listing);
         ASSERT_EQ(::mkfifo(listing.c_str(), 0600), 0);
       }},
      {"another file",
       [&] {
         std::filesystem::remove(listing);
         std::filesystem::copy_file(elsewhere.path_of("secret"), listing);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskFileSystem files(folder_.path());
    const auto interpreter = make_command_interpreter(
        kNoEnvironment, folder_.path(), nullptr, &files);
    interpreter->run(kListingCommand);
    // Taken before the swap, as the reference for what must be read back; an empty listing would
    // make the comparison say nothing.
    const std::string written = folder_.read("FILELIST.TXT");
    ASSERT_FALSE(written.empty());
    c.swap();
    EXPECT_EQ(read_all(*interpreter->read_back_output()), written);
    std::filesystem::remove(listing);
  }
}

TEST_F(Listing, WritesItsFileUnderAnExistingOrUpperCasedName) {
  const struct {
    std::string command_text;
    std::string existing_file;  // empty: none
    std::string written_file;
    std::vector<std::string> entries;
  } cases[] = {
      {"dir *.none > filelist.txt", "", "FILELIST.TXT", {}},
      {"dir *.none > filelist.txt", "FileList.txt", "FileList.txt", {}},
      // Its own file is not listed, though it matches.
      {"dir *.TXT > listing.txt",
       "Listing.TXT",
       "Listing.TXT",
       {"NOTES    TXT         5 03-01-99 10:00a"}},
  };
  for (const auto& c : cases) {
    if (!c.existing_file.empty()) folder_.write(c.existing_file, "old text");
    run(c.command_text);
    const std::string written = folder_.read(c.written_file);
    EXPECT_EQ(entry_lines(written), c.entries) << c.command_text;
    // With no match not even headings are written, and the old text of an existing file is gone.
    if (c.entries.empty()) {
      EXPECT_EQ(written.size(), 0u) << c.command_text;
    }
    EXPECT_EQ(folder_.names().count(c.written_file), 1u) << c.written_file;
    std::filesystem::remove(folder_.path_of(c.written_file));
    // Twelve files, one folder and two links make the 15 entries of the fixture.
    EXPECT_EQ(folder_.names().size(), 15u) << c.command_text;  // nothing new
  }
}

TEST_F(Listing, UnderstandsTheDirCommandOnly) {
  // The accepted forms vary letter case, blanks and tabs around the parts; the refused ones lack a
  // part, have one too many, append with >>, name a subfolder or start with another word.
  const struct {
    std::string command_text;
    bool understood;
  } cases[] = {
      {"dir *.obt>filelist.txt", true},
      {"  DIR\t*.OBT  >  FILELIST.TXT  ", true},
      {"Dir *.obt > filelist.txt", true},
      {"", false},
      {"dir", false},
      {"dir *.obt", false},
      {"dir *.obt >", false},
      {"dir > filelist.txt", false},
      {"dir *.obt >> filelist.txt", false},
      {"dir *.obt > file list.txt", false},
      {"dir a b > filelist.txt", false},
      {"dir sub/*.obt > filelist.txt", false},
      {"copy *.obt > filelist.txt", false},
      {"dirx *.obt > filelist.txt", false},
  };
  for (const auto& c : cases) {
    // Without this a listing left by an earlier case could satisfy the count below.
    std::filesystem::remove(folder_.path_of("FILELIST.TXT"));
    try {
      run(c.command_text);
      EXPECT_TRUE(c.understood) << c.command_text;
      EXPECT_EQ(entry_lines(folder_.read("FILELIST.TXT")).size(), 11u)
          << c.command_text;
    } catch (const Failure& failure) {
      EXPECT_FALSE(c.understood) << c.command_text;
      EXPECT_EQ(failure.subject(), "command interpreter");
      EXPECT_EQ(failure.cause(), "cannot run: " + c.command_text);
    }
  }
}

TEST(Interpreter, StartsTheProgramThatComspecNames) {
  testing::TestFolder folder;
  const std::string script = folder.path_of("fake command.sh");
  const std::string report = folder.path_of("args.txt");
  // The script records its argument count, both arguments and its physical working directory. It
  // writes to an absolute path, so the report lands in folder whatever the working directory, and
  // its exit status of 3 must not make run fail.
  folder.write("fake command.sh",
               "#!/bin/sh\n"
               "printf '%s|%s|%s|%s' \"$#\" \"$1\" \"$2\" \"$(pwd -P)\" > '" +
                   report + "'\nexit 3\n");
  std::filesystem::permissions(folder.path_of("fake command.sh"),
                               std::filesystem::perms::owner_all);
  const std::string comspec = "COMSPEC=" + script;
  const std::string canonical_folder =
      std::filesystem::canonical(folder.path()).string();
  const std::string canonical_here =
      std::filesystem::canonical(std::filesystem::current_path()).string();
  const struct {
    std::string directory;
    std::string expected_directory;
  } cases[] = {{folder.path(), canonical_folder}, {".", canonical_here}};
  for (const auto& c : cases) {
    // The first COMSPEC entry counts; entries that merely contain it do not.
    const char* const environment[] = {"XCOMSPEC=/none", "comspec=/none",
                                       comspec.c_str(), "COMSPEC=/none",
                                       nullptr};
    const auto interpreter = make_command_interpreter(environment, c.directory);
    interpreter->run(kListingCommand);
    EXPECT_EQ(folder.read("args.txt"),
              "2|/C|dir *.obt > filelist.txt|" + c.expected_directory);
    // The run made the file the command line redirects to, empty, before
    // the program started; the program wrote nothing into it.
    EXPECT_EQ(read_all(*interpreter->read_back_output()), "");
    // For "." this is the test's own working directory, which would otherwise keep the file.
    std::filesystem::remove(std::filesystem::path(c.directory) /
                            "filelist.txt");
  }
}

TEST(Interpreter, FailsWhenTheProgramCannotStartAndFallsBackWithoutOne) {
  testing::TestFolder folder;
  // A COMSPEC that is set but cannot be started is an error and does not fall back to the built-in
  // listing.
  const char* const missing[] = {"COMSPEC=/nonexistent/command.com", nullptr};
  try {
    make_command_interpreter(missing, folder.path())->run(kListingCommand);
    ADD_FAILURE() << "a missing program ran";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.subject(), "/nonexistent/command.com");
    EXPECT_EQ(failure.cause(), std::strerror(ENOENT));
  }
  // Names in the environment are compared with their case, so this entry does not count and the
  // built-in listing runs. The folder has no match, which still leaves an empty FILELIST.TXT.
  const char* const without[] = {"comspec=/nonexistent/command.com", nullptr};
  make_command_interpreter(without, folder.path())->run(kListingCommand);
  EXPECT_EQ(folder.names(), std::set<std::string>{"FILELIST.TXT"});
}

// A relative name would find a program in the folder of the logs.
TEST(Interpreter, RefusesAProgramNotNamedByAnAbsolutePath) {
  testing::TestFolder folder;
  folder.write("cs.sh", "#!/bin/sh\necho ran > ran.txt\n");
  std::filesystem::permissions(folder.path_of("cs.sh"),
                               std::filesystem::perms::owner_all);
  // The empty value is set but not absolute, so it is refused too instead of counting as no
  // COMSPEC.
  for (const std::string program : {"cs.sh", "./cs.sh", "sub/../cs.sh", ""}) {
    SCOPED_TRACE("COMSPEC=" + program);
    const std::string entry = "COMSPEC=" + program;
    const char* const environment[] = {entry.c_str(), nullptr};
    // Making the interpreter does not throw; the refusal comes from check_usable and run, which
    // must give the same text.
    const auto interpreter =
        make_command_interpreter(environment, folder.path());
    const std::string expected =
        "COMSPEC \"" + program + "\" is not an absolute path";
    for (bool by_running : {false, true}) {
      try {
        if (by_running) {
          interpreter->run(kListingCommand);
        } else {
          interpreter->check_usable();
        }
        ADD_FAILURE() << "accepted";
      } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), expected.c_str());
      }
    }
  }
  // Neither ran.txt nor a listing file may exist: the refusal comes before anything is started or
  // created.
  EXPECT_EQ(folder.names(), std::set<std::string>{"cs.sh"});
}

}  // namespace
}  // namespace dalven::host
