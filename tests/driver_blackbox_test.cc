// The built program, run in a fresh folder with its standard output and
// standard error sent to files, compared byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_folder.h"

extern char** environ;

namespace dalven {
namespace {

using namespace driver::expected;

// The environment of the tests without its COMSPEC entry, so the program
// lists the folder with its built-in interpreter.
std::vector<std::string> environment_without_interpreter() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("COMSPEC=", 0) != 0) {
      entries.emplace_back(*entry);
    }
  }
  return entries;
}

struct Finished {
  int exit_status = -1;
  std::string output;
  std::string errors;
};

class BlackBox : public ::testing::Test {
 protected:
  BlackBox() { root_.make_folder("work"); }

  // Runs the program in the work folder with `arguments`.
  Finished run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv_strings{DALVEN_BINARY};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = environment_without_interpreter();
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string output_path = root_.path_of("stdout");
    const std::string errors_path = root_.path_of("stderr");
    const std::string work = root_.path_of("work");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     errors_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());

    Finished finished;
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, DALVEN_BINARY, &actions, nullptr,
                              argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << DALVEN_BINARY;
      return finished;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
      finished.exit_status = WEXITSTATUS(status);
    } else {
      ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
    }
    finished.output = root_.read("stdout");
    finished.errors = root_.read("stderr");
    return finished;
  }

  // The names in the folder the program ran in.
  std::set<std::string> work_names() const {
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

  host::testing::TestFolder root_;
};

TEST_F(BlackBox, NoArgumentPrintsTheHelpText) {
  Finished run_without = run({});
  EXPECT_EQ(run_without.exit_status, 0);
  EXPECT_EQ(run_without.output, kHelp);
  EXPECT_EQ(run_without.errors, "");
  EXPECT_TRUE(work_names().empty());
}

TEST_F(BlackBox, ReportArgumentWithoutLogs) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/r"}, {"  /R"}, {"", "/R"}}) {
    SCOPED_TRACE(arguments.back());
    Finished finished = run(arguments);
    EXPECT_EQ(finished.exit_status, 0);
    EXPECT_EQ(finished.output, kBanner + kNoLogs);
    EXPECT_EQ(finished.errors, "");
    EXPECT_TRUE(work_names().empty());
  }
}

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
    Finished finished = run(arguments);
    EXPECT_EQ(finished.exit_status, 0);
    EXPECT_EQ(finished.output, expected);
    EXPECT_EQ(finished.errors, "");
    EXPECT_TRUE(work_names().empty());
  }
}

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
    Finished finished = run(arguments);
    EXPECT_EQ(finished.exit_status, 2);
    EXPECT_EQ(finished.output, "");
    EXPECT_EQ(finished.errors,
              "dalven: unknown argument \"" + shown_as +
                  "\"; run dalven without arguments for help\n");
    EXPECT_TRUE(work_names().empty());
  }
}

TEST_F(BlackBox, WholeRunLeavesOnlyTheReport) {
  write_log("FS1.OBT",
            "Log file written by \".FS1.ORG\" in tree \"T\"\r\n"
            "Found obituary, EID: ID000001, DN: CN=USER1.O=ORG\r\n");
  Finished finished = run({"/R"});
  EXPECT_EQ(finished.exit_status, 0);
  EXPECT_EQ(finished.output,
            kBanner + kPreparing + kScanning +
                "    Server:FS1.ORG          File:FS1.obt\r\n" + kAdvice);
  EXPECT_EQ(finished.errors, "");
  EXPECT_EQ(work_names(), (std::set<std::string>{"FS1.OBT", "OBITS.CSV"}));
}

// A failure the program does not catch: one line on standard error, exit
// status 1, and the scratch files stay.
TEST_F(BlackBox, LogWithoutHeaderEndsWithAFailure) {
  write_log("FS1.OBT", "no header,\r\n");
  Finished finished = run({"/R"});
  EXPECT_EQ(finished.exit_status, 1);
  EXPECT_EQ(finished.output, kBanner + kPreparing);
  EXPECT_EQ(finished.errors.rfind("dalven: FS1.obt: ", 0), 0u)
      << finished.errors;
  EXPECT_EQ(finished.errors.find('\n'), finished.errors.size() - 1)
      << finished.errors;
  std::set<std::string> upper_names;
  for (std::string name : work_names()) {
    for (char& c : name) c = static_cast<char>(std::toupper(c));
    upper_names.insert(name);
  }
  EXPECT_EQ(upper_names,
            (std::set<std::string>{"FILELIST.TXT", "FS1.OBT", "SERVLIST.TXT"}));
}

}  // namespace
}  // namespace dalven
