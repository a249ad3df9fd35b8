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
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "host/directory_listing_parts.h"
#include "host/disk_files.h"
#include "host/listing_layout.h"
#include "host/posix_io.h"
#include "host/short_names.h"
#include "host/threads.h"
#include "text/failure.h"
#include "text/text.h"
#include "text/worker_threads.h"

namespace dalven::host {
namespace {

constexpr std::string_view kDrive = "C:";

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
  text::WorkerThreads threads;
  try {
    threads.start(
        static_cast<unsigned>(wanted - 1),
        [&](unsigned) -> std::function<void()> { return take; },
        start_thread_without_signals);
  } catch (const std::system_error&) {
    // None started: this thread takes every block.
  }
  take();
  threads.join();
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

}  // namespace

std::string folder_listing_text(
    DiskFileSystem& folder_files, std::string_view pattern,
    const std::string& /*upper_output_name*/,
    const std::optional<text::FileIdentity>& written) {
  const std::string& directory = folder_files.directory();
  const std::vector<ListedFile> listed =
      matching_files(folder_files, directory, pattern, written);
  if (listed.empty()) return {};
  return listing_text(dos_folder_name(directory), listed,
                      free_bytes(directory));
}

}  // namespace dalven::host
