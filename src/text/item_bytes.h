// The bytes of one item or line that the reader gathers from several
// blocks. They grow with realloc: where the C library maps big blocks (as
// glibc does above its mmap threshold), a big item grows in place or is
// remapped without a copy, so its bytes are held once, however long it is.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace dalven::text {

class ItemBytes {
 public:
  ItemBytes() = default;
  ItemBytes(ItemBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ItemBytes& operator=(ItemBytes&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ItemBytes(const ItemBytes&) = delete;
  ItemBytes& operator=(const ItemBytes&) = delete;
  ~ItemBytes() { std::free(data_); }

  void clear() { size_ = 0; }
  void append(const char* begin, const char* end) {
    const auto count = static_cast<std::size_t>(end - begin);
    if (count == 0) return;
    reserve_more(count);
    std::memcpy(data_ + size_, begin, count);
    size_ += count;
  }
  void push_back(char byte) {
    reserve_more(1);
    data_[size_++] = byte;
  }

  std::size_t size() const { return size_; }
  // True when `view` lies in these bytes.
  bool holds(std::string_view view) const {
    return data_ != nullptr && view.data() >= data_ &&
           view.data() + view.size() <= data_ + size_ && !view.empty();
  }
  // Never a null pointer, even when empty: a null view is no item's.
  operator std::string_view() const { return {data_ ? data_ : "", size_}; }

 private:
  static constexpr std::size_t kFirstCapacity = 256;

  void reserve_more(std::size_t count) {
    if (count <= capacity_ - size_) return;
    std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (capacity - size_ < count) capacity *= 2;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace dalven::text
