#include "report/log_chunks.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "report/report.h"
#include "support/logs_told.h"
#include "support/memory_file_system.h"
#include "support/no_memory_for_workers.h"
#include "support/saved_forms.h"
#include "text/failure.h"
#include "text/line_ends.h"

namespace dalven::report {
namespace {

// What a report over some logs came to.
struct Outcome {
  std::string report;   // OBITS.CSV
  std::string failure;  // empty when the report was finished
  LogsTold::Told logs_told;
};

// The lines of a report as a spreadsheet reads them: a line feed outside
// quotation marks ends one, and the last one counts unless it is empty.
std::uint64_t lines_read_from(std::string_view report) {
  std::uint64_t lines = 0;
  bool quoted = false;
  for (char c : report) {
    if (c == '"') quoted = !quoted;
    if (c == '\n' && !quoted) ++lines;
  }
  return report.ends_with('\n') ? lines : lines + 1;
}

// Writes the report over `logs` (server name, content), with `plan` or in
// one pass, as the run does: every file is closed afterwards.
// Sizes as discovery saw them may be given for the logs (none: discovery
// saw none), and how it saw their line ends (by default, it did not); a
// log whose content is kGone is not there.
constexpr std::string_view kGone = "(gone)";

Outcome write(const std::vector<std::pair<std::string, std::string>>& logs,
              const ChunkPlan* plan, std::size_t read_size = 1 << 16,
              const std::vector<std::optional<std::uint64_t>>& sizes = {},
              const std::vector<text::LineEnds>& line_ends = {}) {
  text::MemoryFileSystem fs(read_size);
  discovery::LogTable table;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    std::string name = "L" + std::to_string(i + 1) + ".OBT";
    if (logs[i].second != kGone) fs.files()[name] = logs[i].second;
    table.add(logs[i].first, name, i < sizes.size() ? sizes[i] : std::nullopt,
              i < line_ends.size() ? line_ends[i] : text::LineEnds::kNotSeen);
  }
  LogsTold told;
  Outcome outcome;
  {
    text::Files files(fs);
    std::optional<std::uint64_t> lines;
    try {
      lines = write_report(files, table, told, plan);
    } catch (const Failure& failure) {
      outcome.failure = failure.what();
    }
    files.close_all();
    // The lines counted as the report is written, through every way of
    // joining the workers' rows, are those of the file.
    if (lines) {
      EXPECT_EQ(*lines, lines_read_from(fs.files().at("OBITS.CSV")));
    }
  }
  outcome.report = fs.files().at("OBITS.CSV");
  outcome.logs_told = told.told();
  return outcome;
}

ChunkPlan plan(unsigned workers, std::size_t chunk_bytes, std::size_t overlap,
               ChunkCounts* counts = nullptr) {
  ChunkPlan p;
  p.workers = workers;
  p.chunk_bytes = chunk_bytes;
  p.overlap = overlap;
  p.counts = counts;
  return p;
}

std::string hex(std::mt19937& rng, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < digits; ++i) text += kDigits[rng() % 16];
  return text;
}

// Lines in the shape of a real log: every row begins on a line of its own.
std::string tidy_log(std::mt19937& rng, int obituaries) {
  std::string log = "Log file for server \".FS1.ACME\" in tree \"ACME\"\r\n";
  for (int i = 0; i < obituaries; ++i) {
    log += "Found obituary at VID: " + hex(rng, 8) + ", EID: " + hex(rng, 8) +
           ", DN: CN=User" + std::to_string(i) + ".O=ACME\r\n";
    log +=
        "   TV: 2026/09/05 05:21:55 0000, Type = 0002 MOVED, Flags = 0001\r\n";
    if (rng() % 3 == 0) {
      log += "   MoveObit Destination " + hex(rng, 8) + " " + hex(rng, 8) +
             "\r\n   CN=New" + std::to_string(i) + ".O=ACME\r\n";
    }
    log += "   Backlink: Type = 00000004 NEW_RDN, RemoteID = " + hex(rng, 8) +
           ", ServerID = " + hex(rng, 8) + ", CN=FS2.O=ACME\r\n";
    if (rng() % 5 == 0) {
      log += "External reference found:\r\nXREF: 053D at " + hex(rng, 8) +
             "\r\n- CN=Remote" + std::to_string(i) + ".O=ACME\r\n";
    }
    if (rng() % 4 == 0) log += "Checking partition: OU=IT.O=ACME\r\n";
  }
  return log;
}

// Lines in the shape of a real log whose cells go on across items: the
// server after "ServerID" is quoted now and then and glued to the next
// backlink's type, and references and moves leave their last cell open.
std::string glued_log(std::mt19937& rng, int obituaries) {
  std::string log = "Log file for server \".QS2.ACME\" in tree \"ACME\"\r\n";
  for (int i = 0; i < obituaries; ++i) {
    log += "Found obituary at VID: 00000001, EID: " + hex(rng, 8) +
           ", DN: CN=User" + std::to_string(i) + ".O=ACME\r\n";
    log +=
        "   TV: 2026/08/07 10:28:06 0004, Type = 0006 BACKLINK, Flags = "
        "0000\r\n";
    for (unsigned b = rng() % 4; b > 0; --b) {
      log +=
          "   Backlink: Type = 00000001 DEAD, RemoteID = FFFFFFFF, "
          "ServerID = " +
          hex(rng, 8) + ", ";
      log += rng() % 2 == 0 ? "\"CN=FS" + hex(rng, 1) + ", \"\"Main\".O=ACME\""
                            : "CN=FS" + hex(rng, 1) + ".O=ACME";
      log += "\r\n";
    }
    if (rng() % 3 == 0) {
      log += "   MoveObit Dest\"" + hex(rng, 8) + "\r\n   CN=New" +
             std::to_string(i) + ".O=ACME\r\n";
    }
    if (rng() % 4 == 0) {
      log += "\"XREF: 0,3D at " + hex(rng, 8) + "\"\r\n- CN=R.O=ACME\r\n";
    }
  }
  return log;
}

