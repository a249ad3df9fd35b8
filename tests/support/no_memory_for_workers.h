// A file system over another whose files run out of memory when a thread
// other than the one that made it reads them: every read of a worker
// thread fails that way, as it may when memory is short.
#pragma once

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "text/file_system.h"

namespace dalven::text {

class NoMemoryForWorkers : public FileSystem {
 public:
  explicit NoMemoryForWorkers(FileSystem& files) : files_(files) {}
  std::unique_ptr<InputSource> open_input(const std::string& name) override {
    return std::make_unique<Source>(files_.open_input(name), main_);
  }
  std::unique_ptr<OutputSink> open_output(const std::string& name) override {
    return files_.open_output(name);
  }
  void remove(const std::string& name) override { files_.remove(name); }

 private:
  class Source : public InputSource {
   public:
    Source(std::unique_ptr<InputSource> source, std::thread::id main)
        : source_(std::move(source)), main_(main) {}
    std::size_t read(char* buffer, std::size_t capacity) override {
      check_thread();
      return source_->read(buffer, capacity);
    }
    std::optional<FileIdentity> identity() const override {
      return source_->identity();
    }
    std::optional<std::uint64_t> size() const override {
      return source_->size();
    }
    std::size_t read_at(std::uint64_t offset, char* buffer,
                        std::size_t capacity) override {
      check_thread();
      return source_->read_at(offset, buffer, capacity);
    }

   private:
    void check_thread() const {
      if (std::this_thread::get_id() != main_) throw std::bad_alloc();
    }
    std::unique_ptr<InputSource> source_;
    std::thread::id main_;
  };

  FileSystem& files_;
  std::thread::id main_ = std::this_thread::get_id();
};

}  // namespace dalven::text
