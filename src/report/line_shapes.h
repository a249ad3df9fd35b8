// Whole lines as the logs write them most, matched in one piece against the
// block index so that the quick steps take all the steps of such a line at
// once. Each shape is written as text: its bytes, with "#" for one byte of
// an ID (any byte that is no item stop, no blank and starts no key pair)
// and "*" for a word (one or more bytes up to the next stop, no blank in
// them, the first no quotation mark or tab, holding no marker) and "~" for
// a text (the same, but with blanks in it, neither first nor last, and up
// to kMostTextWindows windows of the index long: a name; the last piece of
// a shape, and no type); the line ends with CR LF after the shape. A shape
// may span lines, with CR LF written between them (a marker's line and the
// line it announces). Everything the matcher needs is worked out from that
// text at compile time: the index bits of the fixed pieces, the items of
// the line, the markers each holds and the steps they make.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "report/extractor.h"
#include "report/markers.h"
#include "text/block_index.h"
#include "text/reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dalven::report {

// A place in a matched line: `offset` bytes after the start of piece
// `piece` (the piece after the last is the line end).
struct ShapePlace {
  std::uint8_t piece = 0;
  std::uint8_t offset = 0;
};

struct LineShape {
  static constexpr std::size_t kMostPieces = 8;
  static constexpr std::size_t kMostWords = 8;  // 8-byte words of a piece
  static constexpr std::size_t kMostItems = 8;
  static constexpr std::size_t kMostSteps = 4;

  // A stretch of fixed size with its bytes and index bits, or a word or
  // a text.
  struct Piece {
    bool word = false;
    bool text = false;  // a word that may hold blanks and run long
    std::size_t size = 0;
    // The bytes that must be as written, as 8-byte words and masks (the
    // bytes of IDs are left out).
    std::uint64_t bytes[kMostWords] = {};
    std::uint64_t masks[kMostWords] = {};
    std::size_t words = 0;
    // The index's bits over the piece, exactly.
    std::uint64_t stops = 0;
    std::uint64_t blanks = 0;
    std::uint64_t pairs = 0;
    // The bits that the bytes compared do not tell, which the index is
    // asked for: stops and blanks at the ID bytes (`ids`); pairs at the
    // ID bytes and at each byte followed by an ID byte, a word or the line
    // end.
    std::uint64_t ids = 0;
    std::uint64_t pairs_to_check = 0;
  };
  // An item of the line: where it begins and ends (trimmed), its last
  // blank (for a type), and the markers it holds; the line of the shape it
  // lies on (from 0), and whether a line end (CR LF) stops it.
  struct Item {
    ShapePlace begin;
    ShapePlace end;
    ShapePlace last_blank;
    MarkerSet markers;
    std::size_t line = 0;
    bool ends_line = false;
  };
  // A step: the item it ends on (its own, or the one after it that a
  // "ServerID", "XREF" or "MoveObit" announces) and the item that holds
  // its marker.
  struct Step {
    std::size_t item = 0;
    std::size_t last_item = 0;
  };

  Piece pieces[kMostPieces] = {};
  std::size_t piece_count = 0;
  Item items[kMostItems] = {};
  std::size_t item_count = 0;
  Step steps[kMostSteps] = {};
  std::size_t step_count = 0;
  // Where each item's stop lies, as a place: the last item's is the line
  // end.
  ShapePlace stops[kMostItems] = {};
};