// Anything at all in the bytes: markers, separators, quotes, odd line ends,
// bytes 0 and 26, long items, an ending that breaks a marker's rule.
std::string wild_log(std::mt19937& rng) {
  static const std::vector<std::string> kSoup = {
      "DN: ",
      "RDN: ",
      "Type = ",
      "ServerID",
      "Flags =     0004",
      "EID: ",
      "Found obituary",
      "XREF",
      "MoveObit",
      ",",
      ",",
      "\"",
      " ",
      "  ",
      "\t",
      "\r",
      "\n",
      "\r\n",
      "\r\n",
      "\r\n",
      "\n\r",
      std::string(1, '\0'),
      ">>>",
      "CN=X.O=Y",
      "abc",
      "- ",
      "ID000123",
      "   Backlink: Type = 00000001 DEAD"};
  std::string log = "Log file for server \".FS2.ACME\" in tree \"ACME\"\r\n";
  const int pieces = static_cast<int>(rng() % 2000);
  for (int i = 0; i < pieces; ++i) {
    const unsigned pick = rng() % 100;
    if (pick < 2) {
      log += std::string(rng() % 300, 'L');
    } else if (pick < 4) {
      log += "Found obituary at VID: 1, EID: " + hex(rng, 8) +
             ", DN: CN=A\r\n   Type = 0001 DEAD, Flags = 0000\r\n";
    } else {
      log += kSoup[rng() % kSoup.size()];
    }
  }
  switch (rng() % 8) {
    case 0:
      log += "   ";
      break;  // blanks after the last line end
    case 1:
      log += "ServerID";
      break;  // its next item is missing
    case 2:
      log +=
          "\x1a"
          "DN: never read";
      break;
    default:
      break;
  }
  return log;
}

// `p` with the joining thread reporting tasks too.
ChunkPlan joining_too(ChunkPlan p) {
  p.joining_thread_reports = true;
  return p;
}

const std::vector<ChunkPlan>& plans() {
  static const std::vector<ChunkPlan> all = {plan(1, 64, 16),
                                             plan(2, 100, 24),
                                             plan(3, 257, 40),
                                             plan(2, 1000, 200),
                                             plan(4, 4096, 1024),
                                             joining_too(plan(1, 64, 16)),
                                             joining_too(plan(1, 300, 64)),
                                             joining_too(plan(2, 1000, 200))};
  return all;
}

void expect_same(const Outcome& one_pass, const Outcome& chunked,
                 const std::string& what) {
  EXPECT_EQ(chunked.failure, one_pass.failure) << what;
  EXPECT_EQ(chunked.logs_told, one_pass.logs_told) << what;
  ASSERT_EQ(chunked.report.size(), one_pass.report.size()) << what;
  EXPECT_TRUE(chunked.report == one_pass.report) << what;
}

TEST(ChunkedReport, TidyLogsAreJoinedChunkByChunk) {
  std::mt19937 rng(7);
  const std::vector<std::pair<std::string, std::string>> logs = {
      {".FS1.ACME", tidy_log(rng, 400)}, {".FS2.ACME", tidy_log(rng, 300)}};
  const Outcome one_pass = write(logs, nullptr);
  ASSERT_EQ(one_pass.failure, "");
  for (ChunkPlan p : plans()) {
    ChunkCounts counts;
    p.counts = &counts;
    expect_same(one_pass, write(logs, &p),
                "chunks of " + std::to_string(p.chunk_bytes));
    // Chunks shorter than a line are cut inside lines; they may not join.
    if (p.chunk_bytes < 200) continue;
    EXPECT_GT(counts.joined, 4u) << p.chunk_bytes;
    EXPECT_EQ(counts.rest_in_one_pass, 0u) << p.chunk_bytes;
  }
}

TEST(ChunkedReport, CellsOpenAtAChunksStartAreJoinedQuotedWhole) {
  std::mt19937 rng(13);
  const std::vector<std::pair<std::string, std::string>> logs = {
      {"QS2.ACME", glued_log(rng, 500)}, {"QS3.ACME", glued_log(rng, 200)}};
  const Outcome one_pass = write(logs, nullptr);
  ASSERT_EQ(one_pass.failure, "");
  ASSERT_NE(one_pass.report.find("\"CN=FS"), std::string::npos);
  for (ChunkPlan p : plans()) {
    ChunkCounts counts;
    p.counts = &counts;
    expect_same(one_pass, write(logs, &p),
                "chunks of " + std::to_string(p.chunk_bytes));
    if (p.chunk_bytes < 200) continue;
    EXPECT_GT(counts.joined, 4u) << p.chunk_bytes;
  }
}

