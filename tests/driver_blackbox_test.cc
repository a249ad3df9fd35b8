// The built program, run in a fresh folder with its standard output and
// standard error sent to files, compared byte for byte.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/expected_texts.h"
#include "support/test_folder.h"

namespace dalven {
namespace {

using namespace driver::expected;
using testing::BinaryRun;

class BlackBox : public ::testing::Test {
 protected:
  // The program gets a subfolder of its own, made before any test body runs, since write_log and
  // work_names rely on it.
  BlackBox() { root_.make_folder("work"); }

  // Runs the program in the work folder with `arguments`, without COMSPEC,
  // so that it lists the folder with its built-in interpreter.
  BinaryRun run(const std::vector<std::string>& arguments) {
    BinaryRun finished =
        testing::run_binary(root_.path_of("work"), arguments,
                            testing::environment_without_interpreter());
    if (finished.signal != 0) {
      ADD_FAILURE() << "ended by signal " << finished.signal;
    }
    return finished;
  }

  // The names in the folder the program ran in.
  std::set<std::string> work_names() const {
    // A set, because a directory iterator gives names in no fixed order.
    std::set<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(root_.path_of("work"))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  void write_log(const std::string& name, const std::string& bytes) const {
    root_.write("work/" + name, bytes);
  }

  // GoogleTest builds a new fixture for each test, so no test sees another's files; runs within
  // one test share the folder.
  host::testing::TestFolder root_;
};

TEST_F(BlackBox, NoArgumentPrintsTheHelpText) {
  BinaryRun run_without = run({});
  EXPECT_EQ(run_without.exit_status, 0);
  EXPECT_EQ(run_without.console, kHelp);
  EXPECT_EQ(run_without.errors, "");
  EXPECT_TRUE(work_names().empty());
}

// Letter case and leading blanks do not matter. Arguments are joined with one blank between them,
// so an empty one before "/R" gives " /R", which is accepted like "  /R".
TEST_F(BlackBox, ReportArgumentWithoutLogs) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/r"}, {"  /R"}, {"", "/R"}}) {
    SCOPED_TRACE(arguments.back());
    BinaryRun finished = run(arguments);
    EXPECT_EQ(finished.exit_status, 0);
    EXPECT_EQ(finished.console, kBanner + kNoLogs);
    EXPECT_EQ(finished.errors, "");
    // No list file stays behind when there was nothing to report.
    EXPECT_TRUE(work_names().empty());
  }
}

// Help is recognised in either letter case, and none of these requests leaves a file in the
// folder.
TEST_F(BlackBox, HelpAndVersionRequests) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, kHelp},
      {{"-h"}, kHelp},
      {{"-?"}, kHelp},
      {{"/?"}, kHelp},
      {{"--HELP"}, kHelp},
      {{"-H"}, kHelp},
      {{"--version"}, "dalven 1.10\n"},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments.front());
    BinaryRun finished = run(arguments);
    EXPECT_EQ(finished.exit_status, 0);
    EXPECT_EQ(finished.console, expected);
    EXPECT_EQ(finished.errors, "");
    EXPECT_TRUE(work_names().empty());
  }
}

// Blanks after "/R" do count: the arguments "/R" and "" join to "/R ", which is refused just like
// a single "/R ". The message quotes the joined text, with a line feed shown as \n so that it
// stays on one line.
TEST_F(BlackBox, WrongArgumentIsAUsageError) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/R "}, "/R "},
      {{"/X"}, "/X"},
      {{"/R", ""}, "/R "},
      {{"/R", "/R"}, "/R /R"},
      {{"/R", "extra"}, "/R extra"},
      {{"-R"}, "-R"},
      {{"/R\n"}, "/R\\n"},
  };
  for (const auto& [arguments, shown_as] : cases) {
    SCOPED_TRACE(shown_as);
    BinaryRun finished = run(arguments);
    // Status 2 sets a wrong argument apart from a failed run, which ends with 1.
    EXPECT_EQ(finished.exit_status, 2);
    EXPECT_EQ(finished.console, "");
    EXPECT_EQ(finished.errors, "dalven: unknown argument \"" + shown_as +
                                   "\"; try 'dalven --help'\n");
    EXPECT_TRUE(work_names().empty());
  }
}

TEST_F(BlackBox, WholeRunLeavesOnlyTheReport) {
  write_log("FS1.OBT",
            "Log file written by \".FS1.ORG\" in tree \"T\"\r\n"
            "Found obituary, EID: ID000001, DN: CN=USER1.O=ORG\r\n");
  BinaryRun finished = run({"/R"});
  EXPECT_EQ(finished.exit_status, 0);
  // The leading dot of the server name is gone, and the log is shown with ".obt" although the disk
  // has "FS1.OBT".
  EXPECT_EQ(finished.console,
            kBanner + kPreparing + kScanning +
                "    Server:FS1.ORG          File:FS1.obt\r\n" + kAdvice);
  EXPECT_EQ(finished.errors, "");
  // The log itself is kept and the scratch files are removed.
  EXPECT_EQ(work_names(), (std::set<std::string>{"FS1.OBT", "OBITS.CSV"}));
}

// A failure the program does not catch: one line on standard error, exit
// status 1, and the scratch files stay.
TEST_F(BlackBox, LogWithoutHeaderEndsWithAFailure) {
  write_log("FS1.OBT", "no header,\r\n");
  BinaryRun finished = run({"/R"});
  EXPECT_EQ(finished.exit_status, 1);
  // There is no scanning text, because the header is needed while the list of logs is still being
  // prepared.
  EXPECT_EQ(finished.console, kBanner + kPreparing);
  // The log by its name on disk, then what became of the report.
  EXPECT_EQ(finished.errors.rfind("dalven: FS1.OBT: ", 0), 0u)
      << finished.errors;
  // The first line feed has to stand directly before kNotWritten, so one message line precedes it.
  // Were there no line feed, npos + 1 would wrap to 0 and not match a longer text.
  EXPECT_EQ(finished.errors.find('\n') + 1,
            finished.errors.size() - kNotWritten.size())
      << finished.errors;
  EXPECT_TRUE(finished.errors.ends_with(kNotWritten)) << finished.errors;
  // Upper-cased so that the check does not depend on the letter case in which the scratch files
  // were created.
  std::set<std::string> upper_names;
  for (std::string name : work_names()) {
    for (char& c : name) c = static_cast<char>(std::toupper(c));
    upper_names.insert(name);
  }
  // OBITS.CSV is missing from the set: the run failed before it started the report.
  EXPECT_EQ(upper_names,
            (std::set<std::string>{"FILELIST.TXT", "FS1.OBT", "SERVLIST.TXT"}));
}

}  // namespace
}  // namespace dalven