namespace line_shape {

constexpr bool is_stop(char c) {
  return c == ',' || c == '\r' || c == '\n' || c == '\0';
}

// Whether `marker` may occur at symbol `start` of item text `item` (in the
// shape's notation): 1 surely, 0 surely not; throws where it depends on the
// bytes of an ID or a word.
constexpr int marker_at(const MarkerText& m, std::string_view item,
                        std::size_t start) {
  const std::size_t key = start + m.anchor;
  // The index shows no pair starting at an ID byte or before one, nor one
  // across a fixed piece and a word: such a key pair is no marker.
  if (key + 1 >= item.size() || item[key] != m.first() ||
      item[key + 1] != m.second()) {
    return 0;
  }
  for (std::size_t i = 0; i < m.text.size(); ++i) {
    if (start + i >= item.size()) return 0;
    const char c = item[start + i];
    if (c == '#' || c == '*' || c == '~') {
      throw "a marker may run into an ID or a word";
    }
    if (c != m.text[i]) return 0;
  }
  return 1;
}

constexpr MarkerSet markers_of(std::string_view item) {
  MarkerSet held;
  for (const MarkerText& m : kMarkerTexts) {
    for (std::size_t start = 0; start < item.size(); ++start) {
      if (marker_at(m, item, start) != 0) held.add(m.marker);
    }
  }
  return held;
}

constexpr std::uint64_t bit(std::size_t i) { return std::uint64_t{1} << i; }

// Whether byte `c` is the first byte of a key pair.
constexpr bool begins_pair(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (kMarkerKeyPairs.first_low[byte & 15] &
          kMarkerKeyPairs.first_high[byte >> 4]) != 0;
}

// Compiles `text` (see the top of this file) into a shape; throws, and so
// fails to compile, for a shape the matcher cannot take.
constexpr LineShape compile(std::string_view text) {
  LineShape shape;
  // The pieces, with the place of every symbol of the text.
  ShapePlace places[256] = {};
  if (text.size() >= 256) throw "a shape of 256 bytes or more";
  std::size_t piece = 0;
  std::size_t offset = 0;
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '*' || c == '~') {
      if (open) ++piece;
      if (i == 0 || text[i - 1] != ' ') throw "a word follows no blank";
      if (i + 1 < text.size() && text[i + 1] != ',' && text[i + 1] != '\r') {
        throw "a word is not followed by a comma or the line end";
      }
      if (piece >= LineShape::kMostPieces) throw "too many pieces";
      shape.pieces[piece].word = true;
      if (c == '~') {
        if (i + 1 != text.size()) throw "a text that is not the last piece";
        shape.pieces[piece].text = true;
      }
      places[i] = {static_cast<std::uint8_t>(piece), 0};
      ++piece;
      open = false;
      offset = 0;
      continue;
    }
    if (open && offset == text::BlockIndex::kWindow - 1) {
      ++piece;  // a fixed stretch longer than the index's window
      open = false;
      offset = 0;
    }
    if (piece >= LineShape::kMostPieces) throw "too many pieces";
    open = true;
    LineShape::Piece& p = shape.pieces[piece];
    places[i] = {static_cast<std::uint8_t>(piece),
                 static_cast<std::uint8_t>(offset)};
    if (c == '#') {
      p.ids |= bit(offset);
      p.pairs_to_check |= bit(offset);
    } else {
      const auto byte =
          static_cast<std::uint64_t>(static_cast<unsigned char>(c));
      p.bytes[offset / 8] |= byte << (offset % 8 * 8);
      p.masks[offset / 8] |= std::uint64_t{0xFF} << (offset % 8 * 8);
      if (is_stop(c)) p.stops |= bit(offset);
      if (c == ' ') p.blanks |= bit(offset);
      // A pair starts here only when both its bytes are fixed.
      if (i + 1 < text.size() && text[i + 1] != '#' && text[i + 1] != '*' &&
          text[i + 1] != '~' &&
          kMarkerKeyPairs.starts(static_cast<unsigned char>(c),
                                 static_cast<unsigned char>(text[i + 1]))) {
        p.pairs |= bit(offset);
      }
    }
    ++offset;
    p.size = offset;
    p.words = (offset + 7) / 8;
    // A pair at this byte takes the next one: the text tells it only when
    // that is a fixed byte (compared in this piece or the next), or when
    // this byte begins no pair (a blank, say).
    const bool next_fixed =
        i + 1 < text.size() && text[i + 1] != '#' && text[i + 1] != '*';
    if (!next_fixed && (c == '#' || begins_pair(c))) {
      p.pairs_to_check |= bit(offset - 1);
    }
  }
  shape.piece_count = open ? piece + 1 : piece;
  const ShapePlace line_end = {static_cast<std::uint8_t>(shape.piece_count), 0};
  // The place after symbol i: after a word, the next piece's start.
  const auto after = [&](std::size_t i) {
    if (text[i] != '*' && text[i] != '~') {
      return ShapePlace{places[i].piece,
                        static_cast<std::uint8_t>(places[i].offset + 1)};
    }
    return i + 1 < text.size() ? places[i + 1] : line_end;
  };
  // The items, split at the commas and line ends; leading and trailing
  // blanks are not theirs.
  std::size_t from = 0;
  std::size_t line = 0;
  while (from <= text.size()) {
    std::size_t to = from;
    while (to < text.size() && text[to] != ',' && text[to] != '\r') ++to;
    if (shape.item_count == LineShape::kMostItems) throw "too many items";
    std::size_t begin = from;
    while (begin < to && text[begin] == ' ') ++begin;
    std::size_t end = to;
    while (end > begin && text[end - 1] == ' ') --end;
    if (begin < end &&
        (text[begin] == '"' || text[begin] == '\t' || text[begin] == '#')) {
      throw "an item that may be quoted or begin with a tab";
    }
    LineShape::Item& item = shape.items[shape.item_count];
    item.begin = begin < text.size() ? places[begin] : line_end;
    item.end = begin < end ? after(end - 1) : item.begin;
    item.markers = markers_of(text.substr(begin, end - begin));
    for (std::size_t i = begin; i < end; ++i) {
      if (text[i] == ' ') item.last_blank = places[i];
    }
    const MarkerSet held = item.markers;
    std::size_t fixed = 0;
    for (std::size_t i = begin; i < end; ++i) {
      fixed += text[i] != '*' && text[i] != '~';
      if (text[i] == '~' && held.holds(Marker::kType)) {
        throw "a type cut at its last blank from a text";
      }
    }
    if ((held.holds(Marker::kName) && fixed < kShortestNameItem) ||
        (held.holds(Marker::kOldName) && fixed < kShortestOldNameItem)) {
      throw "a name item too short for its cut";
    }
    shape.stops[shape.item_count] = to < text.size() ? places[to] : line_end;
    item.line = line;
    item.ends_line = to == text.size() || text[to] == '\r';
    ++shape.item_count;
    from = to + 1;
    if (to < text.size() && text[to] == '\r') {
      if (to + 2 >= text.size() || text[to + 1] != '\n') {
        throw "a line end that is not CR LF between two lines";
      }
      ++line;
      ++from;
    }
  }
  // The steps: each item that holds a marker, with the item after it when
  // the marker announces one.
  for (std::size_t i = 0; i < shape.item_count; ++i) {
    const MarkerSet held = shape.items[i].markers;
    if (held.empty()) continue;
    if (shape.step_count == LineShape::kMostSteps) throw "too many steps";
    LineShape::Step& step = shape.steps[shape.step_count++];
    step.item = i;
    step.last_item = i;
    const int announces = held.holds(Marker::kServer) +
                          held.holds(Marker::kReference) +
                          held.holds(Marker::kMove);
    if (announces > 1) throw "an item that announces two items";
    if (announces == 1) {
      if (i + 1 == shape.item_count || !shape.items[i + 1].markers.empty()) {
        throw "an announced item missing or holding a marker";
      }
      step.last_item = ++i;
    }
  }
  if (shape.step_count == 0) throw "a shape of no step";
  return shape;
}

}  // namespace line_shape