TEST(ChunkedReport, CellsTooLongToWaitAreQuotedAsInOnePass) {
  std::mt19937 rng(17);
  // Servers after a type, one glued to the next, past what a cell may hold
  // waiting, then rows as usual; once ended by a type, once by a line end.
  for (const char* end : {"   Type = 0001 DEAD\r\n", "Found obituary\r\n"}) {
    std::string log = tidy_log(rng, 20) + "   Type = 0006 BACKLINK\r\n";
    for (std::size_t cell = 0; cell < CsvWriter::kMostWaitingBytes + 50000;
         cell += 63) {
      log += "   ServerID\r\nCN=" + hex(rng, 60) + "\r\n";
    }
    log += end + tidy_log(rng, 20);
    const std::vector<std::pair<std::string, std::string>> logs = {{"S", log}};
    const Outcome one_pass = write(logs, nullptr);
    ASSERT_EQ(one_pass.failure, "");
    ASSERT_NE(one_pass.report.find("BACKLINK,\"CN="), std::string::npos);
    for (ChunkPlan p : {plan(2, 64 * 1024, 8 * 1024), plan(3, 4096, 1024)}) {
      expect_same(
          one_pass, write(logs, &p),
          std::string(end) + ", chunks of " + std::to_string(p.chunk_bytes));
    }
  }
}

// One to three logs, a third of them tidy and the rest wild.
std::vector<std::pair<std::string, std::string>> random_logs(
    std::mt19937& rng) {
  std::vector<std::pair<std::string, std::string>> logs;
  const unsigned count = 1 + rng() % 3;
  for (unsigned i = 0; i < count; ++i) {
    logs.emplace_back("S" + std::to_string(i), rng() % 3 == 0
                                                   ? tidy_log(rng, rng() % 60)
                                                   : wild_log(rng));
  }
  return logs;
}

TEST(ChunkedReport, AnyLogGivesTheReportOfOnePass) {
  ChunkCounts counts;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, std::string>> logs = random_logs(rng);
    const Outcome one_pass = write(logs, nullptr);
    ChunkPlan p = plans()[seed % plans().size()];
    p.counts = &counts;
    expect_same(one_pass, write(logs, &p),
                "seed " + std::to_string(seed) + ", chunks of " +
                    std::to_string(p.chunk_bytes));
    if (HasFailure()) return;
  }
  // Both ways of going on were taken many times.
  EXPECT_GT(counts.joined, 500u);
  EXPECT_GT(counts.rest_in_one_pass, 50u);
}

// Small logs whose size discovery saw are opened by the workers, not ahead
// of their turn; where a log changed since (grown past that size, gone,
// become the report's name), the report and the failure are still those
// of one pass.
TEST(ChunkedReport, SmallLogsThatDiscoverySawAreOpenedByTheWorkers) {
  ChunkCounts counts;
  for (unsigned seed = 1; seed <= 120; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, std::string>> logs;
    std::vector<std::optional<std::uint64_t>> sizes;
    const unsigned count = 1 + rng() % 12;
    for (unsigned i = 0; i < count; ++i) {
      logs.emplace_back("S" + std::to_string(i), rng() % 2 == 0
                                                     ? tidy_log(rng, rng() % 8)
                                                     : wild_log(rng));
      std::optional<std::uint64_t> size = logs.back().second.size();
      switch (rng() % 16) {
        case 0:  // grown since
          *size = *size / 2;
          break;
        case 1:  // gone since
          logs.back().second = std::string(kGone);
          break;
        case 2:  // not seen
          size.reset();
          break;
      }
      sizes.push_back(size);
    }
    const Outcome one_pass = write(logs, nullptr);
    ChunkPlan p = plans()[seed % plans().size()];
    p.counts = &counts;
    expect_same(one_pass, write(logs, &p, 1 << 16, sizes),
                "seed " + std::to_string(seed) + ", chunks of " +
                    std::to_string(p.chunk_bytes));
    if (HasFailure()) return;
  }
  EXPECT_GT(counts.batched_logs, 20u);
}

// Only the logs opened ahead of their turn count against the limit of open
// logs: the small ones that their workers open take none, so a low limit
// leaves them in batches all the same, beside big logs that it does bound.
TEST(ChunkedReport, SmallLogsTheWorkersOpenTakeNoneOfTheOpenLogLimit) {
  std::mt19937 rng(11);
  std::vector<std::pair<std::string, std::string>> logs;
  std::vector<std::optional<std::uint64_t>> sizes;
  for (int i = 0; i < 60; ++i) {
    const bool big = i % 20 == 7;
    logs.emplace_back("S" + std::to_string(i),
                      tidy_log(rng, big ? 60 : 1 + i % 5));
    sizes.push_back(
        big ? std::nullopt
            : std::optional<std::uint64_t>(logs.back().second.size()));
  }
  const Outcome one_pass = write(logs, nullptr);
  ASSERT_EQ(one_pass.failure, "");
  for (std::size_t most_open : {1, 2, 256}) {
    ChunkCounts counts;
    ChunkPlan p = plan(3, 4096, 1024, &counts);
    p.most_open_logs = most_open;
    expect_same(one_pass, write(logs, &p, 1 << 16, sizes),
                "at most " + std::to_string(most_open) + " open");
    EXPECT_EQ(counts.batched_logs, 57u);
  }
}

// How discovery sees the line ends of each log: from its first line end
// before a byte 26, bytes 0 passed over.
std::vector<text::LineEnds> line_ends_seen(
    const std::vector<std::pair<std::string, std::string>>& logs) {
  std::vector<text::LineEnds> seen;
  for (const auto& [server, content] : logs) {
    const std::string_view data =
        std::string_view(content).substr(0, content.find('\x1a'));
    const char* end = data.data() + data.size();
    const char* first = text::find_line_end(data.data(), end);
    seen.push_back(first == end     ? text::LineEnds::kNotSeen
                   : *first == '\r' ? text::LineEnds::kAsWritten
                                    : text::LineEnds::kAsCrLf);
  }
  return seen;
}

// `logs` with every CR removed, and those logs with every LF made CR LF.
std::pair<std::vector<std::pair<std::string, std::string>>,
          std::vector<std::pair<std::string, std::string>>>
