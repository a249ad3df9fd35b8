#include "text/line_ends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/pieces_then_failure.h"
#include "text/failure.h"

namespace dalven::text {
namespace {

TEST(AppendWithCrLf, EveryLineEndBecomesCrLf) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"a\rb", "a\r\nb"},
      {"\n\r", "\r\n\r\n"},
      {"\n\r\n", "\r\n\r\n"},
      {"\r\r\n\n", "\r\n\r\n\r\n"},
      {std::string("a\0\nb", 4), std::string("a\0\r\nb", 5)},
  };
  for (const auto& [bytes, expected] : cases) {
    std::string out;
    bool after_return = false;
    append_with_crlf(out, bytes, after_return);
    EXPECT_EQ(out, expected) << bytes;
    // Cut anywhere into two pieces, the same.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      std::string pieces;
      after_return = false;
      append_with_crlf(pieces, std::string_view(bytes).substr(0, cut),
                       after_return);
      append_with_crlf(pieces, std::string_view(bytes).substr(cut),
                       after_return);
      EXPECT_EQ(pieces, expected) << bytes << " cut at " << cut;
    }
  }
}

// Bytes with line ends of every kind: short ones, and long runs without
// line ends too, half of them without a CR, for the steps over 16 and 64
// bytes.
std::vector<std::string> line_end_cases() {
  std::vector<std::string> cases = {"",
                                    "abc",
                                    "a\nb",
                                    "a\r\nb",
                                    "a\rb",
                                    "\n\r",
                                    "\n\r\n",
                                    "\r\r\n\n",
                                    std::string("a\0\nb", 4),
                                    std::string("\r\0\n", 3)};
  std::mt19937 rng(5);
  static constexpr char kBytes[] = {'a', ' ', '\n', '\0', ',', '\r'};
  for (int i = 0; i < 300; ++i) {
    std::string bytes;
    const std::size_t kinds = sizeof kBytes - i % 2;
    const unsigned spread = 1 + rng() % 40;
    for (unsigned n = rng() % 300; n > 0; --n) {
      bytes += rng() % spread == 0 ? kBytes[rng() % kinds] : 'x';
    }
    cases.push_back(bytes);
  }
  // Lines of every length up to past two blocks of 64, so that an LF falls
  // at every place of a block: LF line ends, and CR LF among them.
  for (const char* line_end : {"\n", "\r\n"}) {
    std::string lines;
    for (std::size_t length = 0; length < 140; ++length) {
      lines += std::string(length, 'x') + (length % 7 == 3 ? line_end : "\n");
    }
    cases.push_back(lines);
  }
  return cases;
}

// The bytes written by blocks are those appended line by line, and taking
// out the bytes told as added gives back the bytes given, cut anywhere
// into two pieces too (a CR LF across the cut is one line end).
TEST(WriteWithCrLf, WritesWhatAppendingGivesAndTellsWhatItAdded) {
  const std::vector<std::string> cases = line_end_cases();
  for (const std::string& bytes : cases) {
    std::string appended;
    bool after_return = false;
    append_with_crlf(appended, bytes, after_return);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      std::string out(2 * bytes.size(), '?');
      std::vector<std::size_t> places(bytes.size() + 1);
      AddedBytes added{places.data()};
      after_return = false;
      const std::size_t first =
          write_with_crlf(std::string_view(bytes).substr(0, cut), out.data(),
                          after_return, &added);
      const std::size_t second =
          write_with_crlf(std::string_view(bytes).substr(cut),
                          out.data() + first, after_return, &added, first);
      out.resize(first + second);
      ASSERT_EQ(out, appended) << bytes << " cut at " << cut;
      std::string taken_out;
      for (std::size_t place = 0, next = 0; place < out.size(); ++place) {
        if (next < added.count && places[next] == place) {
          ++next;
        } else {
          taken_out += out[place];
        }
      }
      ASSERT_EQ(taken_out, bytes) << "cut at " << cut;
    }
  }
}

