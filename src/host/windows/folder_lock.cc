// The lock of the folder relative names start from, where the system has
// no lock of a folder's descriptor: a named mutex.
#include <windows.h>

#include <cwchar>
#include <memory>
#include <mutex>

#include "host/disk_files.h"
#include "host/windows/disk_files_parts.h"
#include "host/windows/windows_text.h"

namespace dalven::host {

using disk_files::open_for_reading;

// A named mutex, "Local\dalven-<volume serial>-<folder's file ID>", which
// the system releases when the process that holds it ends. Its owner holds
// the folder, not whoever made it.
bool DiskFileSystem::lock_folder() {
  std::lock_guard lock(mutex_);
  if (folder_lock_) return true;
  const Handle folder = open_for_reading(wide_from_utf8(directory_), 0);
  if (!folder.is_open()) return true;  // the listing fails and tells why
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info)) return true;
  wchar_t mutex_name[64];
  std::swprintf(mutex_name, 64, L"Local\\dalven-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, mutex_name);
  if (mutex == nullptr) return true;  // no lock to be had: run without one
  // The mutex may exist without an owner: a run that has released it may
  // still hold its handle for a moment as it ends, and one that died left
  // it abandoned. Only a run that owns it holds the folder.
  if (::GetLastError() == ERROR_ALREADY_EXISTS &&
      ::WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT) {
    ::CloseHandle(mutex);
    return false;
  }
  folder_lock_ = std::shared_ptr<void>(mutex, [](void* held) {
    ::ReleaseMutex(held);
    ::CloseHandle(held);
  });
  return true;
}

void DiskFileSystem::unlock_folder() {
  std::lock_guard lock(mutex_);
  folder_lock_.reset();
}

}  // namespace dalven::host