unix_logs_and_twins(std::vector<std::pair<std::string, std::string>> logs) {
  std::vector<std::pair<std::string, std::string>> twins;
  for (auto& [server, content] : logs) {
    std::erase(content, '\r');
    std::string twin;
    for (char c : content) {
      if (c == '\n') twin += '\r';
      twin += c;
    }
    twins.emplace_back(server, std::move(twin));
  }
  return {std::move(logs), std::move(twins)};
}

// A log with LF line ends gives, in one pass at any read size and in
// chunks, the report and console of the same log with CR LF line ends.
TEST(ChunkedReport, LogsWithLineFeedsGiveTheReportOfTheirCrLfTwins) {
  for (unsigned seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, std::string>> logs = random_logs(rng);
    const auto [unix_logs, twins] = unix_logs_and_twins(std::move(logs));
    const Outcome twin = write(twins, nullptr);
    const std::string what = "seed " + std::to_string(seed);
    expect_same(twin, write(unix_logs, nullptr), what + ", one pass");
    expect_same(twin, write(unix_logs, nullptr, 7), what + ", reads of 7");
    const ChunkPlan p = plans()[seed % plans().size()];
    expect_same(twin, write(unix_logs, &p),
                what + ", chunks of " + std::to_string(p.chunk_bytes));
    expect_same(
        twin, write(unix_logs, &p, 1 << 16, {}, line_ends_seen(unix_logs)),
        what + ", line ends seen, chunks of " + std::to_string(p.chunk_bytes));
    if (HasFailure()) return;
  }
}

// A log saved with a byte-order mark (UTF-8, or UTF-16 either way) gives,
// in one pass at any read size, in chunks and in batches, the report and
// failure of the same log without one: its first chunk leaves it to the
// one pass, and a batch's worker decodes it.
TEST(ChunkedReport, MarkedLogsGiveTheReportOfTheUnmarkedOnes) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, std::string>> logs = random_logs(rng);
    // Half of them without their first line: the mark then stands before
    // an item that the report cuts.
    if (seed % 2 == 0) {
      for (auto& [server, content] : logs) {
        content.erase(0, content.find('\n') + 1);
      }
    }
    const Outcome unmarked = write(logs, nullptr);
    for (testing::SavedForm form : testing::kSavedForms) {
      std::vector<std::pair<std::string, std::string>> saved = logs;
      for (auto& [server, content] : saved) {
        content = testing::saved_as(form, content);
      }
      const std::string what =
          "seed " + std::to_string(seed) + ", " + testing::form_name(form);
      expect_same(unmarked, write(saved, nullptr, 3), what + ", reads of 3");
      const ChunkPlan p =
          plans()[(seed + static_cast<unsigned>(form)) % plans().size()];
      expect_same(unmarked, write(saved, &p),
                  what + ", chunks of " + std::to_string(p.chunk_bytes));
    }
    if (HasFailure()) return;
  }
}

// A log with LF line ends that discovery saw as such is cut into chunks and
// joined like its CR LF twin: none of it is left to one pass.
TEST(ChunkedReport, LogsWithLineFeedsAreJoinedChunkByChunk) {
  std::mt19937 rng(29);
  const auto [unix_logs, twins] = unix_logs_and_twins(
      {{".FS1.ACME", tidy_log(rng, 400)}, {".FS2.ACME", tidy_log(rng, 300)}});
  const Outcome twin = write(twins, nullptr);
  ASSERT_EQ(twin.failure, "");
  for (ChunkPlan p : plans()) {
    ChunkCounts counts;
    p.counts = &counts;
    expect_same(twin,
                write(unix_logs, &p, 1 << 16, {}, line_ends_seen(unix_logs)),
                "chunks of " + std::to_string(p.chunk_bytes));
    if (p.chunk_bytes < 200) continue;
    EXPECT_GT(counts.joined, 4u) << p.chunk_bytes;
    EXPECT_EQ(counts.rest_in_one_pass, 0u) << p.chunk_bytes;
  }
}

// A worker converts LF line ends to CR LF in its own buffer, whose room is
// counted in the workers' budget: the chunks of a tidy log, and of one with
// blank lines after each line (whose bytes are moved up in the buffer for
// what is added), need no buffer apart. Only bytes of little but line ends
// add more than the buffer holds. All give the report of their twins.
TEST(ChunkedReport, UnixLogsAreConvertedInTheWorkersOwnBuffers) {
  std::mt19937 rng(43);
  const std::string tidy = tidy_log(rng, 300);
  std::string blank_lines;  // a line end every 12 bytes on average
  for (char c : tidy) {
    blank_lines += c;
    if (c == '\n') blank_lines += "\r\n\r\n\r\n\r\n\r\n\r\n";
  }
  std::string line_ends = tidy_log(rng, 40);
  for (int i = 0; i < 8000; ++i) line_ends += "\r\n";
  line_ends += tidy_log(rng, 40);
  struct Case {
    const char* what;
    std::string log;
    bool apart;
  };
  const Case cases[] = {{"tidy", tidy, false},
                        {"blank lines", blank_lines, false},
                        {"line ends", line_ends, true}};
  for (const Case& c : cases) {
    const auto [unix_logs, twins] = unix_logs_and_twins({{".FS1.ACME", c.log}});
    const Outcome twin = write(twins, nullptr);
    for (ChunkPlan p : {plan(2, 4096, 512), joining_too(plan(1, 1000, 200))}) {
      ChunkCounts counts;
      p.counts = &counts;
      const std::string what =
          std::string(c.what) + ", chunks of " + std::to_string(p.chunk_bytes);
      expect_same(twin,
                  write(unix_logs, &p, 1 << 16, {}, line_ends_seen(unix_logs)),
                  what);
      EXPECT_GT(counts.joined, 4u) << what;
      if (c.apart) {
        EXPECT_GT(counts.converted_apart, 0u) << what;
      } else {
        EXPECT_EQ(counts.converted_apart, 0u) << what;
        EXPECT_EQ(counts.rest_in_one_pass, 0u) << what;
      }
    }
  }
}

