// Fault injection: the run over a folder in memory, with one operation of
// the file layer failing as a full or failing disk fails, moved along from
// the first operation until the run gets through. Every failed run must end
// with exit status 1 and one message naming the file and the cause, and
// leave every file with exactly what had been written before the failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "../fuzz/report_check.h"
#include "support/expected_texts.h"
#include "support/faulty_file_system.h"

namespace dalven {
namespace {

using text::FaultyFileSystem;

constexpr std::string_view kOldReport = "the report of an earlier run\r\n";
constexpr std::size_t kReadSize = 4096;

// The two logs of the worked example, and one long enough that the report
// reaches the file system in several blocks.
std::vector<std::string> example_logs() {
  std::string fs1 = fuzz::header_line(1) +
                    "Found obituary, EID: ID000001, DN: CN=USER1.O=ORG\r\n"
                    "   Type = 0003 BACKLINK,\r\n"
                    "   Flags =     0004\r\n"
                    "   Backlink: Type = 00000001 INHIBIT_MOVE, ServerID\r\n"
                    "CN=FS2.O=ORG\r\n";
  std::string fs2 = fuzz::header_line(2) +
                    "Found obituary, EID: ID000044, DN: CN=USER4.O=ORG\r\n"
                    "   Type = 0002 >>>,\r\n"
                    "   MoveObit ABCDEFGHIJKLMNOPQRSTUVW\r\n"
                    "CN=NEWPLACE.O=ORG\r\n"
                    "XREF: K042 at ID001234\r\n"
                    "- CN=REMOTE.O=ORG\r\n";
  std::string fs3 = fuzz::header_line(3);
  for (int i = 0; i < 2500; ++i) {
    const std::string n = std::to_string(100000 + i);
    fs3 += "Found obituary, EID: ID" + n + ", DN: CN=USER" + n +
           ".O=ORG\r\n   Type = 0003 BACKLINK,\r\n   Flags =     0004\r\n";
  }
  return {fs1, fs2, fs3};
}

struct Folder {
  explicit Folder(std::size_t log_count) {
    std::string listing = " Volume in drive C has no label\r\n\r\n";
    const std::vector<std::string> logs = example_logs();
    for (std::size_t i = 0; i < log_count; ++i) {
      const std::string name = "FS" + std::to_string(i + 1);
      listing += fuzz::listing_line(name);
      memory.files()[name + ".OBT"] = logs[i];
    }
    memory.files()["OBITS.CSV"] = std::string(kOldReport);
    interpreter.emplace(memory, listing);
  }

  fuzz::RunResult run(text::FileSystem& file_system,
                      const report::ChunkPlan* chunks = nullptr) {
    return fuzz::run_report(file_system, memory, *interpreter, chunks);
  }

