// Comma-separated text written a cell at a time from pieces. A cell is
// everything written between two separators of a row, a comma or a line
// end, whatever pieces and items built it. A cell that holds a comma, a
// quotation mark, CR or LF is written whole in quotation marks, with each
// inner quotation mark doubled, so every reader keeps it in one column; any
// other cell is written as it is.
//
// The writer holds the open cell until it knows which of the two it is:
// its bytes wait while none of them needs quoting, and the test is made as
// each piece is appended, in the same pass that copies it. Memory does not
// grow with a cell: one whose waiting bytes would pass kMostWaitingBytes is
// written in quotation marks from there on, whatever it holds, which every
// reader reads as the same cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/byte_scan.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::report {

// A text of the report's own, such as a label before a field, that holds
// nothing that needs quoting: checked when the program is compiled.
class PlainText {
 public:
  consteval PlainText(std::string_view text) : text_(text) {
    for (char c : text) {
      if (c == ',' || c == '"' || c == '\r' || c == '\n') {
        throw "a plain text holds a byte that needs quoting";
      }
    }
  }
  std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// A label given as a template argument, checked as a PlainText: its bytes
// are copied by moves of a size known when the program is compiled.
template <std::size_t N>
struct FixedLabel {
  char bytes[N];
  consteval FixedLabel(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = text[i];
    (void)PlainText(std::string_view(text, N - 1));
  }
  // The same for a text of N - 1 bytes defined elsewhere as a view.
  consteval explicit FixedLabel(std::string_view text) {
    if (text.size() != N - 1) throw "a label of another size";
    for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = text[i];
    bytes[N - 1] = '\0';
    (void)PlainText(text);
  }
  static constexpr std::size_t size() { return N - 1; }
  constexpr std::string_view view() const { return {bytes, N - 1}; }
};

// A value tested for quoting once where it is made, for a value that many
// cells hold, such as the server of a log's rows: its bytes are copied
// without a second test.
struct TestedValue {
  explicit TestedValue(std::string_view value)
      : bytes(value), needs_quotes(text::holds_separator_or_quote(value)) {}
  std::string_view bytes;
  bool needs_quotes;
};

// An empty value, for a cell that holds its label alone.
struct NoValue {};

class CsvWriter {
 public:
  // How long the bytes of the open cell wait.
  enum class Holding : std::uint8_t {
    // Until the cell ends or one of them needs quoting: once one does, the
    // opening quotation mark and the bytes so far are written, and the rest
    // follows as it comes. The report's own writer.
    kUntilQuoted,
    // Until the cell ends, so that the output holds ended cells only: for a
    // writer whose first cell goes on a cell it does not know (take_up()).
    kWholeCell,
  };

  // The most bytes of an open cell that wait, for the report's own writer.
  static constexpr std::size_t kMostWaitingBytes = 1 << 20;

  explicit CsvWriter(text::OutputFile& out,
                     Holding holding = Holding::kUntilQuoted)
      : out_(&out), holding_(holding) {}

  // Appends `piece` to the open cell.
  void add(std::string_view piece);
  // The same without a copy when nothing waits before it: its bytes must
  // stay where they are until the cell ends or keep_pieces() is called.
  void add_in_place(std::string_view piece) {
    if (cell_ == Cell::kPlain && held_.empty()) {
      in_place_ = piece;
      cell_ = Cell::kInPlace;
      return;
    }
    add(piece);
  }
  // Copies the piece added in place, whose bytes are about to go; writes
  // nothing, so that it may be called while a failure is thrown.
  void keep_pieces() {
    if (cell_ == Cell::kInPlace) keep_piece_in_place();
  }
  // Appends `value` to the open cell and ends it with a comma. The report's
  // quick steps inline it for most cells; its other ways are one call out
  // of line, so that those steps stay small.
  void end_cell_with(std::string_view value) {
    // Most cells: nothing waits before them, and there is room in the
    // output's block. The bytes are copied there and tested on the way;
    // only a cell found to need quotes is written again, the slow way.
    if (nothing_waits()) {
      const std::size_t size = value.size() + 1;
      if (char* to = out_->room_for(size)) {
        if (!text::copy_and_test_quoting(to, value.data(), value.size())) {
          to[size - 1] = kComma;
          out_->commit(size);
          return;
        }
      }
    }
    end_cell_with_slowly(value);
  }
  // end_cell_with() for each of `values` in turn (views, TestedValues or
  // NoValues), after the label of its place in `kLabels`; most often all of
  // them are copied in one piece of room, tested on the way. Always inline:
  // the values then stay in registers.
  template <FixedLabel... kLabels, class... Values>
  [[gnu::always_inline]] void end_cells_with(const Values&... values) {
    static_assert(sizeof...(kLabels) == sizeof...(Values));
    if (nothing_waits()) {
      const std::size_t size =
          ((kLabels.size() + bytes_of(values).size()) + ...) +
          sizeof...(kLabels);
      if (char* to = out_->room_for(size)) {
        bool quoting = false;
        const auto copy = [&](const auto& label, const auto& value) {
          std::memcpy(to, label.bytes, label.size());
          to += label.size();
          quoting |= copy_value(to, value);
          to += bytes_of(value).size();
          *to++ = kComma;
        };
        (copy(kLabels, values), ...);
        if (!quoting) {
          out_->commit(size);
          return;
        }
      }
    }
    (end_cell_slowly(kLabels.view(), bytes_of(values)), ...);
  }
  // Ends the open cell with a comma.
  void end_cell() {
    if (!nothing_waits()) write_open_cell();
    out_->put(kComma);
  }
  // Ends the open cell and its row with a line end.
  void end_row() {
    // Most rows: the open cell is empty, or a piece in place that needs no
    // quotes, written with the line end in one piece of room.
    const std::string_view last = in_place_;
    if (cell_ == Cell::kInPlace || nothing_waits()) {
      const std::size_t size = last.size() + text::kLineEnd.size();
      if (char* to = out_->room_for(size)) {
        if (!text::copy_and_test_quoting(to, last.data(), last.size())) {
          text::copy_bytes(to + last.size(), text::kLineEnd.data(),
                           text::kLineEnd.size());
          out_->commit(size);
          in_place_ = {};
          cell_ = Cell::kPlain;
          ++line_ends_;
          return;
        }
      }
    }
    write_open_cell();
    out_->write(text::kLineEnd);
    ++line_ends_;
  }
  // The line ends this writer has written: one per row it ended, and those
  // of the output it took up. A line break inside a quoted cell is none.
  std::uint64_t line_ends() const { return line_ends_; }
  // Writes the open cell as it stands, quoted when what it holds needs it,
  // and begins an empty one: at the end of the report, and when it stops,
  // so that nothing read is lost.
  void write_open_cell();