// A chunk of a log read with CR LF line ends may begin at any place near a
// line end: after an LF, a CR LF, a lone CR, a CR and a byte 0 before an
// LF, between the CR and the LF of a CR LF. Shifting the log's bytes by one
// at a time puts a chunk's nominal place at each of them. The report, and
// a failure with its line, are those of one pass over the same bytes.
TEST(ChunkedReport, UnixLogsCutAtEveryPlaceNearALineEnd) {
  std::mt19937 rng(31);
  std::string lf_log = tidy_log(rng, 12);
  std::erase(lf_log, '\r');
  std::string mixed;
  unsigned line = 0;
  for (char c : lf_log) {
    if (c != '\n') {
      mixed += c;
      continue;
    }
    static const std::string kEnds[] = {"\n", "\r\n", "\r",
                                        std::string("\r\0\n", 3), "\n\r"};
    mixed += kEnds[line++ % std::size(kEnds)];
  }
  struct Case {
    const char* what;
    std::string log;
  };
  const Case cases[] = {
      {"LF", lf_log},
      {"mixed", mixed},
      {"ending in a missing item", lf_log + "   ServerID"},
      {"cut by a byte 26", mixed + "\x1a" + "DN: never read\r\n"},
      {"bytes 0 before the first line end",
       std::string("\0\0", 2) + "x\n" + mixed},
  };
  for (const Case& c : cases) {
    for (std::size_t shift = 0; shift < 90; ++shift) {
      const std::vector<std::pair<std::string, std::string>> logs = {
          {"S", std::string(shift, 'p') + "\n" + c.log}};
      const Outcome one_pass = write(logs, nullptr);
      if (std::string_view(c.what) == "ending in a missing item") {
        ASSERT_NE(one_pass.failure.find("line"), std::string::npos)
            << one_pass.failure;
      }
      for (ChunkPlan p : {plan(1, 256, 40), plan(2, 300, 64)}) {
        ChunkCounts counts;
        p.counts = &counts;
        expect_same(
            one_pass, write(logs, &p, 1 << 16, {}, line_ends_seen(logs)),
            std::string(c.what) + ", shifted by " + std::to_string(shift) +
                ", chunks of " + std::to_string(p.chunk_bytes));
        EXPECT_GT(counts.joined, 2u) << c.what << " " << shift;
        if (HasFailure()) return;
      }
    }
  }
}

// Where the log is not as discovery saw it (it changed since, or discovery
// did not see a line end), the report is still that of one pass.
TEST(ChunkedReport, LineEndsNotAsDiscoverySawThemGiveTheReportOfOnePass) {
  std::mt19937 rng(37);
  const auto [unix_logs, twins] = unix_logs_and_twins(
      {{"S1", tidy_log(rng, 60)}, {"S2", tidy_log(rng, 60)}});
  const Outcome twin = write(twins, nullptr);
  for (text::LineEnds told :
       {text::LineEnds::kNotSeen, text::LineEnds::kAsWritten,
        text::LineEnds::kAsCrLf}) {
    const ChunkPlan p = plan(2, 1000, 200);
    expect_same(twin, write(unix_logs, &p, 1 << 16, {}, {told, told}),
                "unix logs told " + std::to_string(static_cast<int>(told)));
    expect_same(twin, write(twins, &p, 1 << 16, {}, {told, told}),
                "twins told " + std::to_string(static_cast<int>(told)));
  }
}

// The joining thread reports the tasks that no worker takes: with a worker
// that never comes, it reports every one of them itself, and the report is
// that of one pass.
TEST(ChunkedReport, TheJoiningThreadReportsTasksWhileItWaits) {
  std::mt19937 rng(41);
  std::vector<std::pair<std::string, std::string>> logs = {
      {".FS1.ACME", tidy_log(rng, 300)}, {".FS2.ACME", glued_log(rng, 200)}};
  for (int i = 0; i < 20; ++i) logs.emplace_back("S", tidy_log(rng, 3));
  const auto [unix_logs, twins] = unix_logs_and_twins(logs);
  const Outcome one_pass = write(logs, nullptr);
  const Outcome twin = write(twins, nullptr);
  ChunkPlan p = joining_too(plan(2, 1000, 200));
  p.start_thread = [](std::function<void()>) { return std::thread([] {}); };
  ChunkCounts counts;
  p.counts = &counts;
  expect_same(one_pass, write(logs, &p), "CR LF logs");
  EXPECT_GT(counts.joined, 20u);
  EXPECT_GT(counts.batched_logs, 10u);
  EXPECT_GT(counts.reported_by_join, 30u);
  expect_same(twin,
              write(unix_logs, &p, 1 << 16, {}, line_ends_seen(unix_logs)),
              "LF logs");
}

