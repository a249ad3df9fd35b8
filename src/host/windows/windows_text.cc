#include "host/windows/windows_text.h"

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "host/posix_io.h"
#include "host/terminal.h"
#include "host/windows/console_screen.h"
#include "text/failure.h"

namespace dalven::host {
namespace {

struct ErrorMeaning {
  DWORD windows_error;
  int errno_value;
};

// The Win32 errors the files and the interpreter meet, with the errno
// value the same failure gives on Linux, so that the lines are the same.
constexpr ErrorMeaning kErrorMeanings[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_NO_SYSTEM_RESOURCES, ENOMEM},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},
    {ERROR_CRC, EIO},
    {ERROR_READ_FAULT, EIO},
    {ERROR_WRITE_FAULT, EIO},
    {ERROR_GEN_FAILURE, EIO},
    {ERROR_NOT_READY, EIO},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_FILE_TOO_LARGE, EFBIG},
};

struct ErrnoText {
  int errno_value;
  const char* text;
};

// The texts of these errno values as glibc words them (the C library of
// Windows words some of them otherwise).
constexpr ErrnoText kErrnoTexts[] = {
    {ENOENT, "No such file or directory"},
    {EACCES, "Permission denied"},
    {EROFS, "Read-only file system"},
    {ENOSPC, "No space left on device"},
    {EEXIST, "File exists"},
    {EMFILE, "Too many open files"},
    {ENFILE, "Too many open files in system"},
    {ENOMEM, "Cannot allocate memory"},
    {EPIPE, "Broken pipe"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {ENOTEMPTY, "Directory not empty"},
    {ENAMETOOLONG, "File name too long"},
    {ENOEXEC, "Exec format error"},
    {EIO, "Input/output error"},
    {EBADF, "Bad file descriptor"},
    {EINVAL, "Invalid argument"},
    {EFBIG, "File too large"},
    {EINTR, "Interrupted system call"},
    {EAGAIN, "Resource temporarily unavailable"},
};

// The system's message, without the line end it ends with.
std::string system_message(DWORD error) {
  wchar_t* message = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message != nullptr) {
    text = utf8_from_wide(std::wstring_view(message, length));
  }
  if (message != nullptr) ::LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                           text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error " + std::to_string(error);
  return text;
}

}  // namespace

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size,
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length,
                        nullptr, nullptr);
  return narrow;
}

int errno_of_windows_error(DWORD error) {
  for (const ErrorMeaning& meaning : kErrorMeanings) {
    if (meaning.windows_error == error) return meaning.errno_value;
  }
  return 0;
}

std::string windows_error_text(DWORD error) {
  if (const int value = errno_of_windows_error(error)) return error_text(value);
  return system_message(error);
}

void fail_with_windows_error(const std::string& subject, DWORD error) {
  if (const int value = errno_of_windows_error(error)) {
    fail_with_error(subject, value);
  }
  throw Failure(subject, system_message(error));
}

// ----- posix_io.h: the few of its functions the program uses everywhere.

std::string error_text(int error) {
  for (const ErrnoText& known : kErrnoTexts) {
    if (known.errno_value == error) return known.text;
  }
  return std::strerror(error);
}

void fail_with_error(const std::string& subject, int error) {
  if (error == EMFILE || error == ENFILE) {
    throw NoFreeDescriptor(subject, error_text(error));
  }
  if (error == ENOMEM) throw OutOfResources(subject, error_text(error));
  if (error == EPIPE) throw ReaderGone(subject, error_text(error));
  throw Failure(subject, error_text(error));
}

// Windows limits no process to a number of open handles that matters here.
std::size_t descriptors_beyond(std::size_t) { return SIZE_MAX; }

// On Windows a FileDescriptor holds the C runtime's descriptor of a handle
// (_open_osfhandle), closed with it.
int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  const int result = ::_close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

namespace {

int write_to_handle(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      const int value = errno_of_windows_error(error);
      return value != 0 ? value : EIO;
    }
    data += written;
    size -= written;
  }
  return 0;
}

}  // namespace

// Descriptors 1 and 2 are standard output and standard error: written
// through their handles, byte for byte, whatever the C runtime's mode. On
// a console that takes no VT sequences, the control that clears the
// screen is carried out through the console API instead of written.
int write_all(int fd, const char* data, std::size_t size) {
  const HANDLE handle =
      ::GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  const std::string_view bytes(data, size);
  const std::size_t clear = bytes.find(kClearScreen);
  if (clear == std::string_view::npos || !clear_console_without_vt(handle)) {
    return write_to_handle(handle, data, size);
  }
  if (const int error = write_to_handle(handle, data, clear)) return error;
  const std::size_t after = clear + kClearScreen.size();
  return write_to_handle(handle, data + after, size - after);
}

void write_all_or_fail(int fd, std::string_view bytes, std::string_view what) {
  if (const int error = write_all(fd, bytes.data(), bytes.size())) {
    fail_with_error(std::string(what), error);
  }
}

}  // namespace dalven::host
