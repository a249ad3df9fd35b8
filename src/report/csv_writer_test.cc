#include "report/csv_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text/files.h"

namespace dalven::report {
namespace {

class StringSink : public text::OutputSink {
 public:
  explicit StringSink(std::string& bytes) : bytes_(bytes) {}
  void write(const char* data, std::size_t size) override {
    bytes_.append(data, size);
  }
  void close() override {}

 private:
  std::string& bytes_;
};

// One call of the writer: a piece (appended), a piece that ends its cell
// with a comma (",x"), a comma (","), or a line end ("\n" alone); or a
// piece added in place, or the first cells of an obituary's row or of an
// external reference's (the name in `bytes`, then the server, tested once,
// the entry ID and, for a reference, three empty cells).
struct Call {
  enum Kind {
    kAdd,
    kEndWith,
    kComma,
    kRow,
    kInPlace,
    kRowCells,
    kReferenceCells
  } kind;
  std::string bytes;
  std::string server = {};
  std::string id = {};
};

Call add(std::string bytes) { return {Call::kAdd, std::move(bytes)}; }
Call end_with(std::string bytes) { return {Call::kEndWith, std::move(bytes)}; }
const Call kComma{Call::kComma, {}};
const Call kRow{Call::kRow, {}};

void apply(CsvWriter& cells, const Call& call) {
  switch (call.kind) {
    case Call::kAdd:
      cells.add(call.bytes);
      break;
    case Call::kEndWith:
      cells.end_cell_with(call.bytes);
      break;
    case Call::kComma:
      cells.end_cell();
      break;
    case Call::kRow:
      cells.end_row();
      break;
    case Call::kInPlace:
      cells.add_in_place(call.bytes);
      break;
    case Call::kRowCells:
      cells.end_cells_with<"Obit: ", "", "EID:">(
          call.bytes, TestedValue(call.server), call.id);
      break;
    case Call::kReferenceCells:
      cells.end_cells_with<"XREF", "", "EID:", "", "", "">(
          call.bytes, TestedValue(call.server), call.id, NoValue(), NoValue(),
          NoValue());
      break;
  }
}

// What a writer that makes `calls` writes, its open cell written at the end.
std::string written(const std::vector<Call>& calls,
                    CsvWriter::Holding holding) {
  std::string bytes;
  {
    text::OutputFile out(std::make_unique<StringSink>(bytes), "test");
    CsvWriter cells(out, holding);
    for (const Call& call : calls) apply(cells, call);
    cells.write_open_cell();
    out.flush();
  }
  return bytes;
}

struct Case {
  const char* what;
  std::vector<Call> calls;
  std::string bytes;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"plain pieces make one plain cell",
       {add("CN=FS2.O=ACME"), end_with("DEAD"), add("x")},
       "CN=FS2.O=ACMEDEAD,x"},
      {"a quoted piece followed by a plain one",
       {add("CN=FS1, Main"), end_with("DEAD")},
       "\"CN=FS1, MainDEAD\","},
      {"a plain piece followed by one with a comma",
       {add("CN=A"), end_with("X,Y")},
       "\"CN=AX,Y\","},
      {"quotation marks are doubled in every piece",
       {add("\"a"), add("b\""), end_with("c\"")},
       "\"\"\"ab\"\"c\"\"\","},
      {"CR and LF are quoted",
       {add("a\rb"), kComma, add("c\nd"), kRow},
       "\"a\rb\",\"c\nd\"\r\n"},
      {"empty cells", {kComma, kComma, kRow, end_with("")}, ",,\r\n,"},
      {"the open cell at the end, plain and quoted",
       {end_with("a"), add("b,c")},
       "a,\"b,c\""},
      {"a cell goes on over many pieces after it is quoted",
       {add("a\""), add("b"), add(std::string(100, 'c')), kRow},
       "\"a\"\"b" + std::string(100, 'c') + "\"\r\n"},
      {"bytes above 127 and a leading = are plain",
       {end_with("=1+2"), add("\xe9\xff")},
       "=1+2,\xe9\xff"},
  };
  return all;
}

TEST(CsvWriter, CellsAreQuotedWholeWhateverPiecesBuiltThem) {
  for (const Case& c : cases()) {
    EXPECT_EQ(written(c.calls, CsvWriter::Holding::kUntilQuoted), c.bytes)
        << c.what;
    EXPECT_EQ(written(c.calls, CsvWriter::Holding::kWholeCell), c.bytes)
        << c.what;
  }
}

