// A removed big file closed on a thread of its own, so that the run does
// not wait while the kernel frees its pages.
#include <exception>
#include <memory>
#include <utility>

#include "host/disk_files.h"
#include "host/posix/folder_names.h"
#include "host/posix_io.h"
#include "host/threads.h"

namespace dalven::host {

void DiskFileSystem::close_aside(FileDescriptor fd) {
  if (closer_.joinable()) closer_.join();
  try {
    closer_ = start_thread_without_signals(
        [held = std::make_shared<FileDescriptor>(std::move(fd))] {
          held->close();
        });
  } catch (const std::exception&) {
    // No thread, or no memory for one: the descriptor is closed here.
  }
}

DiskFileSystem::~DiskFileSystem() {
  if (closer_.joinable()) closer_.join();
}

}  // namespace dalven::host