  text::MemoryFileSystem memory{kReadSize};
  std::optional<fuzz::ListingInterpreter> interpreter;
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string upper(std::string_view text) { return text::upper_case(text); }

// What the run writes to every file when nothing fails, scratch files
// included (they are gone at its end).
std::map<std::string, std::string> full_output() {
  Folder folder(3);
  FaultyFileSystem faulty(folder.memory, 0, 0);
  const fuzz::RunResult result = folder.run(faulty);
  EXPECT_EQ(result.outcome.exit_status, 0) << result.errors;
  return faulty.written();
}

// OBITS.CSV as it stands after the report has gone through the logs before
// log `number`.
std::string report_before_log(std::size_t number) {
  if (number == 1) return std::string(report::kHeadingLine) + "\r\n";
  Folder folder(number - 1);
  return folder.run(folder.memory).files.at("OBITS.CSV");
}

void expect_one_message_naming(const fuzz::RunResult& result,
                               const FaultyFileSystem::Fault& fault,
                               int error) {
  const std::string& errors = result.errors;
  const std::size_t first_end = errors.find('\n');
  ASSERT_NE(first_end, std::string::npos) << errors;
  const std::string message = errors.substr(0, first_end + 1);
  const std::string state = errors.substr(first_end + 1);
  EXPECT_TRUE(starts_with(message, "dalven: ")) << errors;
  EXPECT_NE(upper(message).find(upper(fault.name)), std::string::npos)
      << errors;
  EXPECT_NE(message.find(std::strerror(error)), std::string::npos) << errors;
  // Then one line that tells what OBITS.CSV holds; a write to it that
  // failed may have lost rows.
  const bool report_written = upper(fault.name) == "OBITS.CSV" &&
                              fault.operation != FaultyFileSystem::kOpen;
  if (report_written) {
    EXPECT_EQ(state, driver::expected::kNotAllWritten);
  } else {
    EXPECT_TRUE(starts_with(state, "dalven: OBITS.CSV ")) << errors;
    EXPECT_EQ(state.find('\n'), state.size() - 1) << errors;
  }
}

// The big log reported in chunks of one read each, on three worker threads
// (enough that they also read the headers and open the small logs).
const report::ChunkPlan* in_chunks() {
  static const report::ChunkPlan plan = [] {
    report::ChunkPlan p;
    p.workers = 3;
    p.chunk_bytes = kReadSize;
    p.overlap = 512;
    return p;
  }();
  return &plan;
}

// The error that each failing operation gives, and whether the big log is
// reported in chunks.
class EveryOperation : public ::testing::TestWithParam<std::tuple<int, bool>> {
};

TEST_P(EveryOperation, FailsWithOneMessageAndKeepsWhatWasWritten) {
  const int error = std::get<0>(GetParam());
  const report::ChunkPlan* chunks =
      std::get<1>(GetParam()) ? in_chunks() : nullptr;
  const std::map<std::string, std::string> full = full_output();
  const std::string full_report = full.at("OBITS.CSV");
  ASSERT_GT(full_report.size(), 2 * kReadSize);
  const std::vector<std::string> before_log = {
      "", report_before_log(1), report_before_log(2), report_before_log(3)};

  std::size_t failed_runs = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    Folder folder(3);
    FaultyFileSystem faulty(folder.memory, n, error);
    const fuzz::RunResult result = folder.run(faulty, chunks);
    if (!faulty.fault()) {
      EXPECT_EQ(result.outcome.exit_status, 0) << result.errors;
      EXPECT_EQ(result.files.at("OBITS.CSV"), full_report);
      break;
    }
    ++failed_runs;
    const FaultyFileSystem::Fault& fault = *faulty.fault();
    SCOPED_TRACE(fault.name + " failed at operation kind " +
                 std::to_string(fault.operation));
    EXPECT_EQ(result.outcome.exit_status, driver::kExitFailure);
    expect_one_message_naming(result, fault, error);

    // Every output file holds a prefix of what the full run writes to it.
    for (const auto& [name, bytes] : result.files) {
      const auto written = full.find(name);
      if (written == full.end()) continue;  // an input
      if (name == "OBITS.CSV" && bytes == kOldReport) continue;
      EXPECT_TRUE(starts_with(written->second, bytes)) << name;
    }
    const bool report_ran =
        result.console.find(driver::kScanningLine) != std::string::npos;
    const std::string& report = result.files.at("OBITS.CSV");
    if (!report_ran) {
      EXPECT_EQ(report, kOldReport);
      continue;
    }
    // ServList.txt was written and closed before the report began.
    if (result.files.count("SERVLIST.TXT")) {
      EXPECT_EQ(result.files.at("SERVLIST.TXT"), full.at("SERVLIST.TXT"));
    }
    // A log that fails while the report reads it leaves every row of the
    // logs before it on disk.
    const bool input_failed = fault.operation == FaultyFileSystem::kOpen ||
                              fault.operation == FaultyFileSystem::kRead;
    if (input_failed && starts_with(fault.name, "FS")) {
      const std::size_t log = static_cast<std::size_t>(fault.name[2] - '0');
      const std::string& before = before_log.at(log);
      if (fault.operation == FaultyFileSystem::kOpen) {
        EXPECT_EQ(report, before);
      } else {
        EXPECT_TRUE(starts_with(report, before));
      }
    }
  }
  // Opens, reads, writes and closes of five files were each failed once.
  EXPECT_GT(failed_runs, 40u);
}

INSTANTIATE_TEST_SUITE_P(DiskFullAndInputOutputError, EveryOperation,
                         ::testing::Combine(::testing::Values(ENOSPC, EIO),
                                            ::testing::Bool()));

TEST(FaultInjection, ALogThatVanishesBeforeTheReportKeepsTheRowsBeforeIt) {
  Folder folder(3);
  // The second open of FS2.OBT is the report's: discovery opened it first.
  FaultyFileSystem faulty(folder.memory, 2, ENOENT, FaultyFileSystem::kOpen,
                          "FS2.OBT");
  const fuzz::RunResult result = folder.run(faulty);
  EXPECT_EQ(result.outcome.exit_status, driver::kExitFailure);
  EXPECT_EQ(result.errors, "dalven: FS2.OBT: No such file or directory\n" +
                               driver::expected::incomplete_before("FS2.obt"));
  EXPECT_EQ(result.files.at("OBITS.CSV"), report_before_log(2));
  EXPECT_NE(result.console.find("    Server:FS2.ORG"), std::string::npos);
  EXPECT_EQ(result.console.find("Done."), std::string::npos);
}

}  // namespace
}  // namespace dalven
