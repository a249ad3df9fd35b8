// The process as Windows starts it: its environment, its standard streams,
// its threads and its allocations.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/allocation.h"
#include "host/environment.h"
#include "host/local_time.h"
#include "host/standard_streams.h"
#include "host/threads.h"
#include "host/windows/windows_text.h"

namespace dalven::host {
namespace {

// The console's output code page before the run, restored when it ends.
UINT code_page_before = 0;

void restore_code_page() {
  if (code_page_before != 0) ::SetConsoleOutputCP(code_page_before);
}

}  // namespace

const char* const* process_environment() {
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> read;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return read;
    for (const wchar_t* entry = block; *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
      // Entries of the form "=C:=C:\..." hold the current folder of a drive.
      if (*entry != L'=') read.push_back(utf8_from_wide(entry));
    }
    ::FreeEnvironmentStringsW(block);
    return read;
  }();
  static const std::vector<const char*> pointers = [] {
    std::vector<const char*> list;
    for (const std::string& entry : entries) list.push_back(entry.c_str());
    list.push_back(nullptr);
    return list;
  }();
  return pointers.data();
}

// Every standard stream is written through its handle, byte for byte; the
// console shows those bytes as UTF-8 during the run.
void open_closed_standard_descriptors() {
  const UINT before = ::GetConsoleOutputCP();
  if (before != 0 && before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    code_page_before = before;
    std::atexit(restore_code_page);
  }
}

// A failed write fails as any other on Windows: there is nothing to ignore.
void ignore_signals_of_failed_writes() {}

// The C runtime of Windows keeps no threshold that grows.
void map_big_allocations() {}

std::thread start_thread_without_signals(std::function<void()> work) {
  return std::thread(std::move(work));
}

unsigned report_workers() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 1 ? processors - 1 : 0;
}

std::tm local_time(std::time_t moment) {
  std::tm local{};
  ::localtime_s(&local, &moment);
  return local;
}

long utc_offset_at(std::time_t moment) {
  std::tm local = local_time(moment);
  return static_cast<long>(::_mkgmtime(&local) - moment);
}

}  // namespace dalven::host
