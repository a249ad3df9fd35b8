// The lines on standard error after a failure, from the real program: a log
// named by its name on disk (and the alias the console showed, when it is
// another name), then what OBITS.CSV holds; and memory that runs out ends
// the run with those lines, never by a signal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/expected_texts.h"
#include "support/sanitizers.h"
#include "support/test_folder.h"

namespace dalven::testing {
namespace {

using driver::expected::incomplete_before;
using driver::expected::kEarlierStays;
using driver::expected::kNotWritten;
using host::testing::TestFolder;

const std::vector<std::string> kNoInterpreter =
    environment_without_interpreter();

const std::string kHeading =
    "Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,Backlink "
    "Type,Server to be contacted / Obj. Name, Destination ID of Moved Obj\r\n";

std::string log_header(const std::string& server) {
  return "Log file written by \"." + server + "\" in tree \"T\"\r\n";
}

std::string obituaries(int first, int count) {
  std::string items;
  for (int i = first; i < first + count; ++i) {
    const std::string n = std::to_string(i);
    items += "Found obituary, EID: ID" + n + ", DN: CN=U" + n +
             ".O=ORG\r\n   Type = 0003 BACKLINK,\r\n   Flags =     0004\r\n";
  }
  return items;
}

const std::string kNotALog = "just some notes\r\n";
const std::string kCutLog =
    log_header("FS2.ORG") + obituaries(1, 1) + "XREF: K042 at ID001234";
const std::string kCutLogFailure =
    ": line 5: the item \"XREF: K042 at ID001234\" holds \"XREF\" but is the "
    "last item of the log\n";
const std::string kNoHeader =
    ": input past end of file while looking for the \"Log file\" header\n";

struct NamingCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;
  std::string errors;
  std::string console_file_line;  // shown before the failure; "" for none
};

TEST(FailureLinesBlackBox, NameTheLogOnDiskAndTellWhatTheReportHolds) {
  const std::string good = log_header("FS1.ORG") + obituaries(100, 2);
  const NamingCase cases[] = {
      {"two long names told apart by their aliases",
       {{"server-backup-2026-08-07.obt", kNotALog},
        {"Server-Backup-2026-08-08.obt", kNotALog}},
       "dalven: Server-Backup-2026-08-08.obt (SERVER~1.obt)" + kNoHeader +
           kNotWritten,
       ""},
      {"a short name in lower case",
       {{"notes.obt", kNotALog}},
       "dalven: notes.obt" + kNoHeader + kNotWritten,
       ""},
      {"an earlier report stays",
       {{"notes.obt", kNotALog}, {"OBITS.CSV", "an earlier report\r\n"}},
       "dalven: notes.obt" + kNoHeader + kEarlierStays,
       ""},
      {"the report stops in a log with an alias",
       {{"aaa.obt", good}, {"server-backup-2026-08-07.obt", kCutLog}},
       "dalven: server-backup-2026-08-07.obt (SERVER~1.obt)" + kCutLogFailure +
           incomplete_before("server-backup-2026-08-07.obt (SERVER~1.obt)"),
       "File:SERVER~1.obt\r\n"},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    for (const auto& [name, bytes] : c.files) folder.write(name, bytes);
    const BinaryRun run = run_binary(folder.path(), {"/R"}, kNoInterpreter);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, c.errors);
    // The console keeps the names it always showed.
    if (!c.console_file_line.empty()) {
      EXPECT_TRUE(run.console.ends_with(c.console_file_line)) << run.console;
    }
  }
}

constexpr rlim_t kMiB = 1024 * 1024;