// The shapes, tried in turn at each step; a shape added here is taken.
inline constexpr LineShape kLineShapes[] = {
    line_shape::compile(
        "Found obituary at VID: ########, EID: ########, DN: *"),
    line_shape::compile("   Backlink: Type = ######## *, RemoteID = ########, "
                        "ServerID = ########, *"),
    line_shape::compile(
        "   TV: ####/##/## ##:##:## ####, Type = #### *, Flags = ####"),
    line_shape::compile("   RDN: *"),
    // Type and flags on lines of their own, mostly one after the other; an
    // empty item ends the type's line.
    line_shape::compile("   Type = #### *,\r\n   Flags =     ####"),
    line_shape::compile("   Type = #### *,"),
    line_shape::compile("   Flags =     ####"),
    // An external reference (after the line that tells of it, or not) and a
    // moved object, each with the line that its marker announces.
    line_shape::compile(
        "External reference found:\r\nXREF: #### at ########\r\n- ~"),
    line_shape::compile("XREF: #### at ########\r\n- ~"),
    line_shape::compile("   MoveObit Destination ######## ########\r\n   ~"),
    // An obituary whose name is long or holds blanks.
    line_shape::compile(
        "Found obituary at VID: ########, EID: ########, DN: ~"),
};

namespace line_shape {

// The bytes a fixed piece is compared in: whole chunks of 16.
inline constexpr std::size_t kChunk = 16;
constexpr std::size_t compared_size(const LineShape::Piece& piece) {
  return (piece.size + kChunk - 1) / kChunk * kChunk;
}

// The bytes a match of `shape` may look at: every piece at its longest,
// and the line end.
constexpr std::size_t room(const LineShape& shape) {
  std::size_t bytes = 2;
  for (std::size_t p = 0; p < shape.piece_count; ++p) {
    bytes += shape.pieces[p].word ? text::BlockIndex::kWindow
                                  : compared_size(shape.pieces[p]);
  }
  return bytes;
}
inline constexpr std::size_t kRoom = [] {
  std::size_t most = 0;
  for (const LineShape& shape : kLineShapes) {
    if (room(shape) > most) most = room(shape);
  }
  return most;
}();

// The shapes told apart by one byte of a line's first eight: the byte that
// every shape has fixed there and that parts them into the most groups.
// Shapes with the same byte there form a group, tried in the table's
// order; a line whose byte there no shape has is of no shape.
struct HeadGroups {
  static constexpr std::uint8_t kNone = 0xFF;
  std::size_t byte = 0;  // its place in the first eight
  std::size_t count = 0;
  // The group of each value of the byte; `count` for none.
  std::uint8_t of_value[256] = {};
  std::uint8_t of_shape[std::size(kLineShapes)] = {};
};
constexpr HeadGroups head_groups_at(std::size_t byte) {
  static_assert(std::size(kLineShapes) < HeadGroups::kNone);
  HeadGroups groups;
  groups.byte = byte;
  for (std::uint8_t& group : groups.of_value) group = HeadGroups::kNone;
  for (std::size_t s = 0; s < std::size(kLineShapes); ++s) {
    const LineShape::Piece& first = kLineShapes[s].pieces[0];
    if (((first.masks[0] >> (byte * 8)) & 0xFF) != 0xFF) {
      groups.count = 0;  // not fixed in this shape: no byte to part them
      return groups;
    }
    const auto value = static_cast<std::uint8_t>(first.bytes[0] >> (byte * 8));
    if (groups.of_value[value] == HeadGroups::kNone) {
      groups.of_value[value] = static_cast<std::uint8_t>(groups.count++);
    }
    groups.of_shape[s] = groups.of_value[value];
  }
  for (std::uint8_t& group : groups.of_value) {
    if (group == HeadGroups::kNone) {
      group = static_cast<std::uint8_t>(groups.count);
    }
  }
  return groups;
}
inline constexpr HeadGroups kHeadGroups = [] {
  HeadGroups best = head_groups_at(0);
  for (std::size_t byte = 1; byte < 8; ++byte) {
    const HeadGroups groups = head_groups_at(byte);
    if (groups.count > best.count) best = groups;
  }
  if (best.count == 0) throw "no byte that every shape has fixed";
  return best;
}();

}  // namespace line_shape

