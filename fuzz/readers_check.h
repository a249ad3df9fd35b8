// The check behind the fuzz target for the line and item readers, also
// replayed over the stored inputs by the test suite.
//
// The input chooses how many bytes the source hands out per read (so block
// edges fall anywhere), whether the reader watches the report's marker
// pairs (its fast way through the blocks) and a pattern of line reads, item
// reads and bulk passes over items; the rest is the file. A plain model of
// the reading rules, written for clarity and working on the whole file at
// once, says what every read must give; the reader must agree with it read
// by read: the text, the line on which it began, the end-of-file test and
// the failure past the end. A bulk pass may pass over any number of items
// that hold no watched pair: the read after it must be what the model
// gives after one such number of items.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "report/markers.h"
#include "support/memory_file_system.h"
#include "text/block_index.h"
#include "text/failure.h"
#include "text/reader.h"

namespace dalven::fuzz {

// A broken expectation: the fuzz target lets it escape (the run aborts and
// the input is kept); the replay test reports it.
struct Broken : std::logic_error {
  using std::logic_error::logic_error;
};

inline void expect(bool condition, const std::string& what) {
  if (!condition) throw Broken(what);
}

inline std::string shown(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

// The UTF-8 bytes of the character `code`.
inline std::string utf8_of(std::uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The bytes of a file as text: without a UTF-8 byte-order mark at its
// start; after a UTF-16 one (FF FE little-endian, FE FF big-endian), its
// code units in UTF-8, an unpaired surrogate and a lone last byte each as
// U+FFFD; any other file as it is.
inline std::string decoded(std::string_view file) {
  if (file.starts_with("\xEF\xBB\xBF")) return std::string(file.substr(3));
  const bool little = file.starts_with("\xFF\xFE");
  if (!little && !file.starts_with("\xFE\xFF")) return std::string(file);
  std::vector<std::uint32_t> units;
  for (std::size_t i = 2; i + 1 < file.size(); i += 2) {
    const auto first = static_cast<unsigned char>(file[i]);
    const auto second = static_cast<unsigned char>(file[i + 1]);
    units.push_back(little ? (second << 8 | first) : (first << 8 | second));
  }
  const auto high = [](std::uint32_t u) { return u >= 0xD800 && u < 0xDC00; };
  const auto low = [](std::uint32_t u) { return u >= 0xDC00 && u < 0xE000; };
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    if (high(unit) && i + 1 < units.size() && low(units[i + 1])) {
      text +=
          utf8_of(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (high(unit) || low(unit)) {
      text += utf8_of(0xFFFD);
    } else {
      text += utf8_of(unit);
    }
  }
  if (file.size() % 2 == 1) text += utf8_of(0xFFFD);
  return text;
}

// The data of a file as the readers take it: its text (decoded() above) up
// to the first byte 26, and, when the first line end among them is a lone
// LF, with each line end (LF, CR LF or a lone CR) as CR LF.
inline std::string data_as_read(std::string_view file) {
  const std::string text = decoded(file);
  const std::string_view data =
      std::string_view(text).substr(0, text.find('\x1a'));
  const std::size_t first_end = data.find_first_of("\r\n");
  if (first_end == std::string_view::npos || data[first_end] == '\r') {
    return std::string(data);
  }
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// The reading rules, byte by byte over the whole data.
class ReaderModel {
 public:
  explicit ReaderModel(std::string_view file) : data_(data_as_read(file)) {}

  bool at_end() const { return pos_ == data_.size(); }
  bool only_blanks_left() const {
    return data_.find_first_not_of(' ', pos_) == std::string_view::npos;
  }
  // 1 + the carriage returns before the start of the last read.
  std::uint64_t last_line() const { return last_line_; }

  // Nothing when the read fails past the end of the data.
  std::optional<std::string> read_line() {
    if (at_end()) return std::nullopt;
    begin(pos_);
    const std::size_t start = pos_;
    std::string line;
    while (pos_ < data_.size()) {
      const char c = data_[pos_++];
      if (c == '\r') {
        if (!follows_line_feed_since(start)) {
          take_line_feed();
          return line;
        }
        line += c;
      } else if (c != '\0') {
        line += c;
      }
    }
    return line;
  }

  std::optional<std::string> read_item() {
    while (pos_ < data_.size() && data_[pos_] == ' ') ++pos_;
    if (at_end()) return std::nullopt;
    begin(pos_);
    if (data_[pos_] == '"') return quoted_item();
    return plain_item();
  }

 private:
  void begin(std::size_t at) {
    const auto from = data_.begin() + static_cast<long>(counted_);
    const auto to = data_.begin() + static_cast<long>(at);
    returns_before_ += static_cast<std::uint64_t>(std::count(from, to, '\r'));
    counted_ = at;
    last_line_ = 1 + returns_before_;
  }
  // The byte before the one just taken is a line feed of this read.
  bool follows_line_feed_since(std::size_t start) const {
    return pos_ >= 2 && pos_ - 2 >= start && data_[pos_ - 2] == '\n';
  }
  void take_line_feed() {
    if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
  }

  std::string quoted_item() {
    ++pos_;
    const std::size_t close = data_.find('"', pos_);
    if (close == std::string_view::npos) {
      std::string item(data_.substr(pos_));
      pos_ = data_.size();
      return item;
    }
    std::string item(data_.substr(pos_, close - pos_));
    pos_ = close + 1;
    while (pos_ < data_.size() && data_[pos_] == ' ') ++pos_;
    if (pos_ < data_.size() && data_[pos_] == ',') {
      ++pos_;
    } else if (pos_ < data_.size() && data_[pos_] == '\r') {
      ++pos_;
      take_line_feed();
    }
    return item;
  }

  std::string plain_item() {
    const std::size_t start = pos_;
    std::string raw;
    while (pos_ < data_.size()) {
      const char c = data_[pos_++];
      if (c == ',') break;
      if (c == '\r') {
        if (!follows_line_feed_since(start)) {
          take_line_feed();
          break;
        }
        continue;  // dropped, the item goes on
      }
      if (c != '\n' && c != '\0') raw += c;
    }
    const std::size_t first = raw.find_first_not_of(" \t\n");
    if (first == std::string::npos) return {};
    return raw.substr(first, raw.find_last_not_of(' ') + 1 - first);
  }

  std::string data_;
  std::size_t pos_ = 0;
  std::uint64_t last_line_ = 1;
  std::size_t counted_ = 0;  // carriage returns before here are counted
  std::uint64_t returns_before_ = 0;
};

// How the input is taken apart: a byte for the read size and the watching
// of pairs, two for the pattern of reads, the rest the file.
struct ReaderInput {
  std::size_t read_size;
  bool watch_pairs;
  // Bit i % 16 set: read i is a line read; else bit (i + 7) % 16 set, when
  // pairs are watched: a bulk pass comes before item read i.
  std::uint16_t pattern;
  std::string_view file;

  bool line_read(std::size_t i) const { return (pattern >> (i % 16)) & 1; }
  bool bulk_pass(std::size_t i) const {
    return watch_pairs && ((pattern >> ((i + 7) % 16)) & 1);
  }
};

inline ReaderInput reader_input_of(std::string_view input) {
  ReaderInput taken{1 << 16, false, 0, {}};
  if (input.empty()) return taken;
  const auto size_byte = static_cast<unsigned char>(input[0]);
  taken.read_size = size_byte >= 128 ? (1u << 16) : 1u + size_byte % 32;
  taken.watch_pairs = (size_byte & 0x40) != 0;
  input.remove_prefix(1);
  for (int i = 0; i < 2 && !input.empty(); ++i) {
    taken.pattern = static_cast<std::uint16_t>(
        (taken.pattern << 8) | static_cast<unsigned char>(input[0]));
    input.remove_prefix(1);
  }
  taken.file = input;
  return taken;
}

// Expects the reader to fail past the end of the data, with its cause.
template <typename Read>
void expect_past_end(Read read, const std::string& what) {
  try {
    read();
  } catch (const Failure& failure) {
    expect(failure.cause() == text::kPastEndOfFile,
           what + ": wrong failure " + failure.what());
    return;
  }
  throw Broken(what + ": read past the end of the data did not fail");
}

inline bool holds_pair(std::string_view item, const text::BytePairs& pairs) {
  for (std::size_t i = 0; i + 1 < item.size(); ++i) {
    if (pairs.starts(static_cast<unsigned char>(item[i]),
                     static_cast<unsigned char>(item[i + 1]))) {
      return true;
    }
  }
  return false;
}

// What an item read gives: the item and its line, or nothing past the end.
struct ItemRead {
  std::optional<std::string> item;
  std::uint64_t line = 0;
  bool operator==(const ItemRead&) const = default;
};

inline ItemRead read_item_of(text::TextReader& reader) {
  try {
    ItemRead read{std::string(reader.read_item()), 0};
    read.line = reader.last_line();
    return read;
  } catch (const Failure& failure) {
    expect(failure.cause() == text::kPastEndOfFile,
           std::string("wrong failure ") + failure.what());
    return {};
  }
}

// A bulk pass as the report makes it: items are read, and those in which
// the reader knows that no watched pair starts are passed over, up to the
// first other item or the end of the data.
inline ItemRead read_item_after_bulk_pass(text::TextReader& reader) {
  for (;;) {
    try {
      std::string_view item = reader.read_item();
      const std::optional<std::uint64_t> starts = reader.pair_starts(item);
      if (!starts || *starts != 0) {
        return {std::string(item), reader.last_line()};
      }
      if (reader.at_end()) return {};
    } catch (const Failure& failure) {
      expect(failure.cause() == text::kPastEndOfFile,
             std::string("wrong failure ") + failure.what());
      return {};
    }
  }
}

inline ItemRead read_item_of(ReaderModel& model) {
  ItemRead read{model.read_item(), 0};
  if (read.item) read.line = model.last_line();
  return read;
}

// After a bulk pass, the model states the reader may have reached are
// those after 0, 1, 2 ... items without a watched pair. Moves `model` to the
// one whose next item read gives `got`; false when more than one does, as
// the pass cannot then be told apart.
inline bool follow_bulk_pass(ReaderModel& model, const ItemRead& got,
                             const text::BytePairs& pairs,
                             const std::string& step) {
  std::optional<ReaderModel> found;
  ReaderModel state = model;
  for (;;) {
    ReaderModel after = state;
    const ItemRead wanted = read_item_of(after);
    if (wanted == got) {
      if (found) return false;
      found = after;
    }
    if (!wanted.item || holds_pair(*wanted.item, pairs)) break;
    state = after;
  }
  expect(found.has_value(), step + ": after a bulk pass the reader gave " +
                                (got.item ? shown(*got.item) : "no item") +
                                ", which no item ahead is");
  model = *found;
  return true;
}

inline void check_readers(std::string_view input) {
  const ReaderInput taken = reader_input_of(input);
  text::MemoryFileSystem files(taken.read_size);
  files.files()["LOG.OBT"] = std::string(taken.file);
  text::TextReader reader(files.open_input("LOG.OBT"), "LOG.obt");
  const text::BytePairs& pairs = report::marker_key_pairs();
  if (taken.watch_pairs) reader.watch_pairs(pairs);
  ReaderModel model(taken.file);

  // Every read that does not fail takes at least one byte.
  const std::size_t most_reads = taken.file.size() + 1;
  std::uint64_t previous_line = 1;
  for (std::size_t i = 0;; ++i) {
    const std::string step = "read " + std::to_string(i + 1);
    expect(i <= most_reads, step + ": the reads do not come to an end");
    expect(reader.at_end() == model.at_end(), step + ": end-of-file test");
    const bool line_read = taken.line_read(i);
    if (!line_read && taken.bulk_pass(i)) {
      const ItemRead got = read_item_after_bulk_pass(reader);
      if (!follow_bulk_pass(model, got, pairs, step) || !got.item) return;
      previous_line = reader.last_line();
      continue;
    }
    std::optional<std::string> wanted =
        line_read ? model.read_line() : model.read_item();
    if (!wanted) {
      expect(line_read || reader.only_blanks_left(),
             step + ": only blanks should be left");
      if (line_read) {
        expect_past_end([&] { reader.read_line(); }, step);
      } else {
        expect_past_end([&] { reader.read_item(); }, step);
      }
      return;
    }
    const std::string got(line_read ? reader.read_line() : reader.read_item());
    expect(got == *wanted, step + (line_read ? " (line)" : " (item)") +
                               ": got " + shown(got) + ", wanted " +
                               shown(*wanted));
    expect(reader.last_line() == model.last_line(),
           step + ": line " + std::to_string(reader.last_line()) + ", wanted " +
               std::to_string(model.last_line()));
    expect(reader.last_line() >= previous_line,
           step + ": the line number went back");
    previous_line = reader.last_line();
  }
}

}  // namespace dalven::fuzz
