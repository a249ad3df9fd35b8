/*
 * Sets up reading of log items with their marker search, and turns a log that ends right after an
 * announcing item into a Failure.
 */
#include "report/log_items.h"

#include "report/markers.h"
#include "text/file_numbers.h"
#include "text/text.h"

namespace dalven::report {

namespace {
// How much of an item a message quotes.
constexpr std::size_t kShownItemLength = 60;

std::string shown(std::string_view item) {
  // An item of 61 bytes comes out as 63: its first 60 and the dots.
  if (item.size() <= kShownItemLength) return std::string(item);
  return text::join(item.substr(0, kShownItemLength), "...");
}
}  // namespace

LogItems::LogItems(text::Files& files, std::string_view log_name)
    : files_(&files),
      reader_(files.input(text::kLogFile)),
      log_name_(log_name) {
  // markers() takes pair_starts() to mean these pairs, so they are set before this class reads an
  // item.
  reader_.watch_pairs(marker_key_pairs());
}

// With files_ null, check_interrupt() does nothing.
LogItems::LogItems(text::TextReader& reader, std::string_view log_name)
    : files_(nullptr), reader_(reader), log_name_(log_name) {
  reader_.watch_pairs(marker_key_pairs());
}

std::string_view LogItems::next_after(std::string_view current,
                                      std::string_view marker) {
  // Tested before next(), while `current` can still be quoted and line() still gives its line.
  if (at_end()) {
    fail(current,
         text::join("holds \"", marker, "\" but is the last item of the log"));
  }
  return next();
}

void LogItems::fail(std::string_view current, std::string_view problem) {
  throw Failure(log_name_,
                text::join("line ", std::to_string(line()), ": the item \"",
                           shown(current), "\" ", problem));
}

}  // namespace dalven::report