TEST(ChunkedReport, ItemsLongerThanTheOverlapAreReadInOnePass) {
  std::mt19937 rng(3);
  std::string log = tidy_log(rng, 50) + "\"a quoted item,\r\nover lines " +
                    std::string(3000, 'q') + "\"\r\n" + tidy_log(rng, 50) +
                    std::string(5000, 'x') + ", EID: 1234\r\n" +
                    tidy_log(rng, 50);
  const std::vector<std::pair<std::string, std::string>> logs = {{"S", log}};
  const Outcome one_pass = write(logs, nullptr);
  ChunkCounts counts;
  ChunkPlan p = plan(2, 512, 128, &counts);
  expect_same(one_pass, write(logs, &p), "long items");
  EXPECT_EQ(counts.rest_in_one_pass, 1u);
}

// A chunk's reader is given its own bytes and the first part of its
// overlap, and the rest of the overlap only when it comes to it. Chunks
// whose last step runs into that rest (a quoted server name over lines
// across the chunk's end) give the report of one pass, in CR LF and LF
// logs alike, and later chunks are joined; a last item longer than the
// whole overlap is still read in one pass.
TEST(ChunkedReport, LastStepsThatRunIntoTheRestOfTheOverlapAreJoined) {
  std::mt19937 rng(47);
  std::string long_names;
  for (int i = 0; i < 150; ++i) {
    long_names += tidy_log(rng, 2) +
                  "   Backlink: Type = 00000004 NEW_RDN, RemoteID = 1, "
                  "ServerID = 2, \"CN=" +
                  std::string(100 + rng() % 300, 'n') + "\r\n" +
                  std::string(100 + rng() % 300, 'm') + ".O=ACME\"\r\n";
  }
  // Quoted items over lines, longer than the overlap: each chunk whose
  // last step reads one cannot be joined.
  std::string long_item = long_names;
  for (int i = 0; i < 8; ++i) {
    long_item.insert(long_item.find("Found", long_item.size() / 8 * i),
                     "\"q\r\n" + std::string(6000, 'q') + "\"\r\n");
  }
  struct Case {
    const char* what;
    std::string log;
    bool in_one_pass;  // the rest of the log after the long item
  };
  const Case cases[] = {{"long names", long_names, false},
                        {"an item longer than the overlap", long_item, true}};
  for (const Case& c : cases) {
    const auto [unix_logs, twins] = unix_logs_and_twins({{".FS1.ACME", c.log}});
    const Outcome twin = write(twins, nullptr);
    for (ChunkPlan p :
         {plan(2, 4096, 1024), joining_too(plan(1, 8192, 2048))}) {
      for (const auto* logs : {&twins, &unix_logs}) {
        ChunkCounts counts;
        p.counts = &counts;
        const std::string what = std::string(c.what) +
                                 (logs == &twins ? ", CR LF" : ", LF") +
                                 ", chunks of " + std::to_string(p.chunk_bytes);
        expect_same(twin, write(*logs, &p, 1 << 16, {}, line_ends_seen(*logs)),
                    what);
        EXPECT_GT(counts.joined, 1u) << what;
        if (c.in_one_pass) {
          EXPECT_EQ(counts.rest_in_one_pass, 1u) << what;
        } else {
          EXPECT_GT(counts.overlaps_read_on, 0u) << what;
          EXPECT_EQ(counts.rest_in_one_pass, 0u) << what;
        }
      }
    }
  }
}

// A chunk reads its bytes up to a little past its nominal end at first, and
// the rest of its window and overlap when it does not find its end there or
// its reader comes to them. A byte 26 that ends the data in those bytes,
// read first or later, ends the report where the one pass ends it, in CR LF
// and LF logs alike.
TEST(ChunkedReport, AByte26InTheBytesAChunkReadsLaterEndsTheReportThere) {
  std::mt19937 rng(26);
  std::string log = tidy_log(rng, 40);
  for (int i = 0; i < 30; ++i) {
    log +=
        "   Backlink: Type = 00000004 NEW_RDN, RemoteID = 1, ServerID = 2, "
        "CN=" +
        std::string(200 + rng() % 300, 'n') + ".O=ACME\r\n";
  }
  log += tidy_log(rng, 40);
  constexpr std::size_t kChunk = 4096;
  for (std::size_t past_end : {0u, 5u, 200u, 300u, 900u, 1500u, 2100u, 2900u}) {
    std::string cut = log;
    cut.insert(2 * kChunk + past_end, "\x1a");
    const auto [unix_logs, twins] = unix_logs_and_twins({{".FS1.ACME", cut}});
    for (const auto* logs : {&twins, &unix_logs}) {
      const Outcome one_pass = write(*logs, nullptr);
      for (ChunkPlan p :
           {plan(2, kChunk, 1024), joining_too(plan(1, kChunk, 2048))}) {
        ChunkCounts counts;
        p.counts = &counts;
        const std::string what = std::string(logs == &twins ? "CR LF" : "LF") +
                                 ", byte 26 at " + std::to_string(past_end) +
                                 " past a chunk's end, overlap " +
                                 std::to_string(p.overlap);
        expect_same(one_pass,
                    write(*logs, &p, 1 << 16, {}, line_ends_seen(*logs)), what);
        EXPECT_GE(counts.joined, past_end < 200 ? 1u : 2u) << what;
      }
    }
  }
}

