#include "report/csv_writer.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/byte_scan.h"

namespace dalven::report {

namespace {

// Copies `bytes` to `to` with each quotation mark doubled, and gives the end
// of the copy; `to` has room for twice as many bytes. Sixteen bytes at a
// time are copied whole up to the first quotation mark among them.
char* copy_doubling_quotes(char* to, std::string_view bytes) {
  const char* from = bytes.data();
  const char* const end = from + bytes.size();
#if defined(__SSE2__)
  if (bytes.size() >= 16) {
    const __m128i quote = _mm_set1_epi8('"');
    const auto quotes_in = [&](const char* at) {
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), quote)));
    };
    while (end - from >= 16) {
      // The window is stored whole: while 16 bytes are left to copy, the
      // copy so far and the window stay within its room.
      const __m128i window =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), window);
      const auto quotes = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(window, quote)));
      if (quotes == 0) {
        from += 16;
        to += 16;
        continue;
      }
      const auto through =
          static_cast<std::size_t>(std::countr_zero(quotes)) + 1;
      from += through;
      to += through;
      *to++ = '"';
    }
    // The last bytes, fewer than 16, are the end of the last 16: copied as
    // they are when none of them is a quotation mark.
    // (`left` is below 16; the mask tells the compiler so.)
    const auto left = static_cast<std::size_t>(end - from) & 15;
    if ((quotes_in(end - 16) >> (16 - left)) == 0) {
      text::copy_bytes(to, from, left);
      return to + left;
    }
  }
#endif
  for (; from < end; ++from) {
    *to++ = *from;
    if (*from == '"') *to++ = '"';
  }
  return to;
}

// The bytes of the first cell of `output`, comma-separated text in which
// that cell is ended by a comma or a line end; `end` is told where that
// separator stands.
std::string first_cell(std::string_view output, std::size_t& end) {
  if (output.empty() || output[0] != '"') {
    end = output.find_first_of(",\r");
    return std::string(output.substr(0, end));
  }
  std::string bytes;
  std::size_t from = 1;
  for (;;) {
    const std::size_t quote = output.find('"', from);
    bytes.append(output.substr(from, quote - from));
    if (quote + 1 < output.size() && output[quote + 1] == '"') {
      bytes.push_back('"');
      from = quote + 2;
    } else {
      end = quote + 1;
      return bytes;
    }
  }
}

}  // namespace

void CsvWriter::add(std::string_view piece) {
  keep_pieces();
  if (cell_ == Cell::kQuoted) {
    write_doubling_quotes(piece);
    return;
  }
  if (holding_ == Holding::kUntilQuoted &&
      piece.size() > kMostWaitingBytes - held_.size()) {
    // Too long to wait: quoted from here on, whatever it holds.
    open_quoted();
    write_doubling_quotes(piece);
    return;
  }
  held_.append(piece);
  if (text::holds_separator_or_quote(piece)) cell_ = Cell::kNeedsQuotes;
  if (cell_ == Cell::kNeedsQuotes && holding_ == Holding::kUntilQuoted) {
    open_quoted();
  }
}

inline void CsvWriter::write_quoted_cell(std::string_view before,
                                         std::string_view label,
                                         std::string_view value) {
  // Most often all of it goes in one piece of room, with room for every
  // byte doubled.
  const std::size_t size = before.size() + label.size() + value.size() + 3;
  if (size <= out_->block_size() / 2) {
    if (char* to = out_->room_for(2 * size)) {
      char* at = to;
      *at++ = kQuote;
      at = copy_doubling_quotes(at, before);
      text::copy_bytes(at, label.data(), label.size());
      at = copy_doubling_quotes(at + label.size(), value);
      *at++ = kQuote;
      *at++ = kComma;
      out_->commit(static_cast<std::size_t>(at - to));
      return;
    }
  }
  out_->put(kQuote);
  write_doubling_quotes(before);
  out_->write(label);
  write_doubling_quotes(value);
  out_->put(kQuote);
  out_->put(kComma);
}

void CsvWriter::end_cell_slowly(std::string_view label,
                                std::string_view value) {
  // Nothing waits: the value is tested before it is copied, a test that
  // stops at the first window that needs quotes (many cells come here
  // because they do, and are long).
  if (nothing_waits()) {
    if (text::holds_separator_or_quote(value)) {
      write_quoted_cell({}, label, value);
      return;
    }
    const std::size_t size = label.size() + value.size() + 1;
    if (char* to = out_->room_for(size)) {
      text::copy_bytes(to, label.data(), label.size());
      text::copy_bytes(to + label.size(), value.data(), value.size());
      to[size - 1] = kComma;
      out_->commit(size);
      return;
    }
  }
  // A plain cell whose first pieces wait: written with the last ones, when
  // they need no quotes either and there is room. A piece in place is
  // tested on the way.
  if (cell_ == Cell::kPlain || cell_ == Cell::kInPlace) {
    const bool in_place = cell_ == Cell::kInPlace;
    const std::string_view before = in_place ? in_place_ : held_;
    const std::size_t size = before.size() + label.size() + value.size() + 1;
    if (char* to = out_->room_for(size)) {
      bool quoting = in_place && text::copy_and_test_quoting(to, before.data(),
                                                             before.size());
      if (!in_place) text::copy_bytes(to, before.data(), before.size());
      to += before.size();
      text::copy_bytes(to, label.data(), label.size());
      to += label.size();
      quoting |= text::copy_and_test_quoting(to, value.data(), value.size());
      if (!quoting) {
        to[value.size()] = kComma;
        out_->commit(size);
      } else {
        write_quoted_cell(before, label, value);
      }
      held_.clear();
      in_place_ = {};
      cell_ = Cell::kPlain;
      return;
    }
  }
  add(label);
  add_last(value);
  end_cell();
}

