// Micro-benchmarks of the report's hot path over a log held in memory: the
// item reader alone (plain, and with the block index the report uses), the
// item reader with the extractor, and the whole report (reader, extractor
// and row writer) into a sink that only counts. Each reports the log bytes
// it gets through per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "discovery/log_table.h"
#include "report/extractor.h"
#include "report/log_chunks.h"
#include "report/log_items.h"
#include "report/markers.h"
#include "report/report.h"
#include "text/file_numbers.h"
#include "text/file_system.h"
#include "text/files.h"
#include "text/reader.h"

namespace {

using dalven::text::kLogFile;

constexpr std::string_view kLogName = "FS00001.OBT";
constexpr std::string_view kServerName = "FS00001.ACME";
constexpr std::size_t kLogBytes = 8 << 20;

// A log in the shape the generator writes: a header, obituaries with their
// TV/Type/Flags and backlink lines, renamed and moved objects, external
// references and noise lines, CR LF line ends.
class LogMaker {
 public:
  std::string make(std::size_t size) {
    std::string log =
        "Log file for server \".FS00001.ACME\" in tree \"ACME_TREE\"\r\n"
        "Check External References\r\n\r\n";
    while (log.size() < size) {
      unsigned pick = next(100);
      if (pick < 55) {
        obituary(log);
      } else if (pick < 65) {
        log += "External reference found:\r\nXREF: " + hex(4) + " at " +
               hex(8) + "\r\n- " + dn("Remote") + "\r\n";
      } else {
        noise(log);
      }
    }
    log += "\r\nTotal errors: 0";
    return log;
  }

 private:
  unsigned next(unsigned bound) {
    return std::uniform_int_distribution<unsigned>(0, bound - 1)(random_);
  }
  std::string hex(int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < digits; ++i) text += kDigits[next(16)];
    return text;
  }
  std::string dn(std::string_view leaf) {
    static constexpr std::string_view kUnits[] = {"Test", "Sales", "Eng",
                                                  "HR",   "Ops",   "IT"};
    return "CN=" + std::string(leaf) + std::to_string(next(99999)) +
           ".OU=" + std::string(kUnits[next(6)]) + ".O=ACME.ACME_TREE";
  }
  void obituary(std::string& log) {
    static constexpr std::string_view kTypes[] = {
        "0006 BACKLINK", "0006 BACKLINK", "0006 BACKLINK", "0001 NEW_RDN",
        "0002 MOVED",    "0005 DEAD",     "0002 >>>"};
    std::string_view type = kTypes[next(7)];
    log += "Found obituary at VID: " + hex(8) + ", EID: " + hex(8) +
           ", DN: " + dn("User") + "\r\n";
    log += "   TV: 2026/08/07 10:28:06 0004, Type = " + std::string(type) +
           ", Flags = 0000\r\n";
    if (type == "0001 NEW_RDN") log += "   RDN: CN=Old" + hex(4) + "\r\n";
    if (type == "0002 MOVED") {
      log += "   MoveObit Destination " + hex(8) + " " + hex(8) + "\r\n   " +
             dn("User") + "\r\n";
    }
    for (unsigned n = 1 + next(2); n > 0; --n) {
      log +=
          "   Backlink: Type = 00000001 DEAD, RemoteID = FFFFFFFF, "
          "ServerID = " +
          hex(8) + ", CN=FS1.O=ACME.ACME_TREE\r\n";
    }
  }
  void noise(std::string& log) {
    switch (next(5)) {
      case 0:
        log += "Checking partition: OU=Sales.O=ACME.ACME_TREE\r\n";
        break;
      case 1:
        log += "Processing entries, " + std::to_string(next(9999)) +
               " of 99999 done\r\n";
        break;
      case 2:
        log += "Entry " + hex(8) + " checked, no repair needed\r\n";
        break;
      case 3:
        log += std::string(70, '-') + "\r\n";
        break;
      default:
        log += "\r\n";
        break;
    }
  }

  std::mt19937 random_{1};
};

const std::string& the_log() {
  static const std::string log = LogMaker().make(kLogBytes);
  return log;
}