// Every row repeats the server name: with a long one the chunks' rows would
// be many times the log. A chunk whose rows outgrow its share of the output
// cap is handed back to the one pass; a log whose rows fit is joined as
// usual.
TEST(ChunkedReport, ChunksWhoseRowsOutgrowTheirShareAreReadInOnePass) {
  std::mt19937 rng(5);
  const std::string log = tidy_log(rng, 300);
  const struct {
    const char* what;
    std::string server;
    bool joined;
  } cases[] = {
      {"a short server name", ".FS1.ACME", true},
      {"a server name of 8000 bytes", std::string(8000, 'S'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::pair<std::string, std::string>> logs = {
        {c.server, log}};
    const Outcome one_pass = write(logs, nullptr);
    ChunkCounts counts;
    ChunkPlan p = plan(2, 4096, 512, &counts);
    p.most_output_held = 64 * 1024;  // 16 KiB for each of 4 chunks
    expect_same(one_pass, write(logs, &p), c.what);
    EXPECT_EQ(counts.rest_in_one_pass, c.joined ? 0u : 1u);
    if (c.joined) {
      EXPECT_GT(counts.joined, 4u);
    }
  }
}

// The same for a log of a batch: the rows of the logs before it in the
// batch are joined, and the one pass reads the rest.
TEST(ChunkedReport, ABatchLogWhoseRowsOutgrowTheShareEndsTheBatchThere) {
  std::mt19937 rng(6);
  std::vector<std::pair<std::string, std::string>> logs;
  for (int i = 0; i < 24; ++i) {
    logs.emplace_back(i == 9 ? std::string(8000, 'S') : "S" + std::to_string(i),
                      tidy_log(rng, 1));
  }
  const Outcome one_pass = write(logs, nullptr);
  ChunkCounts counts;
  ChunkPlan p = plan(2, 4096, 512, &counts);
  p.most_output_held = 64 * 1024;
  expect_same(one_pass, write(logs, &p), "a long server name in a batch");
  EXPECT_GT(counts.batched_logs, 9u);
  EXPECT_LT(counts.batched_logs, logs.size() - 1);
}

// Logs no bigger than a chunk go to the workers whole, several in a
// batch; the row state goes on from one to the next inside a batch and
// from one batch to the next. Reads shorter than asked for change nothing.
TEST(ChunkedReport, SmallLogsGoInBatches) {
  std::mt19937 rng(5);
  std::vector<std::pair<std::string, std::string>> logs;
  for (int i = 0; i < 30; ++i) {
    logs.emplace_back("S" + std::to_string(i), tidy_log(rng, 1 + i % 7));
  }
  const Outcome one_pass = write(logs, nullptr);
  ASSERT_EQ(one_pass.failure, "");
  for (std::size_t read_size : {std::size_t{1} << 16, std::size_t{100}}) {
    ChunkCounts counts;
    ChunkPlan p = plan(3, 4096, 1024, &counts);
    expect_same(one_pass, write(logs, &p, read_size),
                "reads of " + std::to_string(read_size));
    EXPECT_EQ(counts.batched_logs, logs.size());
    EXPECT_EQ(counts.joined, 0u);
    EXPECT_EQ(counts.rest_in_one_pass, 0u);
  }
}

// Nothing leaves a worker thread: tasks whose workers ran out of memory are
// read in one pass by the joining thread, and the report is that of one
// pass, chunks of a big log and batches of small ones alike.
TEST(ChunkedReport, WorkersOutOfMemoryLeaveTheirTasksToOnePass) {
  std::mt19937 rng(11);
  std::vector<std::pair<std::string, std::string>> logs = {
      {"S", tidy_log(rng, 300)}};
  for (int i = 0; i < 6; ++i) logs.push_back({"T", tidy_log(rng, 3)});
  const Outcome one_pass = write(logs, nullptr);
  std::vector<std::optional<std::uint64_t>> sizes;
  for (const auto& log : logs) sizes.push_back(log.second.size());

  text::MemoryFileSystem memory;
  text::NoMemoryForWorkers fs(memory);
  discovery::LogTable table;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const std::string name = "L" + std::to_string(i + 1) + ".OBT";
    memory.files()[name] = logs[i].second;
    table.add(logs[i].first, name, sizes[i]);
  }
  ChunkCounts counts;
  ChunkPlan p = plan(3, 4096, 1024, &counts);
  LogsTold told;
  {
    text::Files files(fs);
    write_report(files, table, told, &p);
    files.close_all();
  }
  EXPECT_TRUE(memory.files().at("OBITS.CSV") == one_pass.report);
  EXPECT_EQ(told.told(), one_pass.logs_told);
  EXPECT_EQ(counts.joined + counts.batched_logs, 0u);
  EXPECT_EQ(counts.rest_in_one_pass, logs.size());
}

// Workers that start until the system refuses one more: the report goes on
// with those, and is that of one pass.
TEST(ChunkedReport, ThreadsThatStopStartingLeaveTheWorkToFewer) {
  std::mt19937 rng(12);
  const std::vector<std::pair<std::string, std::string>> logs = {
      {"S", tidy_log(rng, 300)}, {"T", tidy_log(rng, 5)}};
  for (const unsigned allowed : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(allowed) + " threads start");
    ChunkCounts counts;
    ChunkPlan p = plan(4, 4096, 1024, &counts);
    unsigned started = 0;
    p.start_thread = [&](std::function<void()> work) -> std::thread {
      if (started == allowed) {
        throw std::system_error(
            std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return std::thread(std::move(work));
    };
    expect_same(write(logs, nullptr), write(logs, &p), "fewer threads");
    EXPECT_EQ(started, allowed);
    EXPECT_GT(counts.joined, 0u) << "the workers that started did nothing";
  }
}

TEST(ChunkedReport, ThreadsThatCannotStartLeaveTheReportToOnePass) {
  std::mt19937 rng(9);
  const std::vector<std::pair<std::string, std::string>> logs = {
      {"S", tidy_log(rng, 100)}};
  ChunkPlan p = plan(2, 256, 64);
  p.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(
        std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  expect_same(write(logs, nullptr), write(logs, &p), "no threads");
}

// No more workers start than their buffers fit the budget for (each counts
// its biggest task's bytes, the room to convert them to CR LF in place, and
// a quarter more), at least one, whatever the processors; the report is
// that of one pass all the same.
TEST(ChunkedReport, WorkersStartAsFarAsTheirBuffersFitTheBudget) {
  std::mt19937 rng(10);
  const std::vector<std::pair<std::string, std::string>> logs = {
      {"S", tidy_log(rng, 300)}, {"T", tidy_log(rng, 5)}};
  const Outcome one_pass = write(logs, nullptr);
  // A task of a plan of 4096-byte chunks reads at most 4096 + 2048 (the
  // last chunk) + 2048 (its window) + 512 (overlap) + 2 bytes.
  constexpr std::size_t kWorkerBytes = (8706 + 8706 / 4);
  // With the room: a 32nd of the task's bytes and 64 more.
  constexpr std::size_t kRoom = 8706 / 32 + 64;
  static_assert(3 * kWorkerBytes / (kWorkerBytes + kRoom + kRoom / 4) == 2);
  struct Case {
    unsigned workers;
    std::size_t budget;
    unsigned started;
  };
  for (const Case c : {Case{20, 64 * kWorkerBytes, 20},
                       Case{20, 3 * kWorkerBytes + kWorkerBytes / 2, 3},
                       Case{2, 3 * kWorkerBytes, 2}, Case{20, 0, 1},
                       Case{20, 3 * kWorkerBytes, 2}}) {
    ChunkPlan p = plan(c.workers, 4096, 512);
    p.most_worker_bytes = c.budget;
    unsigned started = 0;
    p.start_thread = [&started](std::function<void()> work) {
      ++started;
      return std::thread(std::move(work));
    };
    const std::string what = std::to_string(c.workers) + " workers asked, " +
                             std::to_string(c.budget) + " bytes";
    expect_same(one_pass, write(logs, &p), what);
    EXPECT_EQ(started, c.started) << what;
  }
}

// A folder in memory that raises the interrupt flag at the Nth read in
// order of a log or write of the report: on the thread that reports or
// joins, as a signal would arrive there. (Reads at a place come from the
// worker threads, which never look at the flag.)
class InterruptingFileSystem : public text::FileSystem {
 public:
  InterruptingFileSystem(text::MemoryFileSystem& files, InterruptFlag& flag,
                         int operations)
      : files_(files), flag_(flag), left_(operations) {}

  std::unique_ptr<text::InputSource> open_input(
      const std::string& name) override {
    return std::make_unique<Input>(*this, files_.open_input(name));
  }
  std::unique_ptr<text::OutputSink> open_output(
      const std::string& name) override {
    return std::make_unique<Output>(*this, files_.open_output(name));
  }
  void remove(const std::string& name) override { files_.remove(name); }

 private:
  void count() {
    if (--left_ == 0) flag_ = 2;
  }

  class Input : public text::InputSource {
   public:
    Input(InterruptingFileSystem& owner,
          std::unique_ptr<text::InputSource> source)
        : owner_(owner), source_(std::move(source)) {}
    std::size_t read(char* buffer, std::size_t capacity) override {
      owner_.count();
      return source_->read(buffer, capacity);
    }
    std::optional<std::uint64_t> size() const override {
      return source_->size();
    }
    std::size_t read_at(std::uint64_t offset, char* buffer,
                        std::size_t capacity) override {
      return source_->read_at(offset, buffer, capacity);
    }

   private:
    InterruptingFileSystem& owner_;
    std::unique_ptr<text::InputSource> source_;
  };

  class Output : public text::OutputSink {
   public:
    Output(InterruptingFileSystem& owner,
           std::unique_ptr<text::OutputSink> sink)
        : owner_(owner), sink_(std::move(sink)) {}
    std::size_t block_size() const override { return sink_->block_size(); }
    void write(const char* data, std::size_t size) override {
      owner_.count();
      sink_->write(data, size);
    }
    void close() override { sink_->close(); }

   private:
    InterruptingFileSystem& owner_;
    std::unique_ptr<text::OutputSink> sink_;
  };

  text::MemoryFileSystem& files_;
  InterruptFlag& flag_;
  int left_;
};

TEST(ChunkedReport, AnInterruptStopsTheReportBetweenChunks) {
  std::mt19937 rng(11);
  const std::string log = tidy_log(rng, 300);
  const Outcome full = write({{"S", log}}, nullptr);
  const ChunkPlan p = plan(3, 1000, 200);
  // The report reaches the file system in blocks of 1000 bytes; the last
  // few writes come after the last chunk is joined.
  const int writes = static_cast<int>(full.report.size() / 1000);
  for (int operations = 1; operations < writes - 3; operations += 3) {
    SCOPED_TRACE("interrupt at operation " + std::to_string(operations));
    text::MemoryFileSystem memory(1000);
    memory.files()["L1.OBT"] = log;
    InterruptFlag flag = 0;
    InterruptingFileSystem fs(memory, flag, operations);
    discovery::LogTable table;
    table.add("S", "L1.OBT");
    LogsTold logs;
    bool interrupted = false;
    {
      text::Files files(fs, &flag);
      try {
        write_report(files, table, logs, &p);
      } catch (const Interrupted& stop) {
        interrupted = stop.signal_number == 2;
      }
      files.close_all();
    }
    EXPECT_TRUE(interrupted);
    const std::string& report = memory.files().at("OBITS.CSV");
    EXPECT_LT(report.size(), full.report.size());
    EXPECT_EQ(full.report.substr(0, report.size()), report);
  }
}

}  // namespace
}  // namespace dalven::report
