#include "text/byte_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace dalven::text {
namespace {

// The text in memory of exactly its size, so that the sanitizers catch a
// read past either end.
class ExactCopy {
 public:
  explicit ExactCopy(const std::string& text)
      : bytes_(new char[text.size()]), size_(text.size()) {
    std::memcpy(bytes_.get(), text.data(), text.size());
  }
  const char* begin() const { return bytes_.get(); }
  const char* end() const { return bytes_.get() + size_; }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

std::size_t first_of(const std::string& text, std::string_view bytes) {
  std::size_t at = text.find_first_of(bytes);
  return at == std::string::npos ? text.size() : at;
}

// Each special byte at every position of texts of every length up to 40,
// among plain bytes and bytes that the bulk steps mark but that are not
// special (tabs and other control bytes, blanks, the bytes that the test
// for quoting takes for special at first).
TEST(ByteScan, SameAsBytewiseAtEveryPositionAndLength) {
  using namespace std::string_literals;
  const std::string specials = ",\r\n\0\""s;
  const std::string fillers[] = {"abcdefgh",
                                 "\t\x01\x0b\x0c a=:", "#$%*+-\x03\x05x"};
  for (const std::string& filler : fillers) {
    for (std::size_t size = 0; size <= 40; ++size) {
      std::string base;
      for (std::size_t i = 0; i < size; ++i) base += filler[i % filler.size()];
      for (std::size_t at = 0; at <= size; ++at) {
        for (char special : specials) {
          std::string text = base;
          if (at < size) text[at] = special;
          SCOPED_TRACE("size " + std::to_string(size) + ", byte " +
                       std::to_string(int(special)) + " at " +
                       std::to_string(at));
          ExactCopy copy(text);
          EXPECT_EQ(find_item_stop(copy.begin(), copy.end()) - copy.begin(),
                    static_cast<long>(first_of(text, ",\r\n\0"s)));
          EXPECT_EQ(find_line_stop(copy.begin(), copy.end()) - copy.begin(),
                    static_cast<long>(first_of(text, "\r\n\0"s)));
          const bool quoting = first_of(text, ",\"\r\n") != text.size();
          EXPECT_EQ(holds_separator_or_quote(copy.view()), quoting);
          std::unique_ptr<char[]> to(new char[size]);
          EXPECT_EQ(copy_and_test_quoting(to.get(), copy.begin(), size),
                    quoting);
          EXPECT_EQ(std::string_view(to.get(), size), text);
        }
      }
    }
  }
}

// Every size up to 40 (the word moves cover up to 32), into a buffer with
// bytes around it that must stay as they were.
TEST(ByteScan, CopiesEverySize) {
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string from;
    for (std::size_t i = 0; i < size; ++i)
      from += static_cast<char>('a' + i % 26);
    ExactCopy source(from);
    std::string to(size + 2, '#');
    copy_bytes(to.data() + 1, source.begin(), size);
    EXPECT_EQ(to, "#" + from + "#") << "size " << size;
  }
}

}  // namespace
}  // namespace dalven::text