// A piece in place gives the bytes of the same piece added, and the cells
// of a row copied in one piece of room the bytes of each cell ended by
// itself, whatever needs quotes and whatever waits before them.
TEST(CsvWriter, PiecesInPlaceAndTheCellsOfARowGiveTheBytesOfTheOneWay) {
  const auto in_place = [](std::string bytes) {
    return Call{Call::kInPlace, std::move(bytes)};
  };
  const auto row_cells = [](std::string name, std::string server,
                            std::string id) {
    return Call{Call::kRowCells, std::move(name), std::move(server),
                std::move(id)};
  };
  const std::vector<Case> all = {
      {"a plain piece in place, then a plain cell",
       {in_place("CN=FS2.O=ACME"), end_with("DEAD")},
       "CN=FS2.O=ACMEDEAD,"},
      {"a plain piece in place, then a cell with a comma",
       {in_place("CN=A"), end_with("X,Y")},
       "\"CN=AX,Y\","},
      {"a plain piece in place, then an empty cell",
       {in_place("CN=FS2.O=ACME.ACME_TREE"), end_with(""), kRow},
       "CN=FS2.O=ACME.ACME_TREE,\r\n"},
      {"a long plain piece in place, then a cell with a line end",
       {in_place(std::string(40, 'p')), end_with("NEW_RDN\r")},
       "\"" + std::string(40, 'p') + "NEW_RDN\r\","},
      {"a piece in place with a quotation mark, then a plain cell",
       {in_place("a\"b"), end_with("c")},
       "\"a\"\"bc\","},
      {"a piece in place with a comma ends its row",
       {in_place("x,y"), kRow, in_place("z"), kRow},
       "\"x,y\"\r\nz\r\n"},
      {"a piece in place after another",
       {in_place("a"), in_place("b,"), kRow},
       "\"ab,\"\r\n"},
      {"the cells of a row",
       {row_cells("CN=U", "FS1", "0A")},
       "Obit: CN=U,FS1,EID:0A,"},
      {"a server that needs quotes",
       {row_cells("CN=U", "FS,1", "0A"), kRow},
       "Obit: CN=U,\"FS,1\",EID:0A,\r\n"},
      {"a name with quotation marks and an entry ID with a line end",
       {row_cells("CN=\"U\" " + std::string(40, 'x'), "FS1", "0\nA")},
       "\"Obit: CN=\"\"U\"\" " + std::string(40, 'x') + "\",FS1,\"EID:0\nA\","},
      {"the cells of a reference's row, empty cells after its ID",
       {Call{Call::kReferenceCells, "CN=R", "FS1", "0A"}, end_with("x,y")},
       "XREFCN=R,FS1,EID:0A,,,,\"x,y\","},
      {"the cells of a reference's row after a piece in place",
       {in_place("k"), Call{Call::kReferenceCells, "CN=R", "FS1", "0A"}},
       "kXREFCN=R,FS1,EID:0A,,,,"},
      {"the cells of a row after a piece that waits",
       {add("p"), row_cells("n", "s", "i")},
       "pObit: n,s,EID:i,"},
      {"the cells of a row after a piece in place that needs quotes",
       {in_place("p,"), row_cells("n", "s", "i")},
       "\"p,Obit: n\",s,EID:i,"},
  };
  for (const Case& c : all) {
    std::vector<Call> added = c.calls;
    for (Call& call : added) {
      if (call.kind == Call::kInPlace) call.kind = Call::kAdd;
    }
    for (const auto holding :
         {CsvWriter::Holding::kUntilQuoted, CsvWriter::Holding::kWholeCell}) {
      EXPECT_EQ(written(c.calls, holding), c.bytes) << c.what;
      EXPECT_EQ(written(added, holding), c.bytes) << c.what << ", added";
    }
  }
}

// The cell of `bytes` as comma-separated text, made byte by byte.
std::string quoted_cell(const std::string& bytes) {
  std::string cell = "\"";
  for (char c : bytes) {
    cell += c;
    if (c == '"') cell += '"';
  }
  return cell + "\"";
}

// Cells with quotation marks in every place of the windows their bytes are
// copied in, at the end of a block's room and past it, give the bytes of
// each mark doubled one by one.
TEST(CsvWriter, QuotationMarksAreDoubledWhereverTheyLie) {
  std::vector<std::string> values;
  for (std::size_t size : {1, 15, 16, 17, 31, 33, 47, 200}) {
    for (std::size_t at = 0; at < size; at += (size > 40 ? 7 : 1)) {
      std::string value(size, 'x');
      value[at] = '"';
      values.push_back(value);
      value[size - 1 - at / 2] = '"';
      values.push_back(value);
    }
    values.push_back(std::string(size, '"'));
  }
  values.push_back(std::string(5 * 1024 * 1024 + 5, '"'));
  values.push_back("a\"" + std::string(70 * 1024, 'b'));
  for (const std::string& value : values) {
    const std::string cell = quoted_cell(value);
    for (const auto holding :
         {CsvWriter::Holding::kUntilQuoted, CsvWriter::Holding::kWholeCell}) {
      EXPECT_EQ(written({end_with(value)}, holding), cell + ",") << value;
      EXPECT_EQ(written({add("p"), end_with(value), kRow}, holding),
                quoted_cell("p" + value) + ",\r\n")
          << value;
      EXPECT_EQ(
          written({Call{Call::kInPlace, "q" + value}, end_with("r")}, holding),
          quoted_cell("q" + value + "r") + ",")
          << value;
      EXPECT_EQ(written({add("\""), add(value), add(value), kComma}, holding),
                quoted_cell("\"" + value + value) + ",")
          << value;
    }
    // The same cell after the output block is nearly full.
    const std::string filler(text::kOutputBlockSize - 3, 'f');
    EXPECT_EQ(written({add(filler), kComma, end_with(value)},
                      CsvWriter::Holding::kUntilQuoted),
              filler + "," + cell + ",")
        << value;
  }
}

