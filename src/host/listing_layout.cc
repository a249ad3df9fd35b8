#include "host/listing_layout.h"

#include <cstdio>
#include <optional>

#include "host/directory_listing.h"
#include "host/local_time.h"
#include "text/text.h"

namespace dalven::host {
namespace {

using text::kLineEnd;

constexpr std::string_view kVolumeLine = " Volume in drive C has no label";
constexpr std::string_view kDirectoryLine = " Directory of ";
constexpr std::string_view kFileCountText = " file(s)";
constexpr std::string_view kBytesText = " bytes";
constexpr std::string_view kBytesFreeText = " bytes free";
constexpr std::size_t kNameColumns = 8;
constexpr std::size_t kExtensionColumns = 3;
constexpr std::size_t kSizeColumns = 9;  // after one blank
constexpr std::size_t kTimeColumns = 6;
constexpr std::size_t kCountColumns = 8;  // after one blank
constexpr std::size_t kTotalColumns = 15;
constexpr std::size_t kFreeColumns = 31;  // after one blank

std::string padded_left(std::string_view text, std::size_t columns) {
  std::string padded;
  if (text.size() < columns) padded.append(columns - text.size(), ' ');
  padded += text;
  return padded;
}

// A blank, then `text` right-aligned in `columns`: the blank stays even when
// the text fills the columns.
std::string blank_and_padded_left(std::string_view text, std::size_t columns) {
  std::string padded(" ");
  padded += padded_left(text, columns);
  return padded;
}

std::string with_thousands_commas(std::uintmax_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// "MM-DD-YY HH:MMa", the hour on a 12-hour clock, right-aligned.
std::string date_and_time(std::time_t moment) {
  const std::tm local = local_time(moment);
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char date[32];
  char time[32];
  std::snprintf(date, sizeof date, "%02d-%02d-%02d", local.tm_mon + 1,
                local.tm_mday, local.tm_year % 100);
  std::snprintf(time, sizeof time, "%d:%02d%c", hour, local.tm_min,
                local.tm_hour < 12 ? 'a' : 'p');
  return std::string(date) + ' ' + padded_left(time, kTimeColumns);
}

// The date and time column of files modified in the same minute, worked
// out once per minute: the local time of a big listing is then looked up
// a few times, not once per file.
class DateAndTimeColumn {
 public:
  const std::string& of(std::time_t moment) {
    const std::time_t minute = moment - (moment % kMinute + kMinute) % kMinute;
    if (cached_ && minute == minute_) return text_;
    text_ = date_and_time(moment);
    // The columns hold for the whole minute unless the offset from UTC
    // changes within it.
    cached_ = offset_at(minute) == offset_at(minute + kMinute - 1);
    minute_ = minute;
    return text_;
  }

 private:
  static constexpr std::time_t kMinute = 60;

  static long offset_at(std::time_t moment) { return utc_offset_at(moment); }

  bool cached_ = false;
  std::time_t minute_ = 0;
  std::string text_;
};

void append_padded_right(std::string& text, std::string_view part,
                         std::size_t columns) {
  text += part;
  if (part.size() < columns) text.append(columns - part.size(), ' ');
}

// A blank, then `part` right-aligned in `columns`.
void append_blank_and_padded_left(std::string& text, std::string_view part,
                                  std::size_t columns) {
  text += ' ';
  if (part.size() < columns) text.append(columns - part.size(), ' ');
  text += part;
}

void append_entry_line(std::string& text, const ListedFile& file,
                       DateAndTimeColumn& dates) {
  const std::size_t dot = file.short_name.find('.');
  const std::string_view name =
      std::string_view(file.short_name).substr(0, dot);
  const std::string_view extension =
      dot == std::string::npos
          ? std::string_view()
          : std::string_view(file.short_name).substr(dot + 1);
  append_padded_right(text, name, kNameColumns);
  text += ' ';
  append_padded_right(text, extension, kExtensionColumns);
  append_blank_and_padded_left(text, with_thousands_commas(file.size),
                               kSizeColumns);
  text += ' ';
  text += dates.of(file.modified);
}

bool matches_one(char pattern_character, char name_character) {
  return pattern_character == '?' || text::upper_case(pattern_character) ==
                                         text::upper_case(name_character);
}

}  // namespace

std::string listing_text(std::string_view folder_name,
                         const std::vector<ListedFile>& files,
                         std::uintmax_t free_bytes) {
  std::uintmax_t total = 0;
  std::string text;
  const auto add_line = [&text](std::string_view line) {
    text += line;
    text += kLineEnd;
  };
  add_line(kVolumeLine);
  add_line(std::string(kDirectoryLine) + std::string(folder_name));
  add_line("");
  constexpr std::size_t kEntryLineBytes = 40;
  text.reserve(text.size() + files.size() * kEntryLineBytes + 256);
  DateAndTimeColumn dates;
  for (const ListedFile& file : files) {
    append_entry_line(text, file, dates);
    text += kLineEnd;
    total += file.size;
  }
  // Each summary line begins with at least one blank.
  add_line(blank_and_padded_left(std::to_string(files.size()), kCountColumns) +
           std::string(kFileCountText) +
           padded_left(with_thousands_commas(total), kTotalColumns) +
           std::string(kBytesText));
  add_line(
      blank_and_padded_left(with_thousands_commas(free_bytes), kFreeColumns) +
      std::string(kBytesFreeText));
  return text;
}

bool wildcard_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::optional<std::size_t> star;  // position in pattern after the last '*'
  std::size_t star_name = 0;        // where that '*' started matching
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_name = n;
    } else if (p < pattern.size() && matches_one(pattern[p], name[n])) {
      ++p;
      ++n;
    } else if (star) {
      p = *star;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace dalven::host
