#include "driver/console.h"

#include "text/text.h"

namespace dalven::driver {

namespace {
using text::kLineEnd;
}

Console::Console(ConsoleOutput& output, bool is_terminal,
                 std::string clear_sequence)
    : output_(output),
      is_terminal_(is_terminal),
      clear_sequence_(std::move(clear_sequence)) {}

// Redirected output has no screen to clear, nor has a terminal without the
// control, so the column stays as it is.
void Console::clear_screen() {
  if (is_terminal_ && !clear_sequence_.empty()) {
    pending_ += clear_sequence_;
    column_ = 0;
  }
  flush();
}

void Console::line(std::string_view text) {
  put(text);
  line_end();
}

void Console::pair(std::string_view first, std::string_view second) {
  put_pair(first, second);
  flush();
}

void Console::gathered_pair(std::string_view first, std::string_view second) {
  put_pair(first, second);
  if (is_terminal_ || pending_.size() >= kMostGathered) flush();
}

// The pair and its line end, left pending.
void Console::put_pair(std::string_view first, std::string_view second) {
  put(first);
  zone_separator();
  put(second);
  pending_ += kLineEnd;
  column_ = 0;
}

void Console::text(std::string_view text) {
  put(text);
  flush();
}

void Console::line_end() {
  pending_ += kLineEnd;
  column_ = 0;
  flush();
}

void Console::line_ending_in_line_feed(std::string_view text) {
  put(text);
  pending_ += '\n';
  column_ = 0;
  flush();
}

void Console::fresh_line() {
  if (column_ != 0) line_end();
}

void Console::flush() {
  if (pending_.empty()) return;
  std::string bytes;
  bytes.swap(pending_);
  if (stopped_) return;
  try {
    output_.write(bytes);
  } catch (const ReaderGone&) {
    stopped_ = true;
  } catch (const Failure& failure) {
    stopped_ = true;
    output_failure_ = failure;
  }
}

// A text that does not fit in the rest of a line already begun starts a new
// line; a text longer than the screen is wide wraps at its right edge. A
// carriage return inside a text puts the column back to 0.
void Console::put(std::string_view text) {
  if (column_ != 0 && static_cast<int>(text.size()) > kWidth - column_) {
    line_end();
  }
  while (!text.empty()) {
    std::size_t room = static_cast<std::size_t>(kWidth - column_);
    std::size_t carriage_return = text.substr(0, room).find('\r');
    std::string_view piece = text.substr(
        0,
        carriage_return == std::string_view::npos ? room : carriage_return + 1);
    pending_ += piece;
    text.remove_prefix(piece.size());
    if (piece.back() == '\r') {
      column_ = 0;
      continue;
    }
    column_ += static_cast<int>(piece.size());
    if (column_ == kWidth) {
      pending_ += kLineEnd;
      column_ = 0;
    }
  }
}

// Blanks up to the next print zone (1 to 14 of them), or a line end when
// the zone after that would not fit on the line.
void Console::zone_separator() {
  int blanks = kZoneWidth - column_ % kZoneWidth;
  if (column_ + blanks + kZoneWidth > kWidth) {
    line_end();
  } else {
    pending_.append(static_cast<std::size_t>(blanks), ' ');
    column_ += blanks;
  }
}

}  // namespace dalven::driver
