// The look-up of a name in the folder relative names start from, without
// the lock of DiskFileSystem: threads opening inputs do not wait for one
// another.
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "host/disk_files.h"
#include "host/posix/folder_names.h"
#include "text/files.h"

namespace dalven::host {

namespace {

using text::kPathSeparators;

// Counts a thread that looks up names without the lock while it does.
class ReaderWithoutLock {
 public:
  explicit ReaderWithoutLock(std::atomic<unsigned>& readers)
      : readers_(readers) {
    readers_.fetch_add(1);
  }
  ReaderWithoutLock(const ReaderWithoutLock&) = delete;
  ReaderWithoutLock& operator=(const ReaderWithoutLock&) = delete;
  ~ReaderWithoutLock() { readers_.fetch_sub(1, std::memory_order_release); }

 private:
  std::atomic<unsigned>& readers_;
};

}  // namespace

std::optional<std::pair<int, std::string>>
DiskFileSystem::find_input_without_lock(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(kPathSeparators) != std::string::npos) {
    return std::nullopt;
  }
  const int folder = folder_fd_.load(std::memory_order_acquire);
  if (folder < 0) return std::nullopt;
  const ReaderWithoutLock reader(readers_without_lock_);
  const FolderNames* names = here_.load();
  if (names == nullptr) return std::nullopt;
  std::optional<std::string> real_name = names->find(name);
  if (!real_name) return std::nullopt;
  return std::pair<int, std::string>(folder, std::move(*real_name));
}

}  // namespace dalven::host