// Written over the bytes it reads, from the start of their buffer with
// kInPlaceLead and a byte for each CR and LF before them (as counted), the
// bytes are the same as written apart, cut in two pieces too. The buffer
// holds no more than that: a read or write past it is caught under the
// address sanitizer.
TEST(WriteWithCrLf, WritesInPlaceWhatItWritesApart) {
  std::vector<std::string> cases = line_end_cases();
  // Line ends at every place, more than fit a byte's count of blocks.
  cases.push_back(std::string(20000, '\n'));
  for (int i = 0; i < 10000; ++i) cases.back() += "\r\n\r";
  for (const std::string& bytes : cases) {
    const LineEndBytes count = count_line_ends(bytes);
    ASSERT_EQ(count.returns, static_cast<std::size_t>(
                                 std::count(bytes.begin(), bytes.end(), '\r')));
    ASSERT_EQ(count.feeds, static_cast<std::size_t>(
                               std::count(bytes.begin(), bytes.end(), '\n')));
    std::string appended;
    bool after_return = false;
    append_with_crlf(appended, bytes, after_return);
    const std::size_t lead = kInPlaceLead + count.returns + count.feeds;
    // In three pieces, each written on after the one before: the bytes
    // after a piece are not written over while it is.
    for (std::size_t cut : {std::size_t{0}, bytes.size() / 3, bytes.size()}) {
      for (std::size_t later :
           {cut, cut + (bytes.size() - cut) / 2, bytes.size()}) {
        const std::size_t size = lead + bytes.size();
        const auto buffer = std::make_unique<char[]>(size);
        std::memcpy(buffer.get() + lead, bytes.data(), bytes.size());
        const std::string_view in_place(buffer.get() + lead, bytes.size());
        after_return = false;
        std::size_t written = 0;
        for (std::string_view piece :
             {in_place.substr(0, cut), in_place.substr(cut, later - cut),
              in_place.substr(later)}) {
          written +=
              write_with_crlf(piece, buffer.get() + written, after_return);
        }
        ASSERT_EQ(std::string_view(buffer.get(), written), appended)
            << bytes << " cut at " << cut << " and " << later;
      }
    }
  }
}

// Written over the bytes it reads without knowing what it adds, from the
// least lead and from a lead with room for all it adds: the bytes it took
// are written as apart, and those it left are as they were; moved up by
// what they add, they are written on, the same as apart. Without the added
// bytes noted no CR is taken, and with room for all, all are taken.
TEST(WriteWithCrLf, WritesInPlaceWhileTheRoomLasts) {
  std::vector<std::string> cases = line_end_cases();
  cases.push_back(std::string(3000, '\n') + std::string(3000, 'x'));
  for (const std::string& bytes : cases) {
    std::string appended;
    bool after_return = false;
    append_with_crlf(appended, bytes, after_return);
    const LineEndBytes all = count_line_ends(bytes);
    for (const bool noting : {false, true}) {
      for (const std::size_t lead :
           {kLeadWhileRoom, kLeadWhileRoom + all.returns + all.feeds}) {
        const auto buffer =
            std::make_unique<char[]>(lead + 2 * bytes.size() + kInPlaceLead);
        std::memcpy(buffer.get() + lead, bytes.data(), bytes.size());
        std::vector<std::size_t> places(bytes.size() + 1);
        AddedBytes added{places.data()};
        AddedBytes* const noted = noting ? &added : nullptr;
        after_return = false;
        const WrittenWhileRoom first =
            write_with_crlf_while_room({buffer.get() + lead, bytes.size()},
                                       buffer.get(), after_return, noted);
        const std::string_view left =
            std::string_view(bytes).substr(first.taken);
        ASSERT_EQ(
            std::string_view(buffer.get() + lead + first.taken, left.size()),
            left)
            << bytes;
        if (!noting) {
          ASSERT_EQ(bytes.find('\r'), bytes.find('\r', first.taken)) << bytes;
        }
        if (lead > kLeadWhileRoom && (noting || all.returns == 0)) {
          ASSERT_EQ(first.taken, bytes.size()) << bytes;
        }
        const LineEndBytes rest = count_line_ends(left);
        char* const moved = buffer.get() + first.written + kInPlaceLead +
                            rest.returns + rest.feeds;
        std::memmove(moved, buffer.get() + lead + first.taken, left.size());
        const std::size_t written =
            first.written + write_with_crlf({moved, left.size()},
                                            buffer.get() + first.written,
                                            after_return, noted, first.written);
        ASSERT_EQ(std::string_view(buffer.get(), written), appended)
            << bytes << " taken " << first.taken;
        if (noting) {
          std::string taken_out;
          for (std::size_t place = 0, next = 0; place < written; ++place) {
            if (next < added.count && places[next] == place) {
              ++next;
            } else {
              taken_out += buffer[place];
            }
          }
          ASSERT_EQ(taken_out, bytes);
        }
      }
    }
  }
}

using dalven::testing::PiecesThenFailure;

// The bytes read before the file fails are handed out first; the failure
// comes at the read after them.
TEST(CrLfSource, BytesBeforeAFailureAreNotLost) {
  CrLfSource source("\nab", std::make_unique<PiecesThenFailure>(
                                std::vector<std::string>{"c\r", "\nd\n"}));
  char buffer[64];
  const std::size_t got = source.read(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, got), "\r\nabc\r\nd\r\n");
  EXPECT_THROW(source.read(buffer, sizeof buffer), Failure);
}

TEST(CrLfSource, SmallReadsGiveTheSameBytes) {
  CrLfSource source("\na\rb", std::make_unique<PiecesThenFailure>(
                                  std::vector<std::string>{"\r", "\nc\n"}));
  std::string all;
  char byte;
  for (;;) {
    std::size_t got = 0;
    try {
      got = source.read(&byte, 1);
    } catch (const Failure&) {
      break;
    }
    ASSERT_EQ(got, 1u);
    all += byte;
  }
  EXPECT_EQ(all, "\r\na\r\nb\r\nc\r\n");
}

}  // namespace
}  // namespace dalven::text
