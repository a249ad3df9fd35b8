// The inputs of DiskFileSystem on Windows: logs and the listing opened for
// reading with every sharing allowed.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/disk_files.h"
#include "host/windows/disk_files_parts.h"
#include "host/windows/folder_names.h"
#include "host/windows/windows_text.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {

using disk_files::facts_of;
using disk_files::fail;
using disk_files::fail_errno;
using disk_files::FileFacts;
using disk_files::identity_in;
using disk_files::is_directory;
using disk_files::is_regular;
using disk_files::is_reparse_point;
using disk_files::join_path;
using disk_files::kMostBytesAtOnce;
using disk_files::kNotRegularCause;
using disk_files::open_for_reading;
using disk_files::size_in;
using disk_files::wide_path_of;

namespace {

// Reads at an offset with an OVERLAPPED offset: that moves the handle's
// own position, so the input keeps its own for read().
class DiskInput : public text::InputSource {
 public:
  // Takes over the open handle. The size and identity are those the caller read from that same
  // handle at opening, and they are not refreshed afterwards.
  DiskInput(std::string name, Handle handle, std::uint64_t size,
            text::FileIdentity identity)
      : name_(std::move(name)),
        handle_(std::move(handle)),
        size_(size),
        identity_(identity) {}

  // Moves position_ on by the bytes really delivered, so a short read loses nothing. When read_at
  // throws, the position stays where it was and the same bytes can be asked for again.
  std::size_t read(char* buffer, std::size_t capacity) override {
    const std::size_t count = read_at(position_, buffer, capacity);
    position_ += count;
    return count;
  }

  std::optional<text::FileIdentity> identity() const override {
    return identity_;
  }

  std::optional<std::uint64_t> size() const override { return size_; }

  // May deliver fewer bytes than capacity, and returns 0 at or past the end of the file. Leaves
  // position_ alone, so calls can be mixed freely with read().
  std::size_t read_at(std::uint64_t offset, char* buffer,
                      std::size_t capacity) override {
    OVERLAPPED at{};
    // The 64-bit offset goes in as two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh
    // 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    // Capped before the cast, since a capacity over 32 bits would otherwise lose its upper bits.
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(capacity, kMostBytesAtOnce));
    if (!::ReadFile(handle_.get(), buffer, wanted, &count, &at)) {
      const DWORD error = ::GetLastError();
      // With an OVERLAPPED offset, ReadFile reports a read that starts at or past the end as this
      // error instead of a success with 0 bytes.
      if (error == ERROR_HANDLE_EOF) return 0;
      fail(name_, error);
    }
    return count;
  }

 private:
  std::string name_;
  Handle handle_;
  std::uint64_t size_;
  text::FileIdentity identity_;
  std::uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<text::InputSource> DiskFileSystem::open_input(
    const std::string& name) {
  std::wstring path;
  {
    // The lock covers the name look-up only, as the file itself is opened without it. The path
    // must be built inside this block because entry points into a cached snapshot that another
    // thread may replace once the lock is gone.
    std::lock_guard lock(mutex_);
    const Location location = resolve(name);
    if (!location.real_name) fail_errno(name, ENOENT);
    // Looks for the wide name as the disk gave it. There may be none: resolve() accepts "." and
    // ".." without reading their folder, and then entry is null.
    const auto cached = folders_.find(location.folder);
    const auto* entry = cached != folders_.end()
                            ? cached->second->find(*location.real_name)
                            : nullptr;
    path = wide_path_of(directory_, location.folder, *location.real_name,
                        entry != nullptr ? &entry->wide : nullptr);
  }
  Handle handle = open_for_reading(path, 0);
  if (!handle.is_open()) fail(name, ::GetLastError());
  const FileFacts facts = facts_of(handle.get(), name);
  // Tested before is_regular so that a directory fails with a cause of its own, which
  // open_regular_input also looks for.
  if (is_directory(facts)) fail_errno(name, EISDIR);
  if (!is_regular(facts)) throw Failure(name, std::string(kNotRegularCause));
  return std::make_unique<DiskInput>(name, std::move(handle), size_in(facts),
                                     identity_in(facts));
}

std::unique_ptr<text::InputSource> DiskFileSystem::open_regular_input(
    const std::string& name) {
  // Tells the two "not a regular file" outcomes from the rest by the text of their cause, so these
  // must stay the causes open_input throws. Other failures, such as a missing name, go on to the
  // caller.
  try {
    return open_input(name);
  } catch (const Failure& failure) {
    if (failure.cause() == kNotRegularCause ||
        failure.cause() == error_text(EISDIR)) {
      return nullptr;
    }
    throw;
  }
}

std::unique_ptr<text::InputSource> DiskFileSystem::open_input_again(
    const std::string& name, const text::FileIdentity& made,
    std::string_view replaced_cause) {
  const std::string subject = text::upper_case(name);
  const auto replaced = [&] {
    return Failure(subject, std::string(replaced_cause));
  };
  std::wstring path;
  try {
    // Calls the look-up that takes no lock itself, as mutex_ is already held here.
    std::lock_guard lock(mutex_);
    path = wide_from_utf8(join_path(directory_, locate_unlocked(name)));
  } catch (const Failure&) {
    throw replaced();  // gone: something else took the name's place
  }
  // Opens a link itself and not its target. Otherwise a link to the very file that was made would
  // show the same identity and pass the checks below.
  Handle handle = open_for_reading(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle.is_open()) throw replaced();
  const FileFacts facts = facts_of(handle.get(), subject);
  // The checks look at the open handle, not at the path, so the file compared with made is the one
  // that will be read, even if the name is given to another file meanwhile.
  if (!is_regular(facts) || is_reparse_point(facts) ||
      identity_in(facts) != made) {
    throw replaced();
  }
  return std::make_unique<DiskInput>(subject, std::move(handle), size_in(facts),
                                     identity_in(facts));
}

}  // namespace dalven::host