// Where the pieces of a matched line begin, and its line end.
struct ShapeMatch {
  std::size_t starts[LineShape::kMostPieces + 1];
  std::size_t at(ShapePlace place) const {
    return starts[place.piece] + place.offset;
  }
};

namespace line_shape {

inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The markers of an item of the bytes in hand that may be longer than the
// index's window, found where the index shows a key pair starting in it, a
// window at a time. A marker may begin a byte before its key pair ("RDN:"):
// each window but the first is looked at from a byte before it.
inline MarkerSet long_item_markers(const text::TextReader::IndexedBytes& bytes,
                                   std::string_view item) {
  constexpr std::size_t kWindow = text::BlockIndex::kWindow;
  const auto begin = static_cast<std::size_t>(item.data() - bytes.data);
  MarkerSet held;
  for (std::size_t off = 0; off < item.size(); off += kWindow) {
    std::uint64_t starts = bytes.index->pairs_from(begin + off);
    const std::size_t left = item.size() - off;
    if (left < kWindow) starts &= (std::uint64_t{1} << left) - 1;
    if (starts == 0) continue;
    const std::size_t back = off == 0 ? 0 : 1;
    held.add(
        markers_at({item.data() + off - back, left + back}, starts << back));
  }
  return held;
}

// How many windows of the index a text may span.
inline constexpr std::size_t kMostTextWindows = 16;

// A text from `from` on that runs past the index's window from there: its
// stop, found a window at a time, lies in the bytes with the line end after
// it and a byte after that.
[[gnu::noinline]] inline bool match_long_text(
    const text::TextReader::IndexedBytes& bytes, std::size_t& from) {
  std::size_t stop = from + text::BlockIndex::kWindow;
  for (std::size_t window = 1;; ++window) {
    if (window == kMostTextWindows || stop >= bytes.end) return false;
    const std::uint64_t stops = bytes.index->stops_from(stop);
    if (stops != 0) {
      stop += static_cast<std::size_t>(std::countr_zero(stops));
      break;
    }
    stop += text::BlockIndex::kWindow;
  }
  if (stop + 2 >= bytes.end || bytes.data[stop - 1] == ' ' ||
      !long_item_markers(bytes, {bytes.data + from, stop - from}).empty()) {
    return false;
  }
  from = stop;
  return true;
}

// A text from `from` on, the last piece of its shape; `from` then follows
// it. Most end within the index's window, as a word does.
[[gnu::always_inline]] inline bool match_text(
    const text::TextReader::IndexedBytes& bytes, std::size_t& from) {
  const char* data = bytes.data;
  const char first = data[from];
  if (first == '"' || first == '\t' || first == ' ') return false;
  const std::uint64_t stops = bytes.index->stops_from(from);
  if (stops == 0) return match_long_text(bytes, from);
  const auto size = static_cast<std::size_t>(std::countr_zero(stops));
  if (size == 0 || data[from + size - 1] == ' ') return false;
  const std::uint64_t pairs =
      bytes.index->pairs_from(from) & ((std::uint64_t{1} << size) - 1);
  if (pairs != 0 && !markers_at({data + from, size}, pairs).empty()) {
    return false;
  }
  from += size;
  return true;
}

// Whether the bytes at `at` are those of fixed piece P of shape S, where
// it has them (not at its IDs): compared 16 bytes at a time where the
// processor can, else 8. The first word of the first piece is the head
// that the caller has compared: by words, it is not compared again.
template <std::size_t S, std::size_t P>
[[gnu::always_inline]] inline bool same_bytes(const char* at) {
  constexpr LineShape::Piece piece = kLineShapes[S].pieces[P];
#if defined(__SSE2__)
  const auto chunk_same = [&]<std::size_t C>(
                              std::integral_constant<std::size_t, C>) {
    constexpr std::uint64_t kLowMask = piece.masks[2 * C];
    constexpr std::uint64_t kHighMask = piece.masks[2 * C + 1];
    __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + C * kChunk));
    if constexpr (kLowMask != ~std::uint64_t{0} ||
                  kHighMask != ~std::uint64_t{0}) {
      bytes = _mm_and_si128(bytes,
                            _mm_set_epi64x(static_cast<long long>(kHighMask),
                                           static_cast<long long>(kLowMask)));
    }
    return _mm_cmpeq_epi8(
        bytes, _mm_set_epi64x(static_cast<long long>(piece.bytes[2 * C + 1]),
                              static_cast<long long>(piece.bytes[2 * C])));
  };
  const __m128i same = [&]<std::size_t... C>(std::index_sequence<C...>) {
    __m128i all = _mm_set1_epi8(-1);
    ((all = _mm_and_si128(
          all, chunk_same(std::integral_constant<std::size_t, C>()))),
     ...);
    return all;
  }
  (std::make_index_sequence<compared_size(piece) / kChunk>());
  return _mm_movemask_epi8(same) == 0xFFFF;