TEST(CsvWriter, LongCellsCrossTheOutputBlock) {
  // Longer than any output block.
  const std::string long_piece(5 * 1024 * 1024 + 5, 'x');
  EXPECT_EQ(written({end_with(long_piece)}, CsvWriter::Holding::kUntilQuoted),
            long_piece + ",");
  EXPECT_EQ(written({add("a,"), end_with(long_piece)},
                    CsvWriter::Holding::kUntilQuoted),
            "\"a," + long_piece + "\",");
}

TEST(CsvWriter, CellsTooLongToWaitAreQuotedFromThere) {
  const std::size_t most = CsvWriter::kMostWaitingBytes;
  const std::string x(most, 'x');
  EXPECT_EQ(written({add(x), kComma}, CsvWriter::Holding::kUntilQuoted),
            x + ",");
  EXPECT_EQ(
      written({add(x), add("y"), kComma}, CsvWriter::Holding::kUntilQuoted),
      "\"" + x + "y\",");
  EXPECT_EQ(
      written({add("a"), add(x + "\"")}, CsvWriter::Holding::kUntilQuoted),
      "\"a" + x + "\"\"\"");
  // The last piece of a cell needs no waiting: a long name stays plain.
  EXPECT_EQ(
      written({add("a"), end_with(x + x)}, CsvWriter::Holding::kUntilQuoted),
      "a" + x + x + ",");
}

TEST(CsvWriter, ACellThatMayHaveWaitedTooLongIsNotTakenUp) {
  std::string bytes;
  text::OutputFile out(std::make_unique<StringSink>(bytes), "test");
  CsvWriter cells(out);
  cells.add("a");
  const std::string later(CsvWriter::kMostWaitingBytes, 'x');
  EXPECT_FALSE(cells.take_up(later + ",b", 0, "c", 0));
  EXPECT_TRUE(cells.take_up("b,", 0, "c", 0));
  cells.write_open_cell();
  out.flush();
  EXPECT_EQ(bytes, "ab,c");
}

// A writer holding whole cells takes the calls from any place on; taken up
// onto the writer that made the calls before, the bytes are those of one
// writer that made them all. This is how a chunk's rows join the report.
TEST(CsvWriter, TakingUpAWriterOfWholeCellsGivesTheSameBytesFromAnyPlace) {
  for (const Case& c : cases()) {
    for (std::size_t split = 0; split <= c.calls.size(); ++split) {
      // The later writer begins already with some calls made, as a chunk's
      // writer has handled its first items before the place joined.
      for (std::size_t lead = 0; lead <= split; ++lead) {
        std::string later_bytes;
        std::size_t output_before = 0;
        std::size_t open_before = 0;
        std::uint64_t line_ends_before = 0;
        std::uint64_t line_ends_at_end = 0;
        std::string open_at_end;
        {
          text::OutputFile out(std::make_unique<StringSink>(later_bytes), "l");
          CsvWriter later(out, CsvWriter::Holding::kWholeCell);
          const auto note_the_place = [&] {
            out.flush();
            output_before = later_bytes.size();
            open_before = later.open_cell().size();
            line_ends_before = later.line_ends();
          };
          for (std::size_t i = lead; i < c.calls.size(); ++i) {
            if (i == split) note_the_place();
            apply(later, c.calls[i]);
          }
          if (split == c.calls.size()) note_the_place();
          open_at_end = later.open_cell();
          line_ends_at_end = later.line_ends();
          out.flush();
        }
        std::string bytes;
        std::uint64_t line_ends = 0;
        {
          text::OutputFile out(std::make_unique<StringSink>(bytes), "test");
          CsvWriter cells(out);
          for (std::size_t i = 0; i < split; ++i) apply(cells, c.calls[i]);
          EXPECT_TRUE(cells.take_up(
              std::string_view(later_bytes).substr(output_before), open_before,
              open_at_end, line_ends_at_end - line_ends_before));
          cells.write_open_cell();
          out.flush();
          line_ends = cells.line_ends();
        }
        EXPECT_EQ(bytes, c.bytes)
            << c.what << ", taken up at call " << split << " of a writer "
            << "that began at call " << lead;
        EXPECT_EQ(
            line_ends,
            static_cast<std::uint64_t>(std::count_if(
                c.calls.begin(), c.calls.end(),
                [](const Call& call) { return call.kind == Call::kRow; })))
            << c.what << ", taken up at call " << split;
      }
    }
  }
}

}  // namespace
}  // namespace dalven::report
