// Names and failures as Windows gives them: UTF-16 names converted to and
// from the UTF-8 the program works in, and Win32 errors told as the
// program tells them on every system.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace dalven::host {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// The errno value that `error` means, or 0 when it has none.
int errno_of_windows_error(DWORD error);

// The cause the program names for `error`: the text of its errno value,
// as the C library of Linux words it, or else the system's own message.
std::string windows_error_text(DWORD error);

// Throws the Failure of `subject` for `error`, as fail_with_error does
// for an errno value.
[[noreturn]] void fail_with_windows_error(const std::string& subject,
                                          DWORD error);

// Owns one Win32 handle; closes it on destruction.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool is_open() const {
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
  }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset() {
    if (is_open()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace dalven::host