#else
  return [&]<std::size_t... W>(std::index_sequence<W...>) {
    return (((P == 0 && W == 0) ||
             (load_word(at + W * 8) & piece.masks[W]) == piece.bytes[W]) &&
            ...);
  }
  (std::make_index_sequence<piece.words>());
#endif
}

// Piece P of shape S from `from` on, which the bytes have room for; `from`
// then follows it.
template <std::size_t S, std::size_t P>
[[gnu::always_inline]] inline bool match_piece(
    const text::TextReader::IndexedBytes& bytes, std::size_t& from,
    ShapeMatch& match);

}  // namespace line_shape

// True when shape S of kLineShapes begins at `at` of `bytes` and the item
// reader gives exactly the shape's items there, with its line end in the
// bytes in hand and a byte after it. The bytes from `at` on must be more
// than line_shape::kRoom: the pieces then need not look at their end each.
// The caller has compared the first eight bytes with the shape's.
// Written out for each shape at compile time: a few compares of 8-byte words
// and three loads of the index per fixed piece.
template <std::size_t S>
[[gnu::always_inline]] inline bool match_shape(
    const text::TextReader::IndexedBytes& bytes, std::size_t at,
    ShapeMatch& match) {
  static constexpr const LineShape& shape = kLineShapes[S];
  static_assert(!shape.pieces[0].word, "a shape begins with fixed bytes");
  static_assert(line_shape::room(shape) <= line_shape::kRoom);
  std::size_t from = at;
  const bool pieces = [&]<std::size_t... P>(std::index_sequence<P...>) {
    return (line_shape::match_piece<S, P>(bytes, from, match) && ...);
  }
  (std::make_index_sequence<shape.piece_count>());
  if (!pieces) return false;
  match.starts[shape.piece_count] = from;
  return bytes.data[from] == '\r' && bytes.data[from + 1] == '\n';
}