// A run under a limit of address space ended by itself, and as a run does:
// the whole report, or a failure and the line about OBITS.CSV.
void expect_whole_or_failed(const BinaryRun& run, const BinaryRun& unlimited,
                            const std::string& report,
                            const TestFolder& folder) {
  EXPECT_EQ(run.signal, 0) << "ended by a signal: " << run.errors;
  if (run.exit_status == 0) {
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(run.console == unlimited.console);
    EXPECT_TRUE(folder.read("OBITS.CSV") == report);
    return;
  }
  EXPECT_EQ(run.exit_status, 1);
  const std::size_t first_end = run.errors.find('\n');
  ASSERT_NE(first_end, std::string::npos) << run.errors;
  const std::string state = run.errors.substr(first_end + 1);
  EXPECT_TRUE(run.errors.starts_with("dalven: ")) << run.errors;
  EXPECT_TRUE(state.starts_with("dalven: OBITS.CSV ")) << run.errors;
  EXPECT_EQ(state.find('\n'), state.size() - 1) << run.errors;
  // What is on disk begins what the whole report holds.
  EXPECT_TRUE(report.starts_with(folder.read("OBITS.CSV")) ||
              state.starts_with("dalven: OBITS.CSV was not written"))
      << run.errors;
}

// Big logs in chunks and many small ones in batches: every processor has
// work. Under each limit the run ends by itself, with the whole report or
// with a failure told in its lines; threads that cannot start leave their
// work to fewer.
TEST(FailureLinesBlackBox, LowLimitsOfAddressSpaceEndRunsAsRunsEnd) {
  // Their runtime reserves terabytes of address space: under them no
  // limit of address space lets the program start.
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  TestFolder folder;
  for (int i = 1; i <= 3; ++i) {
    folder.write("BIG" + std::to_string(i) + ".OBT",
                 log_header("BIG" + std::to_string(i) + ".ORG") +
                     obituaries(i * 100000, 12000));
  }
  for (int i = 1; i <= 300; ++i) {
    const std::string n = std::to_string(1000 + i);
    folder.write("S" + n + ".OBT",
                 log_header("S" + n + ".ORG") + obituaries(i, 3));
  }
  Launch launch;
  launch.arguments = {"/R"};
  launch.folder = folder.path();
  launch.environment = kNoInterpreter;
  launch.input = launch.output = launch.errors = kCaptured;
  const BinaryRun unlimited = run_binary(launch);
  ASSERT_EQ(unlimited.exit_status, 0) << unlimited.errors;
  const std::string report = folder.read("OBITS.CSV");
  for (rlim_t mib = 8; mib <= 64; mib += 2) {
    SCOPED_TRACE("address space of " + std::to_string(mib) + " MiB");
    launch.most_address_space = mib * kMiB;
    expect_whole_or_failed(run_binary(launch), unlimited, report, folder);
  }
}

// An item with no separator in it is held whole: one bigger than the memory
// left ends the run as a failure naming the log and the line where the item
// is, with every row before it on disk and the scratch files left.
TEST(FailureLinesBlackBox, AnItemBiggerThanTheMemoryLeftIsAFailure) {
  // Their runtime reserves terabytes of address space: under them no
  // limit of address space lets the program start.
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  TestFolder folder;
  const std::string before = log_header("FS1.ORG") + obituaries(1, 2);
  folder.write("FS1.OBT", before + std::string(96 * kMiB, 'x'));
  Launch launch;
  launch.arguments = {"/R"};
  launch.folder = folder.path();
  launch.environment = kNoInterpreter;
  launch.input = launch.output = launch.errors = kCaptured;
  launch.most_address_space = 64 * kMiB;
  const BinaryRun run = run_binary(launch);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "dalven: FS1.OBT: line 8: out of memory\n" +
                            incomplete_before("FS1.OBT"));
  const std::string written = folder.read("OBITS.CSV");
  EXPECT_TRUE(written.starts_with(
      kHeading + "\r\nObit: CN=U1.O=ORG,FS1.ORG,EID:ID1,BACKLINK,0004,"))
      << written.substr(0, 300);
  EXPECT_EQ(folder.names(),
            (std::set<std::string>{"FS1.OBT", "OBITS.CSV", "SERVLIST.TXT",
                                   "FILELIST.TXT"}));
}

}  // namespace
}  // namespace dalven::testing
