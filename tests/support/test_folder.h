// A fresh temporary folder for the host tests, removed with its contents
// when the object goes.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

namespace dalven::host::testing {

class TestFolder {
 public:
  TestFolder() {
#ifdef _WIN32
    // Windows has no mkdtemp: a name of the clock's ticks, made if free.
    const auto base = std::filesystem::temp_directory_path();
    for (auto tick =
             std::chrono::steady_clock::now().time_since_epoch().count();
         path_.empty(); ++tick) {
      const auto candidate = base / ("dalven-host-" + std::to_string(tick));
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate.string();
      }
    }
#else
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dalven-host-XXXXXX")
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
#endif
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  std::string path_of(const std::string& name) const {
    return path_ + '/' + name;
  }

  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path_of(name), std::ios::binary) << content;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_of(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void make_folder(const std::string& name) const {
    std::filesystem::create_directory(path_of(name));
  }
  void link(const std::string& name, const std::string& target) const {
    std::filesystem::create_symlink(target, path_of(name));
  }
  // Sets the modification time of `name` to the local time given.
#ifndef _WIN32
  void touch(const std::string& name, std::tm local) const {
    local.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&local), 0},
                               {std::mktime(&local), 0}};
    ::utimensat(AT_FDCWD, path_of(name).c_str(), times, 0);
  }
#endif
  // The real names of the entries, in byte order.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

 private:
  std::string path_;
};

}  // namespace dalven::host::testing