// The log, read in order or at any place (by the report's workers).
class StringInput : public dalven::text::InputSource {
 public:
  explicit StringInput(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    const std::size_t n = read_at(taken_, buffer, capacity);
    taken_ += n;
    return n;
  }
  std::optional<std::uint64_t> size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, char* buffer,
                      std::size_t capacity) override {
    if (offset >= bytes_.size()) return 0;
    const auto from = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(capacity, bytes_.size() - from);
    std::memcpy(buffer, bytes_.data() + from, n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t taken_ = 0;
};

class CountingSink : public dalven::text::OutputSink {
 public:
  void write(const char* data, std::size_t size) override {
    benchmark::DoNotOptimize(data);
    bytes_ += size;
  }
  void close() override {}

 private:
  std::size_t bytes_ = 0;
};

// Every name opens the log; every output only counts its bytes.
class BenchFileSystem : public dalven::text::FileSystem {
 public:
  std::unique_ptr<dalven::text::InputSource> open_input(
      const std::string&) override {
    return std::make_unique<StringInput>(the_log());
  }
  std::unique_ptr<dalven::text::OutputSink> open_output(
      const std::string&) override {
    return std::make_unique<CountingSink>();
  }
  void remove(const std::string&) override {}
};

class NoProgress : public dalven::report::ReportProgress {
 public:
  void log_started(const dalven::discovery::LogEntry&) override {}
};

void count_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(the_log().size()));
}

void ItemReader(benchmark::State& state) {
  for (auto _ : state) {
    dalven::text::TextReader reader(std::make_unique<StringInput>(the_log()),
                                    std::string(kLogName));
    std::size_t items = 0;
    while (!reader.only_blanks_left()) {
      benchmark::DoNotOptimize(reader.read_item().data());
      ++items;
    }
    benchmark::DoNotOptimize(items);
  }
  count_bytes(state);
}
BENCHMARK(ItemReader)->Unit(benchmark::kMillisecond);

// The same with the block index the report has the reader make: items
// found through it, with the places where the markers' key pairs start.
void ItemReaderWithIndex(benchmark::State& state) {
  for (auto _ : state) {
    dalven::text::TextReader reader(std::make_unique<StringInput>(the_log()),
                                    std::string(kLogName));
    reader.watch_pairs(dalven::report::marker_key_pairs());
    std::size_t held = 0;
    while (!reader.at_end()) {
      std::string_view item = reader.read_item();
      if (std::optional<std::uint64_t> starts = reader.pair_starts(item)) {
        held += *starts != 0;
      }
    }
    benchmark::DoNotOptimize(held);
  }
  count_bytes(state);
}
BENCHMARK(ItemReaderWithIndex)->Unit(benchmark::kMillisecond);

void ItemReaderAndExtractor(benchmark::State& state) {
  BenchFileSystem file_system;
  for (auto _ : state) {
    dalven::text::Files files(file_system);
    files.open_input(kLogName, kLogFile);
    dalven::report::LogItems items(files, kLogName);
    dalven::report::Extractor extractor;
    while (!files.at_end(kLogFile) && !items.at_end()) {
      benchmark::DoNotOptimize(extractor.extract(items.next(), items).data());
    }
  }
  count_bytes(state);
}
BENCHMARK(ItemReaderAndExtractor)->Unit(benchmark::kMillisecond);

// The whole report over the log, in one pass or by `plan`.
void report_the_log(benchmark::State& state,
                    const dalven::report::ChunkPlan* plan) {
  BenchFileSystem file_system;
  NoProgress progress;
  dalven::discovery::LogTable table;
  table.add(kServerName, kLogName);
  for (auto _ : state) {
    dalven::text::Files files(file_system);
    dalven::report::write_report(files, table, progress, plan);
    files.close_all();
  }
  count_bytes(state);
}

void WholeReport(benchmark::State& state) { report_the_log(state, nullptr); }
BENCHMARK(WholeReport)->Unit(benchmark::kMillisecond);

// The same log reported in chunks by as many worker threads as the
// argument says (each reading its own chunks), joined in order.
void WholeReportInChunks(benchmark::State& state) {
  dalven::report::ChunkPlan plan;
  plan.workers = static_cast<unsigned>(state.range(0));
  report_the_log(state, &plan);
}
BENCHMARK(WholeReportInChunks)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
