// The whole job, from `dalven /R` in a folder of logs to OBITS.CSV and the
// console, through the program's own listing (no COMSPEC in the
// environment).

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/sanitizers.h"
#include "support/saved_forms.h"
#include "support/test_folder.h"

namespace dalven::testing {
namespace {

using host::testing::TestFolder;

const std::vector<std::string> kNoInterpreter = {};

const std::string kHeading =
    "Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,Backlink "
    "Type,Server to be contacted / Obj. Name, Destination ID of Moved Obj";

const std::vector<std::string> kFirstLog = {
    "Log file written by \".FS1.ORG\" in tree \"T\"",
    "Found obituary, EID: ID000001, DN: CN=USER1.O=ORG",
    "   Type = 0003 BACKLINK,",
    "   Flags =     0004",
    "   Backlink: Type = 00000001 INHIBIT_MOVE, ServerID",
    "CN=FS2.O=ORG",
    "Found obituary, EID: ID000002, DN: CN=USER5.O=ORG",
    "   Type = 0003 BACKLINK,",
    "   Flags =     0004, ServerID",
    "CN=FS3.O=ORG",
};

const std::vector<std::string> kSecondLog = {
    "Log file written by \"FS2.ORG\" in tree \"T\"",
    "Found obituary, EID: ID000022, DN: CN=USER2.O=ORG",
    "   Type = 0001 NEW_RDN,",
    "   RDN: CN=OLDNAME",
    "   Flags",
    "Found obituary, EID: ID000044, DN: CN=USER4.O=ORG",
    "   Type = 0002 >>>,",
    "   MoveObit ABCDEFGHIJKLMNOPQRSTUVW",
    "CN=NEWPLACE.O=ORG",
    "XREF: K042 at ID001234",
    "- CN=REMOTE.O=ORG",
};

// The rows of the first log, which both runs below report first.
const std::string kFirstLogRows =
    "Obit: CN=USER1.O=ORG,FS1.ORG,EID:ID000001,BACKLINK,0004,"
    "INHIBIT_MOVE,CN=FS2.O=ORG\r\n"
    "Obit: CN=USER5.O=ORG,FS1.ORG,EID:ID000002,BACKLINK,0004,,"
    "CN=FS3.O=ORG\r\n";

std::vector<std::string> console_of_report(
    const std::vector<std::string>& pairs) {
  std::vector<std::string> lines = kBannerLines;
  lines.push_back("  * Preparing server log file list...");
  lines.push_back("  * Scanning log files...");
  lines.insert(lines.end(), pairs.begin(), pairs.end());
  lines.insert(lines.end(), kAdviceLines.begin(), kAdviceLines.end());
  return lines;
}

TEST(ReportBlackBox, WorkedExampleGivesItsReportAndConsoleByteForByte) {
  TestFolder folder;
  folder.write("FS1.OBT", crlf_lines(kFirstLog));
  folder.write("FS2.OBT", crlf_lines(kSecondLog));

  BinaryRun run = run_binary(folder.path(), {"/R"}, kNoInterpreter);

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(folder.read("OBITS.CSV"),
            kHeading + "\r\n\r\n" + kFirstLogRows +
                "Obit: CN=USER2.O=ORG,FS2.ORG,EID:ID000022,NEW_RDN,NEW_RDN,"
                "Old Obj Name: CN=OLDNAME,Issued,\r\n"
                "Obit: CN=USER4.O=ORG,FS2.ORG,EID:ID000044,Bad Message,,"
                "Moved To: CN=NEWPLACE.O=ORG,ABCDEFGHIJKLMNOPQRST\r\n"
                "XREFCN=REMOTE.O=ORG,FS2.ORG,EID:ID001234,,,,K042");
  EXPECT_EQ(run.console, crlf_lines(console_of_report({
                             "    Server:FS1.ORG          File:FS1.obt",
                             "    Server:FS2.ORG          File:FS2.obt",
                         })));
  EXPECT_EQ(folder.names(),
            (std::set<std::string>{"FS1.OBT", "FS2.OBT", "OBITS.CSV"}));
}

// The logs under examples/ (files ending .OBT or .obt), name and bytes.
std::map<std::string, std::string> example_logs() {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> logs;
  const fs::path examples = fs::path(DALVEN_SOURCE_DIR) / "examples";
  for (const fs::directory_entry& entry : fs::directory_iterator(examples)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.size() < 4 ||
        (name.substr(name.size() - 4) != ".OBT" &&
         name.substr(name.size() - 4) != ".obt")) {
      continue;
    }
    logs.emplace(name, file_bytes(entry.path()));
  }
  return logs;
}

// The logs under examples/, run in a copy of their folder, give the report
// and the console kept beside them, over an old report far longer than the
// new one.
TEST(ReportBlackBox, ExampleLogsGiveTheExpectedReportAndConsole) {
  namespace fs = std::filesystem;
  const fs::path examples = fs::path(DALVEN_SOURCE_DIR) / "examples";
  TestFolder folder;
  std::set<std::string> logs;
  for (const auto& [name, bytes] : example_logs()) {
    folder.write(name, bytes);
    logs.insert(name);
  }
  ASSERT_GE(logs.size(), 4u);
  folder.write("OBITS.CSV", std::string(3 << 20, 'o'));

  BinaryRun run = run_binary(folder.path(), {"/R"}, kNoInterpreter);

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(folder.read("OBITS.CSV"),
            file_bytes(examples / "expected" / "OBITS.CSV"));
  EXPECT_EQ(run.console, file_bytes(examples / "expected" / "console.txt"));
  logs.insert("OBITS.CSV");
  EXPECT_EQ(folder.names(), logs);
}

// The example logs copied with their carriage returns removed, as a Unix
// system may copy them, give the same report and console.
TEST(ReportBlackBox, ExampleLogsWithUnixLineEndsGiveTheSameReport) {
  namespace fs = std::filesystem;
  const fs::path examples = fs::path(DALVEN_SOURCE_DIR) / "examples";
  TestFolder folder;
  std::size_t logs = 0;
  for (auto [name, bytes] : example_logs()) {
    std::erase(bytes, '\r');
    folder.write(name, bytes);
    ++logs;
  }
  ASSERT_GE(logs, 4u);

  BinaryRun run = run_binary(folder.path(), {"/R"}, kNoInterpreter);

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(folder.read("OBITS.CSV"),
            file_bytes(examples / "expected" / "OBITS.CSV"));
  EXPECT_EQ(run.console, file_bytes(examples / "expected" / "console.txt"));
}

// The example logs saved as editors save them, with the UTF-8 byte-order
// mark or as UTF-16 either way, give the same report and console.
TEST(ReportBlackBox, ExampleLogsSavedWithAByteOrderMarkGiveTheSameReport) {
  namespace fs = std::filesystem;
  const fs::path examples = fs::path(DALVEN_SOURCE_DIR) / "examples";
  for (SavedForm form : kSavedForms) {
    SCOPED_TRACE(form_name(form));
    TestFolder folder;
    std::size_t logs = 0;
    for (const auto& [name, bytes] : example_logs()) {
      folder.write(name, saved_as(form, bytes));
      ++logs;
    }
    ASSERT_GE(logs, 4u);

    BinaryRun run = run_binary(folder.path(), {"/R"}, kNoInterpreter);

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(folder.read("OBITS.CSV"),
              file_bytes(examples / "expected" / "OBITS.CSV"));
    EXPECT_EQ(run.console, file_bytes(examples / "expected" / "console.txt"));
  }
}

// A report that ends by a failure keeps what it wrote, and nothing of the
// old report it took the place of; it tells which log, item and line, and
// leaves the scratch files for a look.
TEST(ReportBlackBox, MissingItemAfterXrefEndsTheRunKeepingTheReport) {
  TestFolder folder;
  folder.write("OBITS.CSV", std::string(3 << 20, 'o'));
  folder.write("FS1.OBT", crlf_lines(kFirstLog));
  folder.write("FS2.OBT", crlf_lines({
                              "Log file written by \"FS2.ORG\" in tree \"T\"",
                              "Found obituary, EID: ID000022, DN: CN=U2",
                              "   XREF: K042 at ID001234",
                          }));
  folder.write("FS3.OBT", crlf_lines({
                              "Log file written by \"FS3.ORG\" in tree \"T\"",
                              "Found obituary, EID: ID000033, DN: CN=U3",
                          }));

  BinaryRun run = run_binary(folder.path(), {"/R"}, kNoInterpreter);

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors,
            "dalven: FS2.OBT: line 3: the item \"XREF: K042 at ID001234\" "
            "holds \"XREF\" but is the last item of the log\n" +
                driver::expected::incomplete_before("FS2.OBT"));
  EXPECT_EQ(folder.read("OBITS.CSV"), kHeading + "\r\n\r\n" + kFirstLogRows +
                                          "Obit: CN=U2,FS2.ORG,EID:ID000022,");
  std::vector<std::string> console = kBannerLines;
  console.push_back("  * Preparing server log file list...");
  console.push_back("  * Scanning log files...");
  console.push_back("    Server:FS1.ORG          File:FS1.obt");
  console.push_back("    Server:FS2.ORG          File:FS2.obt");
  EXPECT_EQ(run.console, crlf_lines(console));
  EXPECT_EQ(folder.read("SERVLIST.TXT"),
            "FS1.ORG,FS1.obt\r\nFS2.ORG,FS2.obt\r\nFS3.ORG,FS3.obt\r\n");
  EXPECT_EQ(folder.names(),
            (std::set<std::string>{"FS1.OBT", "FS2.OBT", "FS3.OBT", "OBITS.CSV",
                                   "SERVLIST.TXT", "FILELIST.TXT"}));
}

