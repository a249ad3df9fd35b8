/*
 * Reads a log item by item until one holds the header marker, cuts the server name out of that
 * item, then writes the pair to the output file and adds it to the table. Each failure on the way
 * is thrown before the write, so a log without a usable header leaves neither line nor entry.
 */
#include "discovery/server_names.h"

#include "text/file_numbers.h"
#include "text/text.h"

namespace dalven::discovery {

namespace {

using text::kLogFile;
using text::kOutputFile;

// Positions count from 1: in `Log file written by \"` the quotation mark is at 21, so the name
// starts at 22.
constexpr std::size_t kNameStart = 22;
constexpr std::size_t kEarliestTreeMarker = kNameStart + 1;
constexpr std::string_view kDot = ".";

std::string on_line(std::uint64_t line, std::string_view what) {
  return text::join("line ", std::to_string(line), ": ", what);
}

}  // namespace

std::string server_name_of(std::string_view header_item,
                           std::string_view log_name, std::uint64_t line) {
  std::size_t q = text::find(header_item, kTreeMarker);
  if (q == 0) {
    throw Failure(std::string(log_name),
                  on_line(line, "the \"Log file\" header has no \" in tree\""));
  }
  // Without this test a marker at 22 would make the length below, 22 - 23, wrap around.
  if (q < kEarliestTreeMarker) {
    throw Failure(std::string(log_name),
                  on_line(line,
                          "the \"Log file\" header has \" in tree\" "
                          "before position 23"));
  }
  // With `\".FS1.ORG\" in tree` the marker is at 31, giving 31 - 23 = 8 characters, without the
  // closing quotation mark.
  std::string_view name =
      text::middle_part(header_item, kNameStart, q - kEarliestTreeMarker);
  if (text::left_part(name, 1) == kDot) {
    name = text::right_part(name, name.size() - 1);
  }
  return std::string(name);
}

std::string find_server_name(text::TextReader& log, std::string_view log_name,
                             const text::Files* files) {
  for (;;) {
    if (log.only_blanks_left()) {
      throw Failure(std::string(log_name),
                    std::string(text::kPastEndOfFile) +
                        " while looking for the \"Log file\" header");
    }
    if (files) files->check_interrupt();
    std::string_view item = log.read_item();
    if (text::holds(item, kHeaderMarker)) {
      return server_name_of(item, log_name, log.last_line());
    }
  }
}

void read_server_name(text::Files& files, std::string_view log_name,
                      LogTable& table) {
  text::TextReader& log = files.input(kLogFile);
  std::string server = find_server_name(log, log_name, &files);
  files.write(kOutputFile, text::join(server, ",", log_name), true);
  table.add(server, log_name, std::nullopt, log.line_ends());
}

}  // namespace dalven::discovery
