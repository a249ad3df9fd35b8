#include "host/directory_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "host/disk_files.h"
#include "host/posix_io.h"
#include "host/short_names.h"
#include "host/threads.h"
#include "text/failure.h"
#include "text/text.h"

namespace dalven::host {
namespace {

using text::kLineEnd;

constexpr std::string_view kVolumeLine = " Volume in drive C has no label";
constexpr std::string_view kDirectoryLine = " Directory of ";
constexpr std::string_view kDrive = "C:";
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

struct ListedFile {
  std::string short_name;
  std::uintmax_t size;
  std::time_t modified;
};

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
  std::tm local{};
  ::localtime_r(&moment, &local);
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
// out once per minute: the local time of a whole listing of 10,000 files
// then takes 0.1 ms instead of 2 ms.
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

  static long offset_at(std::time_t moment) {
    std::tm local{};
    ::localtime_r(&moment, &local);
    return local.tm_gmtoff;
  }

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

// The folder as DOS would name it: the drive, then the absolute path with
// backslashes, upper-cased.
std::string dos_folder_name(const std::string& directory) {
  const std::unique_ptr<char, decltype(&std::free)> absolute(
      ::realpath(directory.c_str(), nullptr), &std::free);
  std::string name = absolute ? absolute.get() : directory;
  std::replace(name.begin(), name.end(), '/', '\\');
  return std::string(kDrive) + text::upper_case(name);
}

std::uintmax_t free_bytes(const std::string& directory) {
  struct statvfs volume {};
  if (::statvfs(directory.c_str(), &volume) != 0) return 0;
  return static_cast<std::uintmax_t>(volume.f_bavail) * volume.f_frsize;
}

std::string listing_text(const std::string& directory,
                         const std::vector<ListedFile>& files) {
  std::uintmax_t total = 0;
  std::string text;
  const auto add_line = [&text](std::string_view line) {
    text += line;
    text += kLineEnd;
  };
  add_line(kVolumeLine);
  add_line(std::string(kDirectoryLine) + dos_folder_name(directory));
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
  add_line(blank_and_padded_left(with_thousands_commas(free_bytes(directory)),
                                 kFreeColumns) +
           std::string(kBytesFreeText));
  return text;
}

// The fewest files for which another thread pays: a status costs about
// 1.4 microseconds, starting a thread some tens. The threads take blocks
// of names in turn, so that each writes its own part of the results.
constexpr std::size_t kFilesPerStatThread = 500;
constexpr std::size_t kStatBlock = 64;

// What the listing needs of a file's status.
struct FileStatus {
  bool taken = false;  // false: it could not be taken (e.g. dangling link)
  bool regular = false;
  std::uintmax_t size = 0;
  std::time_t modified = 0;
  text::FileIdentity identity;
};

// The status of each of `names` in the folder `folder` (a descriptor, or
// AT_FDCWD with `prefix` before each name), following symbolic links. Big
// folders are shared among as many threads as there are processors to run
// on.
std::vector<FileStatus> statuses_of(
    int folder, const std::string& prefix,
    const std::vector<const std::string*>& names) {
  std::vector<FileStatus> statuses(names.size());
  std::atomic<std::size_t> next_block = 0;
  const auto take = [&] {
    std::string path = prefix;
    for (;;) {
      const std::size_t first = next_block.fetch_add(kStatBlock);
      if (first >= names.size()) return;
      const std::size_t end = std::min(names.size(), first + kStatBlock);
      for (std::size_t i = first; i < end; ++i) {
        struct stat status {};
        path.resize(prefix.size());
        path += *names[i];
        if (::fstatat(folder, path.c_str(), &status, 0) != 0) continue;
        statuses[i] = {true,
                       S_ISREG(status.st_mode),
                       static_cast<std::uintmax_t>(status.st_size),
                       status.st_mtime,
                       {static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)}};
      }
    }
  };
  const std::size_t wanted = std::clamp<std::size_t>(
      names.size() / kFilesPerStatThread, 1, report_workers() + 1);
  std::vector<std::thread> threads;
  try {
    for (std::size_t t = 1; t < wanted; ++t) {
      threads.push_back(start_thread_without_signals(take));
    }
  } catch (const std::system_error&) {
    // Fewer threads: the others take more blocks.
  }
  take();
  for (std::thread& thread : threads) thread.join();
  return statuses;
}

// The listed files of `directory`, the folder of `folder_files`, in byte
// order of their short names, leaving out `excluded` (the listing's own
// file).
std::vector<ListedFile> matching_files(
    DiskFileSystem& folder_files, const std::string& directory,
    std::string_view pattern,
    const std::optional<text::FileIdentity>& excluded) {
  // The names read to open the listing's file, so the folder is read once.
  const std::vector<ShortNameEntry> entries =
      folder_files.short_names(directory);
  std::vector<const ShortNameEntry*> matching;
  std::vector<const std::string*> names;
  for (const ShortNameEntry& entry : entries) {
    if (!wildcard_matches(pattern, entry.real_name)) continue;
    matching.push_back(&entry);
    names.push_back(&entry.real_name);
  }
  const FileDescriptor folder(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::vector<FileStatus> statuses =
      folder.is_open() ? statuses_of(folder.get(), "", names)
                       : statuses_of(AT_FDCWD, directory + '/', names);
  std::vector<ListedFile> files;
  for (std::size_t i = 0; i < matching.size(); ++i) {
    const FileStatus& status = statuses[i];
    if (!status.taken || !status.regular ||
        (excluded && status.identity == *excluded)) {
      continue;
    }
    files.push_back({matching[i]->short_name, status.size, status.modified});
  }
  return files;  // in the order of the entries: by short name
}

bool matches_one(char pattern_character, char name_character) {
  return pattern_character == '?' || text::upper_case(pattern_character) ==
                                         text::upper_case(name_character);
}

}  // namespace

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

std::unique_ptr<text::InputSource> write_directory_listing(
    const std::string& directory, std::string_view pattern,
    const std::string& output_name) {
  DiskFileSystem files(directory);
  return write_directory_listing(files, pattern, output_name);
}

std::unique_ptr<text::InputSource> write_directory_listing(
    DiskFileSystem& files, std::string_view pattern,
    const std::string& output_name) {
  const std::string& directory = files.directory();
  files.read_names_afresh();
  const std::string upper_output_name = text::upper_case(output_name);
  const std::unique_ptr<text::OutputSink> output =
      files.open_output(upper_output_name);
  const std::optional<text::FileIdentity> written = output->identity();
  const std::vector<ListedFile> listed =
      matching_files(files, directory, pattern, written);
  if (!listed.empty()) {
    const std::string text = listing_text(directory, listed);
    output->write(text.data(), text.size());
  }
  // Opened while the file written is still open, which keeps its identity
  // from passing to another file.
  if (!written) {
    throw Failure(upper_output_name, std::string(kListingReplacedCause));
  }
  std::unique_ptr<text::InputSource> listing = files.open_input_again(
      upper_output_name, *written, kListingReplacedCause);
  output->close();
  return listing;
}

}  // namespace dalven::host