// Many small logs under a low limit of open files: the report opens logs
// ahead of their turn only as far as the limit leaves room, and a log that
// finds no free descriptor all the same (others are held by whoever started
// the program) is opened at its turn. The report and the console are those
// of a run without a limit.
TEST(ReportBlackBox, ManyLogsUnderALowLimitOfOpenFilesGiveTheSameReport) {
  constexpr int kLogs = 3000;
  TestFolder folder;
  for (int i = 1; i <= kLogs; ++i) {
    const std::string n = std::to_string(10000 + i);
    folder.write(
        "L" + n + ".OBT",
        crlf_lines({"Log file written by \"FS" + n + ".ORG\" in tree \"T\"",
                    "Found obituary, EID: ID" + n + ", DN: CN=U" + n,
                    "   Type = 0003 BACKLINK,", "   Flags =     0004"}));
  }
  Launch launch;
  launch.arguments = {"/R"};
  launch.folder = folder.path();
  launch.environment = kNoInterpreter;
  launch.input = launch.output = launch.errors = kCaptured;
  const BinaryRun unlimited = run_binary(launch);
  ASSERT_EQ(unlimited.exit_status, 0) << unlimited.errors;
  ASSERT_EQ(lines_of(unlimited.console).size(),
            kBannerLines.size() + 2 + kLogs + kAdviceLines.size());
  const std::string report = folder.read("OBITS.CSV");

  struct Case {
    rlim_t most_open_files;
    int held_descriptors;  // open in the program from its start
  };
  for (const Case c : {Case{256, 0}, Case{12, 0}, Case{48, 30}}) {
    SCOPED_TRACE("at most " + std::to_string(c.most_open_files) +
                 " open files, " + std::to_string(c.held_descriptors) +
                 " held");
    // Held descriptors, or a limit lower than the workers' opens, make the
    // program run out of descriptors at times, and then the sanitizers'
    // runtime, which needs some of its own to check memory, reports what it
    // could not check.
    if (kSanitized && (c.held_descriptors > 0 || c.most_open_files < 16)) {
      continue;
    }
    std::vector<FileDescriptor> held;
    launch.inherited.clear();
    for (int i = 0; i < c.held_descriptors; ++i) {
      held.emplace_back(::open("/dev/null", O_RDONLY));
      ASSERT_TRUE(held.back().is_open());
      launch.inherited.push_back(held.back().get());
    }
    launch.most_open_files = c.most_open_files;
    const BinaryRun run = run_binary(launch);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(run.console == unlimited.console);
    EXPECT_TRUE(folder.read("OBITS.CSV") == report);
  }
}

