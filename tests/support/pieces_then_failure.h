// An input that hands out its pieces one per read (as much of one as fits)
// and then fails: what a file that breaks partway through gives a reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "text/failure.h"
#include "text/file_system.h"

namespace dalven::testing {

class PiecesThenFailure : public text::InputSource {
 public:
  explicit PiecesThenFailure(std::vector<std::string> pieces)
      : pieces_(std::move(pieces)) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    if (next_ == pieces_.size()) throw Failure("LOG.OBT", "Input/output error");
    std::string& piece = pieces_[next_];
    const std::size_t n = std::min(capacity, piece.size());
    std::memcpy(buffer, piece.data(), n);
    piece.erase(0, n);
    if (piece.empty()) ++next_;
    return n;
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

}  // namespace dalven::testing
