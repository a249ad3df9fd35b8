/*
 * Wraps the inputs and outputs of another file system so that a chosen operation throws instead of
 * reaching it. Opens, reads, writes and closes first go through count(), which holds the shared
 * tally and throws when the chosen number comes up; only then is the inner object called. The
 * wrappers refer back to the file system that made them, so it must outlive them.
 */
#include "support/faulty_file_system.h"

#include <cstring>
#include <utility>

#include "text/failure.h"

namespace dalven::text {

namespace {

class FaultyInput : public InputSource {
 public:
  FaultyInput(FaultyFileSystem& owner, std::string name,
              std::unique_ptr<InputSource> inner)
      : owner_(owner), name_(std::move(name)), inner_(std::move(inner)) {}

  std::size_t read(char* buffer, std::size_t capacity) override {
    owner_.count(FaultyFileSystem::kRead, name_);
    return inner_->read(buffer, capacity);
  }
  std::optional<FileIdentity> identity() const override {
    return inner_->identity();
  }
  std::optional<std::uint64_t> size() const override { return inner_->size(); }
  std::size_t read_at(std::uint64_t offset, char* buffer,
                      std::size_t capacity) override {
    owner_.count(FaultyFileSystem::kRead, name_);
    return inner_->read_at(offset, buffer, capacity);
  }

 private:
  FaultyFileSystem& owner_;
  std::string name_;
  std::unique_ptr<InputSource> inner_;
};

class FaultyOutput : public OutputSink {
 public:
  FaultyOutput(FaultyFileSystem& owner, std::string name,
               std::unique_ptr<OutputSink> inner)
      : owner_(owner), name_(std::move(name)), inner_(std::move(inner)) {}

  // A failed write writes nothing.
  void write(const char* data, std::size_t size) override {
    owner_.count(FaultyFileSystem::kWrite, name_);
    inner_->write(data, size);
    // Recorded only after the inner write returns, so a write that throws adds nothing to the
    // record.
    owner_.written_to(name_).append(data, size);
  }

  std::size_t block_size() const override {
    return inner_ ? inner_->block_size() : kOutputBlockSize;
  }

  // A failed close still releases the file, as close(2) does.
  void close() override {
    // Taken out of the member before counting, so that a throw from count() still destroys the
    // inner sink. From here on inner_ is null, which block_size() and identity() allow for.
    std::unique_ptr<OutputSink> inner = std::move(inner_);
    owner_.count(FaultyFileSystem::kClose, name_);
    if (inner) inner->close();
  }
  std::optional<FileIdentity> identity() const override {
    return inner_ ? inner_->identity() : std::nullopt;
  }

 private:
  FaultyFileSystem& owner_;
  std::string name_;
  std::unique_ptr<OutputSink> inner_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(FileSystem& inner, std::size_t fail_at,
                                   int error, unsigned counted,
                                   std::optional<std::string> only_name)
    : inner_(inner),
      fail_at_(fail_at),
      error_(error),
      counted_(counted),
      only_name_(std::move(only_name)) {}

void FaultyFileSystem::count(Operation operation, const std::string& name) {
  if ((counted_ & operation) == 0) return;
  if (only_name_ && *only_name_ != name) return;
  std::lock_guard lock(mutex_);
  // The tally goes on after the failure, so just one operation fails: with fail_at_ 3, the third
  // throws and the fourth passes. It is 1 at the first check, so a fail_at_ of 0 matches none.
  if (++operations_ != fail_at_) return;
  fault_ = Fault{operation, name, operations_};
  throw Failure(name, std::strerror(error_));
}

std::unique_ptr<InputSource> FaultyFileSystem::open_input(
    const std::string& name) {
  count(kOpen, name);
  return std::make_unique<FaultyInput>(*this, name, inner_.open_input(name));
}

std::unique_ptr<OutputSink> FaultyFileSystem::open_output(
    const std::string& name) {
  count(kOpen, name);
  auto sink =
      std::make_unique<FaultyOutput>(*this, name, inner_.open_output(name));
  // Reached only once the open has succeeded, so a failed open keeps the earlier record; a file
  // opened but never written gets an empty entry.
  written_[name].clear();
  return sink;
}

// Not counted, and the record in written_ stays.
void FaultyFileSystem::remove(const std::string& name) { inner_.remove(name); }

}  // namespace dalven::text