void CsvWriter::end_cell_with_slowly(std::string_view value) {
  if (cell_ == Cell::kInPlace) {
    end_cell_after_piece(value);
  } else {
    end_cell_slowly({}, value);
  }
}

void CsvWriter::end_cell_after_piece(std::string_view value) {
  const std::string_view piece = in_place_;
  const std::size_t size = piece.size() + value.size() + 1;
  if (char* to = out_->room_for(size)) {
    // Both pieces are copied whatever the first holds.
    bool quoting = text::copy_and_test_quoting(to, piece.data(), piece.size());
    quoting |= text::copy_and_test_quoting(to + piece.size(), value.data(),
                                           value.size());
    if (!quoting) {
      to[size - 1] = kComma;
      out_->commit(size);
      in_place_ = {};
      cell_ = Cell::kPlain;
      return;
    }
  }
  end_cell_slowly({}, value);
}

void CsvWriter::keep_piece_in_place() {
  held_.assign(in_place_);
  cell_ = text::holds_separator_or_quote(in_place_) ? Cell::kNeedsQuotes
                                                    : Cell::kPlain;
  in_place_ = {};
}

void CsvWriter::add_last(std::string_view piece) {
  keep_pieces();
  // A long plain piece is written where it stands instead of waiting in a
  // copy: a long item is held once.
  if (cell_ == Cell::kPlain && !text::holds_separator_or_quote(piece)) {
    out_->write(held_);
    held_.clear();
    out_->write(piece);
    return;
  }
  add(piece);
}

void CsvWriter::write_open_cell() {
  // A piece in place is the whole cell: written where it stands when it is
  // plain.
  if (cell_ == Cell::kInPlace && !text::holds_separator_or_quote(in_place_)) {
    out_->write(in_place_);
    in_place_ = {};
    cell_ = Cell::kPlain;
    return;
  }
  keep_pieces();
  switch (cell_) {
    case Cell::kPlain:
    case Cell::kInPlace:  // none after keep_pieces()
      out_->write(held_);
      break;
    case Cell::kNeedsQuotes:
      out_->put(kQuote);
      write_doubling_quotes(held_);
      out_->put(kQuote);
      break;
    case Cell::kQuoted:
      out_->put(kQuote);
      break;
  }
  held_.clear();
  cell_ = Cell::kPlain;
}

bool CsvWriter::take_up(std::string_view output, std::size_t open_before,
                        std::string_view open_at_end, std::uint64_t line_ends) {
  keep_pieces();
  if (output.empty()) {
    // The cell open there is still open at the end: all its pieces are
    // pieces it goes on after, as here.
    add(open_at_end.substr(open_before));
    return true;
  }
  std::size_t end = 0;
  const std::string first = first_cell(output, end);
  const std::string_view rest = std::string_view(first).substr(open_before);
  if (cell_ == Cell::kPlain && rest.size() > kMostWaitingBytes - held_.size()) {
    return false;
  }
  add(rest);
  if (output[end] == kComma) {
    end_cell();
    ++end;
  } else {
    end_row();  // the first of its line ends
    --line_ends;
    end += text::kLineEnd.size();
  }
  out_->write_long(output.substr(end));
  line_ends_ += line_ends;
  add(open_at_end);
  return true;
}

void CsvWriter::open_quoted() {
  out_->put(kQuote);
  write_doubling_quotes(held_);
  held_.clear();
  cell_ = Cell::kQuoted;
}

void CsvWriter::write_doubling_quotes(std::string_view bytes) {
  // Most often there is room for the bytes with every one doubled.
  if (bytes.size() <= out_->block_size() / 2) {
    if (char* to = out_->room_for(2 * bytes.size())) {
      out_->commit(
          static_cast<std::size_t>(copy_doubling_quotes(to, bytes) - to));
      return;
    }
  }
  for (;;) {
    const std::size_t quote = bytes.find(kQuote);
    if (quote == std::string_view::npos) {
      out_->write(bytes);
      return;
    }
    out_->write(bytes.substr(0, quote + 1));
    out_->put(kQuote);
    bytes.remove_prefix(quote + 1);
  }
}

}  // namespace dalven::report