namespace line_shape {

template <std::size_t S, std::size_t P>
[[gnu::always_inline]] inline bool match_piece(
    const text::TextReader::IndexedBytes& bytes, std::size_t& from,
    ShapeMatch& match) {
  constexpr LineShape::Piece piece = kLineShapes[S].pieces[P];
  const char* data = bytes.data;
  match.starts[P] = from;
  if constexpr (!piece.word) {
    if (!same_bytes<S, P>(data + from)) return false;
    // The index is asked only for what the bytes do not tell: stops and
    // blanks at the ID bytes, pairs that take an ID byte or the byte after
    // the piece.
    // Both tests in one: a bit set is a byte not as the shape has it.
    const text::BlockIndex& index = *bytes.index;
    std::uint64_t wrong = 0;
    if constexpr (piece.ids != 0) {
      wrong = (index.stops_from(from) | index.blanks_from(from)) & piece.ids;
    }
    if constexpr (piece.pairs_to_check != 0) {
      wrong |= (index.pairs_from(from) ^ piece.pairs) & piece.pairs_to_check;
    }
    if (wrong != 0) return false;
    from += piece.size;
    return true;
  } else if constexpr (piece.text) {
    return match_text(bytes, from);
  } else {
    // The index's bits from `from` on end at its window. The bits up to
    // the word's stop and with it: the stop is no blank and starts no pair.
    static_assert(!begins_pair(',') && !begins_pair('\r') &&
                  !begins_pair('\n') && !begins_pair('\0'));
    const text::BlockIndex& index = *bytes.index;
    const std::uint64_t stops = index.stops_from(from);
    const std::uint64_t upto = stops ^ (stops - 1);
    if (stops == 0 || data[from] == '"' || data[from] == '\t' ||
        ((index.blanks_from(from) & upto) | (stops & 1)) != 0) {
      return false;
    }
    const auto size = static_cast<std::size_t>(std::countr_zero(stops));
    const std::uint64_t pairs = index.pairs_from(from) & upto;
    if (pairs != 0 && !markers_at({data + from, size}, pairs).empty()) {
      return false;
    }
    from += size;
    return true;
  }
}

}  // namespace line_shape

}  // namespace dalven::report
