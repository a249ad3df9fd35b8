// The lock of the folder relative names start from: flock(2) on its
// descriptor.
#include <sys/file.h>

#include <cerrno>
#include <mutex>

#include "host/disk_files.h"
#include "text/failure.h"

namespace dalven::host {

bool DiskFileSystem::lock_folder() {
  std::lock_guard lock(mutex_);
  int folder = -1;
  try {
    folder = folder_descriptor(directory_);
  } catch (const Failure&) {
    return true;  // the listing fails on the folder itself and tells why
  }
  if (::flock(folder, LOCK_EX | LOCK_NB) == 0) return true;
  // Any other error: a file system without locks, run without one.
  return errno != EWOULDBLOCK;
}

void DiskFileSystem::unlock_folder() {
  std::lock_guard lock(mutex_);
  if (folder_.is_open()) ::flock(folder_.get(), LOCK_UN);
}

}  // namespace dalven::host