// A report of more lines than a spreadsheet shows is finished as any other,
// and one warning line on standard error gives the count; one line fewer,
// and nothing is said. The big log's obituaries have no name, so each adds
// only its line end (quick to read and write); the small logs after it
// make the last line a row.
TEST(ReportBlackBox, ReportLongerThanASpreadsheetShowsIsToldOfOnce) {
  constexpr int kSmallLogs = 3;
  // The heading, the line of each obituary and the last line.
  constexpr std::size_t kUnnamed = 1'048'576 - 1 - kSmallLogs - 1;
  TestFolder folder;
  std::string big = "Log file written by \".BIG.ORG\" in tree \"T\"\r\n";
  big.reserve(big.size() + (kUnnamed + 1) * 16);
  for (std::size_t i = 0; i < kUnnamed; ++i) big += "Found obituary\r\n";
  std::string small_rows;
  for (int i = 1; i <= kSmallLogs; ++i) {
    const std::string n = std::to_string(i);
    folder.write(
        "S" + n + ".OBT",
        crlf_lines({"Log file written by \"S" + n + ".ORG\" in tree \"T\"",
                    "Found obituary, EID: ID00000" + n + ", DN: CN=U" + n}));
    small_rows +=
        "\r\nObit: CN=U" + n + ",S" + n + ".ORG,EID:ID00000" + n + ",";
  }
  const struct {
    const char* what;
    std::size_t unnamed;
    std::string errors;
  } cases[] = {
      {"as many lines as a spreadsheet shows", kUnnamed, ""},
      {"one line more", kUnnamed + 1,
       "dalven: warning: OBITS.CSV has 1,048,577 lines; a spreadsheet shows "
       "at most 1,048,576\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unnamed > kUnnamed) big += "Found obituary\r\n";
    folder.write("BIG.OBT", big);
    const BinaryRun run = run_binary(folder.path(), {"/R"}, kNoInterpreter);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_TRUE(run.console.ends_with(crlf_lines(kAdviceLines)));
    std::string unnamed_rows;
    for (std::size_t i = 0; i < c.unnamed; ++i) unnamed_rows += "\r\n";
    EXPECT_TRUE(folder.read("OBITS.CSV") ==
                kHeading + "\r\n" + unnamed_rows + small_rows);
    EXPECT_EQ(folder.names(),
              (std::set<std::string>{"BIG.OBT", "S1.OBT", "S2.OBT", "S3.OBT",
                                     "OBITS.CSV"}));
  }
}

}  // namespace
}  // namespace dalven::testing