  // The bytes of the open cell that wait, as they are: the whole open cell
  // for a writer that holds whole cells. None of them may be in place.
  std::string_view open_cell() const { return held_; }

  // Takes up what a writer holding whole cells wrote from a place where its
  // open cell held `open_before` bytes: `output` is what it wrote from
  // there, with `line_ends` line ends (its line_ends() gone up by that
  // much), and `open_at_end` its open cell at its end. The cell that was
  // open there goes on this writer's open cell. False, with nothing
  // written, when the bytes could differ from those of one writer: when
  // that cell, plain so far, ends past kMostWaitingBytes (whether its bytes
  // waited that long depends on the pieces that built it).
  [[nodiscard]] bool take_up(std::string_view output, std::size_t open_before,
                             std::string_view open_at_end,
                             std::uint64_t line_ends);

 private:
  static constexpr char kComma = ',';
  static constexpr char kQuote = '"';

  enum class Cell : std::uint8_t {
    kPlain,        // nothing in it needs quoting; its bytes wait in held_
    kNeedsQuotes,  // something does, and its bytes still wait in held_
    kQuoted,       // its quotation mark and bytes so far are written
    kInPlace,      // it is in_place_, not yet tested; nothing is in held_
  };

  // The open cell is plain and empty.
  bool nothing_waits() const { return cell_ == Cell::kPlain && held_.empty(); }
  // The bytes of a value given to end_cells_with().
  static std::string_view bytes_of(std::string_view value) { return value; }
  static std::string_view bytes_of(const TestedValue& value) {
    return value.bytes;
  }
  static std::string_view bytes_of(NoValue) { return {}; }
  // Copies the bytes of `value` to `to`; true when they need quotes.
  static bool copy_value(char* to, std::string_view value) {
    return text::copy_and_test_quoting(to, value.data(), value.size());
  }
  static bool copy_value(char* to, const TestedValue& value) {
    text::copy_bytes(to, value.bytes.data(), value.bytes.size());
    return value.needs_quotes;
  }
  static bool copy_value(char*, NoValue) { return false; }
  void keep_piece_in_place();
  // end_cell_with() without a label after a piece in place, such as a
  // backlink's type after the server before it: both tested as they are
  // copied in one piece of room, the general way when that cannot be.
  void end_cell_after_piece(std::string_view value);
  void end_cell_slowly(std::string_view label, std::string_view value);
  // end_cell_with() the other ways: after a piece in place, or slowly.
  void end_cell_with_slowly(std::string_view value);
  // Writes the cell of `before`, `label` and `value`, which needs quotes,
  // quoted and ended with a comma; the label is plain. Nothing of the cell
  // waits.
  void write_quoted_cell(std::string_view before, std::string_view label,
                         std::string_view value);
  // Appends `piece`, after which the cell ends: a plain cell need not wait.
  void add_last(std::string_view piece);
  void open_quoted();
  // Writes `bytes` with each quotation mark doubled.
  void write_doubling_quotes(std::string_view bytes);

  text::OutputFile* out_;
  Holding holding_;
  Cell cell_ = Cell::kPlain;
  std::string held_;
  // The piece added in place (add_in_place()), the whole open cell.
  std::string_view in_place_;
  std::uint64_t line_ends_ = 0;
};

}  // namespace dalven::report
