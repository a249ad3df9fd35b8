/*
 * Runs small logs built in memory through the report writer and compares the bytes of OBITS.CSV
 * with expected rows. The first half goes through write_report with hand-written cases: how
 * fragments of log items become cells, when cells are quoted, and what the report keeps when a
 * failure or an interrupt ends it. The second half drives RowWriter directly, once with quick
 * steps and once without, and requires the same output, failure text and row state both ways.
 * Output is compared only after the files are closed, as the writer works in blocks and may hold
 * an open cell until then.
 */
#include "report/row_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "report/report.h"
#include "support/faulty_file_system.h"
#include "support/logs_told.h"
#include "support/memory_file_system.h"
#include "text/failure.h"
#include "text/file_numbers.h"

namespace dalven::report {
namespace {

// The heading ends with its own line end, and an obituary writes another one before its row. So
// the second line of the report holds whatever fragments came before the first obituary, or stays
// empty, and the expected rows of an obituary begin with a line end.
constexpr std::string_view kHeading =
    "Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,Backlink "
    "Type,Server to be contacted / Obj. Name, Destination ID of Moved Obj\r\n";

struct Log {
  std::string server;
  std::string content;
};

// The report over logs in memory, named L1.obt, L2.obt, ... in table order.
class Report {
 public:
  // Each log is stored as L1.OBT but listed in the table as L1.obt, so these tests also depend on
  // the file being found although the case of its name differs. Messages and progress calls are
  // expected to show the table's spelling.
  explicit Report(const std::vector<Log>& logs) {
    for (std::size_t i = 0; i < logs.size(); ++i) {
      std::string name = "L" + std::to_string(i + 1);
      fs_.files()[name + ".OBT"] = logs[i].content;
      table_.add(logs[i].server, name + ".obt");
    }
  }
  // Writes the report; OBITS.CSV is closed afterwards whether it failed or
  // not, as the run does.
  void write() {
    // A local destructor does the closing, so it also runs while an exception from write_report
    // passes through. A test that catches the failure can then still read the rows written before
    // it.
    struct CloseAll {
      text::Files& files;
      ~CloseAll() { files.close_all(); }
    } close_all{files_};
    write_report(files_, table_, logs_);
  }
  std::string report() const { return fs_.files().at("OBITS.CSV"); }
  // What follows the heading line.
  std::string rows() const {
    // The heading is checked here for each case, so the expected rows can leave it out. A mismatch
    // is recorded and the test goes on; a report shorter than the heading makes substr throw
    // std::out_of_range instead.
    std::string all = report();
    EXPECT_EQ(all.substr(0, kHeading.size()), kHeading);
    return all.substr(kHeading.size());
  }
  const LogsTold::Told& logs_told() const { return logs_.told(); }

 private:
  text::MemoryFileSystem fs_;
  // Built from fs_, so it must stay declared after it: members are initialised in the order of
  // declaration, whatever order a constructor names them in.
  text::Files files_{fs_};
  discovery::LogTable table_;
  LogsTold logs_;
};

// One table entry: the logs to report, in table order, and the exact bytes expected after the
// heading. The text in what is printed on a mismatch, as many cases share one test.
struct Case {
  const char* what;
  std::vector<Log> logs;
  std::string rows;
};

// Each case gets a new Report, so neither the row state flag nor a waiting entry ID can leak from
// one case into the next. Carrying them over is tested with several logs inside one case.
void check(const Case& c) {
  Report report(c.logs);
  report.write();
  EXPECT_EQ(report.rows(), c.rows) << c.what;
}

// With no log there is no obituary either, so not even the empty second line appears: the report
// is exactly the heading, and progress is told nothing.
TEST(WriteReport, EmptyLogTableGivesTheHeadingLineOnly) {
  Report report({});
  report.write();
  EXPECT_EQ(report.report(), kHeading);
  EXPECT_TRUE(report.logs_told().empty());
}

// The first log holds no marker and the second is empty, yet both must be told. Progress follows
// the log table and not the rows that come out.
TEST(WriteReport, TellsServerAndFileOfEachLogInTableOrder) {
  Report report({{"FS1.ORG", "x"}, {"FS2.ORG", ""}});
  report.write();
  EXPECT_EQ(report.logs_told(),
            (LogsTold::Told{{"FS1.ORG", "L1.obt"}, {"FS2.ORG", "L2.obt"}}));
}

// A row state flag decides whether a server needs an empty column before it. A type sets it to 1;
// flags and an obituary set it to 0, which is also its first value. At 0 the server gets an extra
// comma: flags 0004 then CN=A give "0004,,CN=A", while a type then CN=A gives "BACKLINK,CN=A".
// With type, flags, type, server the last type sets it again, so the cells fill columns D to G
// without a gap.
TEST(RowWriter, TheTenChecksBuildRowsFromFragments) {
  // Several expected cells look odd because fragments are cut at fixed places of the item. A name
  // starts after four characters, so "Found obituary DN: N" gives "d obituary DN: N". Flags start
  // after twelve: "Type = 1 T Flags" gives "lags", and a bare "Flags" has nothing there and gives
  // "Issued". For XREF the kind is four characters after the sixth and the entry ID the last
  // eight, which is why "MoveObitXREF...IJKLMNOP" gives "itXR" and "IJKLMNOP". A destination is at
  // most twenty characters after the ninth.
  const Case cases[] = {
      {"obituary row",
       {{"FS1.ORG", "Found obituary, EID: ID000001, DN: CN=USER1.O=ORG\r\n"}},
       "\r\nObit: CN=USER1.O=ORG,FS1.ORG,EID:ID000001,"},
      {"fragments before the first obituary stand on line 2",
       {{"FS1.ORG", "   Type = 0003 BACKLINK\r\nFound obituary\r\n"}},
       "BACKLINK,\r\n"},
      {"a server after a type needs no empty column",
       {{"FS1.ORG", "Type = 0003 BACKLINK\r\nServerID\r\nCN=A\r\n"}},
       "BACKLINK,CN=A"},
      {"a server after flags gets an empty column before it",
       {{"FS1.ORG", "Flags =     0004\r\nServerID\r\nCN=A"}},
       "0004,,CN=A"},
      {"type, flags, type and server fill columns D to G",
       {{"FS1.ORG",
         "Found obituary, DN: N\r\n   Type = 1 BACKLINK\r\n"
         "   Flags =     0004\r\n   Type = 1 INHIBIT_MOVE, ServerID\r\n"
         "CN=A\r\n"}},
       "\r\nObit: N,FS1.ORG,EID:,BACKLINK,0004,INHIBIT_MOVE,CN=A"},
      {"the row state flag starts at 0",
       {{"FS1.ORG", "ServerID\r\nCN=A"}},
       ",CN=A"},
      {"an obituary sets the row state flag to 0",
       {{"FS1.ORG", "Type = 1 T\r\nFound obituary\r\nServerID\r\nCN=A"}},
       "T,\r\n,CN=A"},
      {"the entry ID waits for a name and is emptied with it",
       {{"FS1.ORG", "EID: AAAAAAAA\r\nEID: BBBBBBBB\r\nDN: N\r\nDN: M\r\n"}},
       "Obit: N,FS1.ORG,EID:BBBBBBBB,Obit: M,FS1.ORG,EID:,"},
      {"old name",
       {{"FS1.ORG", "   RDN: CN=OLD\r\n"}},
       "NEW_RDN,Old Obj Name: CN=OLD,"},
      {"name before type within one item",
       {{"FS1.ORG", "DN: N Type = 1 T"}},
       "Obit: N Type = 1 T,FS1.ORG,EID:,T,"},
      {"type before flags within one item; the flags set the flag to 0",
       {{"FS1.ORG", "Type = 1 T Flags\r\nServerID\r\nCN=A"}},
       "Flags,lags,,CN=A"},
      {"the line end comes before the fragments of its item",
       {{"FS1.ORG", "Type = 1 T\r\nFound obituary DN: N\r\n"}},
       "T,\r\nObit: d obituary DN: N,FS1.ORG,EID:,"},
      {"bad message and issued are written as they are",
       {{"FS1.ORG", "Found obituary, DN: N\r\nType = 2 >>>\r\nFlags\r\n"}},
       "\r\nObit: N,FS1.ORG,EID:,Bad Message,Issued,"},
      {"reference row",
       {{"FS1.ORG", "XREF: K042 at ID001234\r\n- CN=REMOTE.O=ORG\r\n"}},
       "\r\nXREFCN=REMOTE.O=ORG,FS1.ORG,EID:ID001234,,,,K042"},
      {"the item after XREF is not handled as an item",
       {{"FS1.ORG", "XREF: K042 at ID001234\r\nFound obituary DN: CN=X\r\n"}},
       "\r\nXREFund obituary DN: CN=X,FS1.ORG,EID:ID001234,,,,K042"},
      {"the reference row comes before the name of its item",
       {{"FS1.ORG", "XREF: K042 DN: N at ID001234\r\n- CN=R\r\n"}},
       "\r\nXREFCN=R,FS1.ORG,EID:ID001234,,,,K042"
       "Obit: : K042 DN: N at ID001234,FS1.ORG,EID:,"},
      {"move fragment",
       {{"FS1.ORG",
         "   MoveObit ABCDEFGHIJKLMNOPQRSTUVW\r\nCN=NEWPLACE.O=ORG\r\n"}},
       ",Moved To: CN=NEWPLACE.O=ORG,ABCDEFGHIJKLMNOPQRST"},
      {"the item after MoveObit is not handled as an item",
       {{"FS1.ORG", "MoveObit X\r\nFound obituary DN: Z\r\n"}},
       ",Moved To: Found obituary DN: Z,X"},
      {"reference and move in one item",
       {{"FS1.ORG",
         "MoveObitXREF0123456789ABCDEFGHIJKLMNOP\r\n- CN=R\r\n"
         "CN=NEW\r\n"}},
       "\r\nXREFCN=R,FS1.ORG,EID:IJKLMNOP,,,,itXR,"
       "Moved To: CN=NEW,REF0123456789ABCDEFG"},
      {"the item after ServerID is tested for an obituary",
       {{"FS1.ORG", "ServerID\r\nFound obituary\r\n"}},
       "\r\n,Found obituary"},
      {"the item after ServerID is tested for a move",
       {{"FS1.ORG", "ServerID\r\nMoveObit ABC\r\nCN=NEW"}},
       ",MoveObit ABC,Moved To: CN=NEW,ABC"},
      {"the item after ServerID is tested for a reference",
       {{"FS1.ORG", "ServerID\r\nXREF: K042 at ID001234\r\n- CN=R"}},
       "\r\nXREFCN=R,FS1.ORG,EID:ID001234,,,,K042,XREF: K042 at ID001234"},
  };
  // The order of the pieces matters as much as their text. A marker that takes the next item uses
  // it up: after XREF or MoveObit that item starts nothing of its own, while after ServerID it is
  // still tested for an obituary, a reference and a move.
  for (const Case& c : cases) check(c);
}

// Items longer than a block are gathered in the reader's own buffer; those
// whose fields wait while the next item is read keep it, and the next item
// is gathered in another.
TEST(RowWriter, ItemsLongerThanABlockStayWhileTheNextIsRead) {
  // Larger than a block, so the item cannot lie whole in one. In the first case it ends in this
  // padding, so the entry ID, the last eight characters of the item, is eight letters p, while
  // kind and destination come from its start.
  const std::string pad(text::TextReader::kBlockSize + 1000, 'p');
  // One and a half blocks, so the item read next needs a buffer of its own as well. A different
  // letter shows at once if the two items were mixed up or one had overwritten the other.
  const std::string next_pad(text::TextReader::kBlockSize / 2 * 3, 'q');
  const Case cases[] = {
      {"reference and move in one long item",
       {{"FS1.ORG", "MoveObitXREF0123456789ABCDEFGHIJKLMNOP" + pad +
                        "\r\n- CN=R" + next_pad + "\r\nCN=NEW\r\n"}},
       "\r\nXREFCN=R" + next_pad + ",FS1.ORG,EID:" + pad.substr(0, 8) +
           ",,,,itXR,Moved To: CN=NEW,REF0123456789ABCDEFG"},
      {"a long name and ServerID in one item",
       {{"FS1.ORG", "Found obituary DN: N" + pad +
                        " ServerID\r\nCN=" + next_pad + "\r\n"}},
       // The obituary test goes to the item after ServerID.
       "Obit: d obituary DN: N" + pad +
           " ServerID,FS1.ORG,EID:,,CN=" + next_pad},
  };
  for (const Case& c : cases) check(c);
}

TEST(RowWriter, RowsAndPendingFieldsContinueAcrossLogs) {
  // In the last case the byte 0x1a ends the second log early: "DN: C" after it must not appear,
  // and the third log is still read from its first item. The literal is split behind \x1a because
  // a hex escape takes as many hex digits as follow, and the D of "DN" is one. The blank line and
  // lone comma before it must add nothing to the rows.
  const Case cases[] = {
      {"a row continues into the next log",
       {{"FS1.ORG", "Found obituary, DN: A\r\nType = 1 BACKLINK\r\n"},
        {"FS2.ORG", "Flags =     0004\r\nServerID\r\nCN=B\r\n"}},
       "\r\nObit: A,FS1.ORG,EID:,BACKLINK,0004,,CN=B"},
      {"the row state flag carries over",
       {{"FS1.ORG", "Type = 1 T"}, {"FS2.ORG", "ServerID\r\nCN=B"}},
       "T,CN=B"},
      {"a pending entry ID carries over",
       {{"FS1.ORG", "EID: AAAAAAAA\r\n"}, {"FS2.ORG", "DN: N\r\n"}},
       "Obit: N,FS2.ORG,EID:AAAAAAAA,"},
      {"each log is read from its first item to its end",
       {{"FS1.ORG", "Found obituary, DN: A"},
        {"FS2.ORG",
         "DN: B\r\n\r\n,\x1a"
         "DN: C"},
        {"FS3.ORG", "DN: D"}},
       "\r\nObit: A,FS1.ORG,EID:,Obit: B,FS2.ORG,EID:,Obit: D,FS3.ORG,EID:,"},
  };
  for (const Case& c : cases) check(c);
}

TEST(RowWriter, CellsHoldingCommaQuoteOrLineEndAreQuoted) {
  // Quotation marks around a log item let it hold commas and line ends and are not part of its
  // text; marks inside an unquoted item are text and come out doubled, so CN="Q" is written as
  // CN=""Q"" inside a quoted cell. In the two line feed cases the first line end of the log
  // decides: after "Checked\r\n" a lone line feed in the server stays as it is, while in a log
  // whose first line end is a line feed it comes out as CR LF.
  const Case cases[] = {
      {"name with a comma",
       {{"FS1.ORG", "\"DN: CN=Smith, John\""}},
       "\"Obit: CN=Smith, John\",FS1.ORG,EID:,"},
      {"name with quotation marks",
       {{"FS1.ORG", "DN: CN=\"Q\""}},
       "\"Obit: CN=\"\"Q\"\"\",FS1.ORG,EID:,"},
      {"server name with a quotation mark",
       {{"a\"b", "DN: N"}},
       "Obit: N,\"a\"\"b\",EID:,"},
      {"entry ID with a comma",
       {{"FS1.ORG", "\"EID: 12,45678\"\r\nDN: N"}},
       "Obit: N,FS1.ORG,\"EID:12,45678\","},
      {"old name with a line end",
       {{"FS1.ORG", "\"RDN: CN=A\r\nB\""}},
       "NEW_RDN,\"Old Obj Name: CN=A\r\nB\","},
      {"type with a comma", {{"FS1.ORG", "\"Type = 1 A,B\""}}, "\"A,B\","},
      {"flags with a comma",
       {{"FS1.ORG", "\"Flags =     00,4\""}},
       "\"00,4\","},
      {"server with a line feed in a log with CR LF line ends",
       {{"FS1.ORG", "Checked\r\nServerID,\"CN=A\nB\""}},
       ",\"CN=A\nB\""},
      {"server across a line end of a log with LF line ends",
       {{"FS1.ORG", "ServerID,\"CN=A\nB\""}},
       ",\"CN=A\r\nB\""},
      {"server with a carriage return",
       {{"FS1.ORG", "ServerID,\"CN=A\rB\""}},
       ",\"CN=A\rB\""},
      {"referenced object with a comma",
       {{"FS1.ORG", "XREF: K042 at ID001234,\"- CN=A,B\""}},
       "\r\n\"XREFCN=A,B\",FS1.ORG,EID:ID001234,,,,K042"},
      {"reference ID and kind with commas",
       {{"FS1.ORG", "\"XREF: K,42 at ID00,234\",- R"}},
       "\r\nXREFR,FS1.ORG,\"EID:ID00,234\",,,,\"K,42\""},
      {"move target with a comma, destination with a quotation mark",
       {{"FS1.ORG", "MoveObit AB\"CD\r\n\"CN=X,Y\""}},
       ",\"Moved To: CN=X,Y\",\"AB\"\"CD\""},
  };
  for (const Case& c : cases) check(c);
}

// A cell is everything between two separators: a server written after
// "ServerID", the kind of an external reference and the destination of a
// moved object get no comma after them, so what comes next goes on the
// same cell, in the next item or the next log. Such a cell is quoted whole.
TEST(RowWriter, CellsBuiltFromPiecesAreQuotedWhole) {
  // The opening quotation mark stands before the first piece, but whether it is needed may only be
  // known from a later one: CN=A followed by the type X,Y gives "CN=AX,Y" in quotes. So a cell
  // cannot be settled before the comma or line end that closes it. The case of three servers in a
  // row also shows that a server leaves the row state flag alone: after the type none of them gets
  // an empty column. A leading equals sign or a byte above 127 is no reason to quote.
  const Case cases[] = {
      {"a quoted server followed by the next backlink's type",
       {{"QS2.ACME",
         "Found obituary at VID: 00000001, EID: 0000B001, DN: "
         "CN=User1.O=ACME.ACME_TREE\r\n"
         "   TV: 2026/08/07 10:28:06 0004, Type = 0006 BACKLINK, Flags = "
         "0000\r\n"
         "   Backlink: Type = 00000001 DEAD, RemoteID = FFFFFFFF, ServerID = "
         "010000BD, \"CN=FS1, Main.O=ACME.ACME_TREE\"\r\n"
         "   Backlink: Type = 00000001 DEAD, RemoteID = FFFFFFFF, ServerID = "
         "010000BE, CN=FS2.O=ACME.ACME_TREE\r\n"}},
       "\r\nObit: CN=User1.O=ACME.ACME_TREE,QS2.ACME,EID:0000B001,BACKLINK,"
       "Issued,DEAD,\"CN=FS1, Main.O=ACME.ACME_TREEDEAD\","
       "CN=FS2.O=ACME.ACME_TREE"},
      {"plain pieces glued after ServerID stay as they are",
       {{"FS1.ORG", "Type = 1 T\r\nServerID\r\nCN=A\r\nType = 1 DEAD\r\n"}},
       "T,CN=ADEAD,"},
      {"a plain server followed by a type with a comma",
       {{"FS1.ORG", "Type = 1 T\r\nServerID\r\nCN=A\r\n\"Type = 1 X,Y\"\r\n"}},
       "T,\"CN=AX,Y\","},
      {"a server with a quotation mark followed by flags",
       {{"FS1.ORG", "ServerID\r\nCN=\"Q\"\r\nFlags =     0004\r\n"}},
       ",\"CN=\"\"Q\"\"0004\","},
      {"servers one after the other make one cell",
       {{"FS1.ORG",
         "Type = 1 T\r\nServerID\r\nCN=A\r\nServerID,\"CN=B,C\"\r\n"
         "ServerID\r\nCN=D\r\nFound obituary\r\n"}},
       "T,\"CN=ACN=B,CCN=D\"\r\n"},
      {"a server followed by an obituary's name",
       {{"FS1.ORG", "ServerID\r\n\"CN=A,B\"\r\nDN: N\r\n"}},
       ",\"CN=A,BObit: N\",FS1.ORG,EID:,"},
      {"a server followed by an old name",
       {{"FS1.ORG", "ServerID\r\n\"CN=A,B\"\r\nRDN: O\r\n"}},
       ",\"CN=A,BNEW_RDN\",Old Obj Name: O,"},
      {"a server ended by a line end",
       {{"FS1.ORG", "ServerID\r\n\"CN=A\r\nB\"\r\nFound obituary\r\n"}},
       ",\"CN=A\r\nB\"\r\n"},
      {"the kind of a reference followed by a name",
       {{"FS1.ORG", "\"XREF: K,42 at ID001234\",- R\r\nDN: N\r\n"}},
       "\r\nXREFR,FS1.ORG,EID:ID001234,,,,\"K,42Obit: N\",FS1.ORG,EID:,"},
      {"the kind of a reference followed by a type",
       {{"FS1.ORG", "XREF: K042 at ID001234\r\n- R\r\nType = 1 \"Q\r\n"}},
       "\r\nXREFR,FS1.ORG,EID:ID001234,,,,\"K042\"\"Q\","},
      {"a destination followed by a flags cell with a comma",
       {{"FS1.ORG", "MoveObit ABCD\r\nCN=N\r\n\"Flags =     00,4\"\r\n"}},
       ",Moved To: CN=N,\"ABCD00,4\","},
      {"a destination with a quotation mark followed by a type",
       {{"FS1.ORG", "MoveObit AB\"CD\r\nCN=N\r\nType = 1 T\r\n"}},
       ",Moved To: CN=N,\"AB\"\"CDT\","},
      {"the last cell of the report is quoted when it needs it",
       {{"FS1.ORG", "Type = 1 T\r\nServerID\r\n\"CN=A,B\"\r\n"}},
       "T,\"CN=A,B\""},
      {"a cell beginning with = and bytes above 127 are plain",
       {{"FS1.ORG", "ServerID\r\n=SUM(A1)\xe9\r\nType = 1 \xff\r\n"}},
       ",=SUM(A1)\xe9\xff,"},
  };
  for (const Case& c : cases) check(c);
}

TEST(RowWriter, CellsGoOnAcrossLogsAndAreQuotedWhole) {
  // The end of a log closes no cell, and an empty log between two others changes nothing. In the
  // third case the destination is a quotation mark and X, and the type T from the third log joins
  // it: an opening mark, the doubled mark, XT and the closing mark give """XT". The last case
  // shows that the joined name takes the server of the log it was read from, FS2.ORG.
  const Case cases[] = {
      {"a quoted server in one log, a type in the next",
       {{"FS1.ORG", "Type = 1 T\r\nServerID\r\n\"CN=A, B\"\r\n"},
        {"FS2.ORG", "Type = 1 DEAD\r\n"}},
       "T,\"CN=A, BDEAD\","},
      {"a plain server in one log, a server with a comma in the next",
       {{"FS1.ORG", "Type = 1 T\r\nServerID\r\nCN=A\r\n"},
        {"FS2.ORG", "ServerID,\"B,C\"\r\nFound obituary\r\n"}},
       "T,\"CN=AB,C\"\r\n"},
      {"a destination goes on through an empty log",
       {{"FS1.ORG", "MoveObit \"X\r\nCN=N\r\n"},
        {"FS2.ORG", ""},
        {"FS3.ORG", "Type = 1 T\r\n"}},
       ",Moved To: CN=N,\"\"\"XT\","},
      {"plain pieces across logs stay as they are",
       {{"FS1.ORG", "XREF: K042 at ID001234\r\n- R\r\n"},
        {"FS2.ORG", "DN: N\r\n"}},
       "\r\nXREFR,FS1.ORG,EID:ID001234,,,,K042Obit: N,FS2.ORG,EID:,"},
  };
  for (const Case& c : cases) check(c);
}

// Shared by the tests that end a report early. The expected rows are what had been written when it
// stopped, including a cell that was still open.
struct FailureCase {
  const char* what;
  std::string first_log;
  // Only looked for somewhere inside the failure's cause, so the rest of the wording may change
  // without breaking the cases.
  const char* quoted;  // what the failure names besides the log
  std::string rows;    // what OBITS.CSV keeps after the heading
};

TEST(RowWriter, ItemsWhoseNextItemIsMissingEndTheReport) {
  const FailureCase cases[] = {
      {"XREF as the last item",
       "Found obituary, DN: A\r\nType = 1 T\r\n  XREF: K042 at ID001234\r\n",
       "line 3: the item \"XREF: K042 at ID001234\"",
       "\r\nObit: A,FS1.ORG,EID:,T,"},
      {"XREF followed only by blanks", "DN: A\r\nXREF: K042 at ID001234,   ",
       "line 2: the item \"XREF: K042 at ID001234\"", "Obit: A,FS1.ORG,EID:,"},
      {"MoveObit as the last item", "DN: A\r\nType = 1 T\r\nMoveObit X\r\n",
       "line 3: the item \"MoveObit X\"", "Obit: A,FS1.ORG,EID:,T,"},
      {"ServerID as the last item", "DN: A\r\nType = 1 T, ServerID\r\n",
       "line 2: the item \"ServerID\"", "Obit: A,FS1.ORG,EID:,T,"},
      {"DN: alone", "DN: A\r\n\r\n DN:\r\n", "line 3: the item \"DN:\"",
       "Obit: A,FS1.ORG,EID:,"},
      {"blanks after the last item", "DN: A\r\n   ", "past end",
       "Obit: A,FS1.ORG,EID:,"},
      {"the open cell is written as it stands, quoted",
       "Type = 1 T\r\nServerID\r\n\"CN=A,B\"\r\nMoveObit X\r\n",
       "line 4: the item \"MoveObit X\"", "T,\"CN=A,B\""},
      {"the open cell is written as it stands, plain",
       "Type = 1 T\r\nServerID\r\nCN=A\r\nXREF: K042 at ID001234\r\n",
       "line 4: the item \"XREF: K042 at ID001234\"", "T,CN=A"},
  };
  for (const FailureCase& c : cases) {
    // The second log is sound by itself. It is there to show that the failure ends the whole
    // report and not just the first log: neither its row nor a progress call for it may appear.
    Report report({{"FS1.ORG", c.first_log}, {"FS2.ORG", "DN: B"}});
    try {
      report.write();
      // Reached only if write did not throw. ADD_FAILURE does not leave the test, so the rows are
      // still compared and the remaining cases still run.
      ADD_FAILURE() << "no failure: " << c.what;
    } catch (const Failure& failure) {
      // The subject is the name as the log table spells it, not the upper-case name under which
      // the file is stored.
      EXPECT_EQ(failure.subject(), "L1.obt") << c.what;
      EXPECT_NE(failure.cause().find(c.quoted), std::string::npos)
          << c.what << ": " << failure.cause();
    }
    // The rows can be read here because write has closed the output on its way out, after the
    // failure as well.
    EXPECT_EQ(report.rows(), c.rows) << c.what;
    EXPECT_EQ(report.logs_told(), (LogsTold::Told{{"FS1.ORG", "L1.obt"}}))
        << c.what;
  }
}

// Raises the interrupt flag as the report begins the named log, whose open
// then stops the report.
class InterruptAtLog : public ReportProgress {
 public:
  InterruptAtLog(InterruptFlag& flag, std::string log_name)
      : flag_(flag), log_name_(std::move(log_name)) {}
  // Called before the log is opened, which makes it the place to stop a report exactly between two
  // logs: the earlier log is finished and nothing of the named one has been read.
  void log_started(const discovery::LogEntry& entry) override {
    if (entry.log_name == log_name_) flag_ = 2;
  }

 private:
  // A reference, because the flag raised here must be the very one that Files looks at. The test
  // owns it and must keep it alive longer than both.
  InterruptFlag& flag_;
  std::string log_name_;
};

TEST(WriteReport, AStopWritesTheOpenCellAsItStands) {
  // The first log leaves a server cell open, and the second begins with a type that would join it.
  // The expected rows lack DEAD, so the open cell was written at the stop as it stood and was not
  // carried on.
  const FailureCase cases[] = {
      {"quoted", "Type = 1 T\r\nServerID\r\n\"CN=A,B\"\r\n", "",
       "T,\"CN=A,B\""},
      {"plain", "Type = 1 T\r\nServerID\r\nCN=A\r\n", "", "T,CN=A"},
  };
  for (const FailureCase& c : cases) {
    text::MemoryFileSystem fs;
    fs.files()["L1.OBT"] = c.first_log;
    fs.files()["L2.OBT"] = "Type = 1 DEAD\r\n";
    discovery::LogTable table;
    table.add("FS1.ORG", "L1.obt");
    table.add("FS2.ORG", "L2.obt");
    InterruptFlag flag = 0;
    InterruptAtLog progress(flag, "L2.obt");
    {
      // Files gets the same flag that progress raises; without it the open of the second log would
      // not notice the interrupt and the report would run to its end.
      text::Files files(fs, &flag);
      EXPECT_THROW(write_report(files, table, progress), Interrupted) << c.what;
      // Must come before the content is read below, since bytes of the report may still wait in
      // the output's buffer. The stop is caught by EXPECT_THROW, so this line is reached in either
      // case.
      files.close_all();
    }
    EXPECT_EQ(fs.files().at("OBITS.CSV").substr(kHeading.size()), c.rows)
        << c.what;
  }
}

// The quick steps against the general way

// What a writer made of one log.
struct Steps {
  std::string output;  // OBITS.CSV after the heading
  std::string failure;
  StepTrace trace;
  // Not expected to match between the two ways: it has to be 0 for the general run and is used to
  // show that a quick run really went the quick way.
  std::uint64_t quick = 0;  // steps taken the quick way
};

// Every step of `log` (server `server`), read `read_size` bytes at a time,
// quick steps allowed or not.
Steps steps_over(const std::string& log, const std::string& server,
                 std::size_t read_size, bool quick) {
  // A small read size makes lines end up split between reads at many places, which a quick step
  // has to notice before it relies on a whole line being in hand.
  text::MemoryFileSystem fs(read_size);
  fs.files()["L1.OBT"] = log;
  Steps steps;
  {
    text::Files files(fs);
    // The output is opened here by hand, without write_report, so no heading is written and the
    // file holds rows only.
    files.open_output("OBITS.CSV", text::kOutputFile);
    files.open_input("L1.obt", text::kLogFile);
    RowWriter rows(files.output(text::kOutputFile));
    // Must come before the first item is handled, as the run would otherwise already have taken
    // steps the quick way and would be no baseline.
    if (!quick) rows.take_no_quick_steps();
    try {
      rows.handle_rest_of_log(files, {server, "L1.obt", std::nullopt});
    } catch (const Failure& failure) {
      // The failure is kept as text and the run goes on below, so the bytes written before it and
      // the row state at that point are compared as well.
      steps.failure = failure.what();
    }
    // The last cell may still be open, as nothing but a comma or a line end closes it. Without
    // this call a difference in it would go unseen.
    rows.write_open_cell();
    steps.trace = rows.state().trace();
    steps.quick = rows.quick_steps_taken();
    files.close_all();
  }
  // Read only after the block above has closed the files and destroyed Files, so the content is
  // complete.
  steps.output = fs.files().at("OBITS.CSV");
  return steps;
}

// The same over `log` in memory as a chunk's writer takes it: the items
// from position `stop` on are left, and the first cell is held whole.
Steps chunk_steps_over(const std::string& log, const std::string& server,
                       std::uint64_t stop, bool quick) {
  text::MemoryFileSystem fs;
  Steps steps;
  text::Files files(fs);
  files.open_output("OBITS.CSV", text::kOutputFile);
  text::TextReader reader("L1.obt");
  // The reader works on the caller's string and no input file is opened, so the log must stay
  // alive for the whole run.
  reader.read_from(log);
  LogItems items(reader, "L1.obt");
  // A chunk's writer cannot know what the chunk before it left in the cell that its own first
  // piece continues. So the first cell is held whole and compared as the open cell, instead of
  // being written out with quotation marks decided too early.
  RowWriter rows(files.output(text::kOutputFile),
                 CsvWriter::Holding::kWholeCell);
  if (!quick) rows.take_no_quick_steps();
  try {
    // The stop is checked before a step begins, and it is also handed to handle_item, because one
    // call may take several quick steps and must not begin one at or after the stop.
    while (reader.position() < stop && !reader.at_end()) {
      rows.handle_item(items, server, stop);
    }
  } catch (const Failure& failure) {
    steps.failure = failure.what();
  }
  // The open cell and the reader's position and line are put in front of the report's bytes,
  // parted by bars. Two runs with equal rows still differ if one has read further or counted lines
  // differently, which would put the next chunk or a failure's line number in the wrong place.
  steps.output = std::string(rows.state().cells().open_cell()) + "|" +
                 std::to_string(reader.position()) + "|" +
                 std::to_string(reader.line());
  steps.trace = rows.state().trace();
  steps.quick = rows.quick_steps_taken();
  files.close_all();
  // The report's bytes are added after closing. The open cell is not written in this function, so
  // it shows up only in the part before the bars.
  steps.output += fs.files().at("OBITS.CSV");
  return steps;
}

// Takes the general run first: its count of quick steps must be 0, so swapping the arguments fails
// as soon as a quick step was taken. Besides the bytes it compares the trace, since a wrong entry
// ID or row state flag may not reach the output until a later log.
void expect_same_steps(const Steps& general, const Steps& quick,
                       const std::string& what) {
  EXPECT_EQ(general.output, quick.output) << what;
  EXPECT_EQ(general.failure, quick.failure) << what;
  EXPECT_EQ(general.trace.steps, quick.trace.steps) << what;
  EXPECT_EQ(general.trace.set_by, quick.trace.set_by) << what;
  EXPECT_EQ(general.trace.unsound_starts, quick.trace.unsound_starts) << what;
  EXPECT_EQ(general.trace.end.entry_id, quick.trace.end.entry_id) << what;
  EXPECT_EQ(general.trace.end.after_type, quick.trace.end.after_type) << what;
  // Guards the comparison itself. If the general run took quick steps too, both sides could share
  // one mistake and still agree.
  EXPECT_EQ(general.quick, 0u) << what;
}

// The three lines in the exact shape the quick steps know, without line ends, so that tests can
// cut them off or append to them at any byte.
constexpr std::string_view kObituaryLine =
    "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=User73787.O=ACME";
constexpr std::string_view kTvLine =
    "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACKLINK, Flags = 0001";
constexpr std::string_view kBacklinkLine =
    "   Backlink: Type = 00000004 NEW_RDN, RemoteID = EB643D1A, ServerID = "
    "01947EFE, CN=FS2.O=ACME";

// Enough common lines for the first steps, which are taken the general way.
std::string common_lines(int obituaries) {
  std::string lines;
  for (int i = 0; i < obituaries; ++i) {
    // Starting at 10000000 keeps the number at eight digits, so each obituary takes the same 240
    // bytes: 76 for its first line, 69 for the TV line and 95 for the backlink. Positions used as
    // stops can be worked out from that. The numbers differ, so a row with the wrong name or entry
    // ID shows in the output.
    const std::string n = std::to_string(10000000 + i);
    lines += "Found obituary at VID: " + n + ", EID: " + n + ", DN: CN=User" +
             n +
             ".O=ACME\r\n"
             "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACKLINK, "
             "Flags = 0001\r\n"
             "   Backlink: Type = 00000004 NEW_RDN, RemoteID = EB643D1A, "
             "ServerID = 01947EFE, CN=FS2.O=ACME\r\n";
  }
  return lines;
}

// Lines that each hold something the quick steps leave to the general way,
// or that they take only as far as it allows: between common lines, each
// gives the report and row state of the general way, with every block
// size, in one pass and in a chunk's writer.
TEST(RowWriter, QuickStepsLeaveAnythingUncommonToTheGeneralWay) {
  // Many entries change one thing in a common line: a byte of the fixed text, the width of a
  // field, a blank, a quotation mark, a marker inside a value. Strings holding zero bytes need a
  // length, as a plain literal would end at the first one: "Type = 0001 D", a zero byte, "EAD,
  // EID: 1" and another zero byte make the 26 given. Entries are not always a single line, and
  // their index is what a mismatch reports, so new ones are easiest to follow when added at the
  // end.
  const std::vector<std::string> lines = {
      "Found obituary, \"EID: 12345678\", DN: CN=A",
      "   Type = 0001 DE\"AD, Flags = 0000",
      "\tType = 0001 DEAD, \tFlags = 0000",
      "Type = 0001 D\nEAD, Fl\nags = 0000",
      std::string("Type = 0001 D\0EAD, EID: 1\0", 26),
      "Type = 1 A\rFlags = 2\rDN: CN=X",
      "DN: CN=" + std::string(80, 'L') + ", EID: " + std::string(70, 'E'),
      "Found obituary DN: CN=X, Type = 1 ServerID, EID: 1 Flags",
      "   RDN: CN=Old1, XREF: K042 at ID001234",
      "- CN=REMOTE.O=ORG",
      "   MoveObit Destination 2FB88236 62F2DF0C",
      "   CN=User61741.OU=Test.O=ACME",
      "XREF: K042 at ID001234, Found obituary, DN: CN=X, XREF, \"- CN=Q\"",
      "MoveObit X, ServerID, CN=Y, MoveObit, \"CN=Z,W\", MoveObit XREF, N",
      "RDN:x, RDN: , RDN: CN=A, XRDN: B, RDN: C DN: D",
      std::string(70, '-'),
      "Synchronization of CN=MAIL1.O=ACME.ACME_TREE: last success 2026/11/17",
      std::string(70, 'x') + "Type = 1 T, " + std::string(70, 'x') + "Fo",
      std::string(70, 'x') + "\"q, " + std::string(60, 'y') + "\nz",
      std::string(70, ' ') + "abc, \t" + std::string(70, 'z') + ", " +
          std::string(70, 'w') + std::string(1, '\0'),
      std::string(2000, 'L') + ", " + std::string(1000, 'M') + "DN: x",
      std::string(63, 'a') + "\r" + std::string(65, 'b') + "\r\r\n",
      "DN:x, EID:, Flags, Flags =     0004, Type = 0002 >>>, Type =  >>>  ",
      "ServerID, Found obituary at VID: 1",
      "ServerID\r\nEID: 12345678",
      "ServerID,,x, ServerID, \"CN=Q,R\", ServerID, Type = 1 T",
      "Second, Mon, Tyre, Flat, EIx, Fox, XRay, DNA, RDN",
      "EID: 1   , DN: x  ,   Type = 1 T   ",
      "   ,,,  ,",
      "",
      "DN:",
      // Backlink lines that are not quite as the logs write them.
      "   Backlink: Type = 00000004 DN:X, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2.O=ACME",
      "   Backlink: Type = 00000004 >>>, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2.O=ACME",
      "   Backlink: Type = 00000004 A, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2.EID:1",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=DNS.O=Fox",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2.Flags",
      "   Backlink: Type = Flags123 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=F\"S2",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=F\"S2\r\n   Backlink: Type = 00000004 DEAD, RemoteID = "
      "EB643D1A, ServerID = 01947EFE, CN=FS2",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2\r\n   Backlink: Type = 00000004 DE\"AD, RemoteID = "
      "EB643D1A, ServerID = 01947EFE, CN=FS2",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, \"CN=FS2\"",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, \"CN=FS2,O=X\"",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, \tCN=FS2",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2 ",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2 X",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, ",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB64,D1A, ServerID = "
      "01947EFE, CN=FS2",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB64 D1A, ServerID = "
      "0194 EFE, CN=FS2",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EIDN:XYZ, ServerID = "
      "Flags123, CN=FS2",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE\r, CN=FS2",
      "   Backlink: Type = 0000 004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2",
      "   Backlink: Type = EID:1234 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2",
      "   Backlink: Type = 00000004 , RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2",
      "   Backlink: Type = 00000004  DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2\nX",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2\r",
      std::string("   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, "
                  "ServerID = 01947EFE, CN=F\0S2",
                  83),
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, " +
          std::string(70, 'S'),
      "   Backlink: Type = 00000004 " + std::string(50, 'T') +
          ", RemoteID = EB643D1A, ServerID = 01947EFE, CN=FS2",
      "    Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2",
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2, X",
      // Obituary lines that are not quite as the logs write them.
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=A B",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=Flags.O=X",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: RDN:X",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=DNS.Fox",
      "Found obituary at VID: 9665,20A, EID: 1F310A06, DN: CN=A",
      "Found obituary at VID: 9665 20A, EID: 1F310A06, DN: CN=A",
      "Found obituary at VID: EIDN:XYZ, EID: 1F310A06, DN: CN=A",
      "Found obituary at VID: Flags123, EID: 1F310A06, DN: CN=A",
      "Found obituary at VID: 9665F20A, EID: 1F31 A06, DN: CN=A",
      "Found obituary at VID: 9665F20A, EID: Flags123, DN: CN=A",
      "Found obituary at VID: 9665F20A, EID: 1F310A0, DN: CN=A",
      "Found obituary at VID: 9665\r20A, EID: 1F310A06, DN: CN=A",
      "Found obituary at VID: 9665F20A, EID: 1F31,A06, DN: CN=A",
      "Found obituary at VID: 9665F20A, EID: 1F310A0 , DN: CN=A",
      "Found obituary at VID: 9665F20A, EID: 1F310A06 , DN: CN=A",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: ",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN:  ",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=\"Q\"",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: \"CN=Q\"",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=A\tB",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: \tCN=A",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=A\nB",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=A\r",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=A, Flags",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=A ",
      "Found obituary at VID: 9665F\"0A, EID: 1F310A06, DN: CN=A",
      std::string("Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=A\0B",
                  56),
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: " +
          std::string(70, 'N'),
      "found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=A",
      "Found obituary at VID:  9665F20A, EID: 1F310A06, DN: CN=A",
      "Found obituarY at VID: 9665F20A, EID: 1F310A06, DN: CN=A",
      "Found obituary at VID: 9665F20A, EIX: 1F310A06, DN: CN=A",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DX: CN=A",
      // Lines that differ from a shape only in a byte of its own text.
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerIX = "
      "01947EFE, CN=FS2",
      "   Backlink: Tipe = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2",
      "   Backlink: Type = 00000004 DEAD, RemoteIX = EB643D1A, ServerID = "
      "01947EFE, CN=FS2",
      // TV lines that are not quite as the logs write them.
      "   TV: 2026/09/05 05:21:55 0000, Typo = 0002 BACKLINK, Flags = 0001",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACKLINK, Flagz = 0001",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACKLINK, Flags = 01",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACKLINK, Flags =  0001",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACKLINK, Flags = 00,1",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACKLINK, Flags = 00011",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACK LINK, Flags = 0001",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 DN:X, Flags = 0001",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 >>>, Flags = 0001",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 \"B\", Flags = 0001",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACKLINK, Flags = EID:",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACKLINK, Flags = 00\r1",
      "   TV: 2026/09/05 05:21:55 0000, Type = Se02 BACKLINK, Flags = 0001",
      "   TV: 2026/09/05 05:21:55 XREF, Type = 0002 BACKLINK, Flags = 0001",
      "   TV: 2026/09/05 05:21:55 0000, Type = 0002 BACKLINK, Flags = 0001 ",
      "   TV: 2026/09/05 05:21:55 0000 , Type = 0002 BACKLINK, Flags = 0001",
      // Lines of a type, flags or old name that are not quite as the logs
      // write them.
      "   Type = 0001 DEAD,x",
      "   Type = 0001 DEAD, ",
      "   Type = 0001 DE AD,",
      "   Type = 0001 DN:X,",
      "   Type = 00 1 DEAD,",
      "   Type = 0001 DEAD,,",
      "   Type = 0001 \"DEAD\",",
      "   Type = 0001 DEAD",
      "   Type = 0001 DEAD,\r",
      "   Type = 0001 DEAD,\r\n   Flags =     0004",
      "   Type = 0001 DEAD,\r\n   Flags =    00004",
      "   Type = 0001 DEAD, \r\n   Flags =     0004",
      "   Type = 0001 DEAD,\r   Flags =     0004",
      "   Type = 0001 DEAD,\r\n   Flags =     0004, x",
      "   Type = 0001 DE AD,\r\n   Flags =     0004",
      "   Flags =     0004 ",
      "   Flags =    00004",
      "   Flags =     00,4",
      "   Flags =     0004, Type = 1 T",
      "   Flags =     EID:",
      "   Flag  =     0004",
      "   RDN: CN=Old1 X",
      "   RDN: ",
      "   RDN: \"CN=X\"",
      "   RDN: CN=Type = 1",
      "   RDN: CN=Old1, DN: CN=X",
      "   RDN: XREF",
      // Items longer than the index's window that hold markers.
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=User1 Office " +
          std::string(60, 'N') + " Wing.OU=HR.O=ACME",
      "   DN: CN=" + std::string(70, 'N') + " " + std::string(30, 'M') + "   ",
      "   DN: CN=\"Q\" " + std::string(70, 'N') + ", EID: 1",
      "   DN: CN=" + std::string(70, 'N') + "\nX",
      std::string("   DN: CN=", 10) + std::string(70, 'N') +
          std::string(1, '\0') + "X",
      "\tDN: CN=" + std::string(70, 'N'),
      std::string(60, ' ') + "DN: CN=" + std::string(70, 'N'),
      "DN: CN=" + std::string(1100, 'N'),
      "   Type = 0001 " + std::string(70, 'T') + " LONG TYPE, X",
      "   Type = 0001 " + std::string(70, 'T') + " >>>",
      "   Flags =     0004 " + std::string(70, 'F'),
      "   RDN: CN=Old " + std::string(70, 'O'),
      "   MoveObit Destination 2FB88236 62F2DF0C",
      "   CN=User6 " + std::string(70, 'U') + ".O=ACME",
      "   MoveObit Destination 2FB88236 62F2DF0C " + std::string(70, 'M'),
      "   CN=User6.O=ACME",
      "XREF: K042 at ID001234\r\n- CN=Remote " + std::string(70, 'R'),
      "XREF: K042 at ID001234 " + std::string(70, 'X') + "\r\n- CN=Remote " +
          std::string(70, 'R'),
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2 " +
          std::string(70, 'S'),
      "   Backlink: Type = 00000004 DEAD, RemoteID = EB643D1A, ServerID = "
      "01947EFE, CN=FS2 DN: " +
          std::string(70, 'S'),
      "ServerID " + std::string(70, 'S') + ", CN=FS2 " + std::string(70, 'S'),
      // Markers of long items about the index's windows: "RDN:" is found
      // through the "DN" after its first byte.
      "   " + std::string(55, 'x') + "RDN: CN=Old1",
      "   " + std::string(56, 'x') + "RDN: CN=Old1",
      "   " + std::string(57, 'x') + "RDN: CN=Old1",
      "   " + std::string(113, 'x') + "RDN: CN=Old1 " + std::string(10, 'y'),
      "   " + std::string(112, 'x') + "Type = 1 T",
      std::string(70, 'x') + " DN:",
      std::string(70, 'x') + " Type =   ",
      // External references and moved objects with the line their marker
      // announces, and lines that are not quite so.
      "XREF: K042 at ID001234\r\n- CN=Remote1.OU=HR.O=ACME",
      "External reference found:\r\nXREF: K042 at ID001234\r\n- CN=R.O=ACME",
      "External reference found: \r\nXREF: K042 at ID001234\r\n- CN=R",
      "External reference found:\r\n\r\nXREF: K042 at ID001234\r\n- CN=R",
      "External reference found:\r\nXREF: K042 at ID001234\r\n- \"CN=R\"",
      "External reference found:\r\nXREF: K042 at ID001234 \r\n- CN=R",
      "External reference found:\nXREF: K042 at ID001234\r\n- CN=R",
      "External reference found:, XREF: K042 at ID001234\r\n- CN=R",
      "External reference found:\r\n   RDN: CN=Old1",
      "XREF: K042 at ID001234\r\n- CN=R B",
      "XREF: K042 at ID001234\r\n-  CN=R",
      "XREF: K042 at ID001234\r\n- \"CN=R\"",
      "XREF: K042 at ID001234\r\n- \tCN=R",
      "XREF: K042 at ID001234\r\n- CN=DN:X",
      "XREF: K042 at ID001234\r\n- CN=R, X",
      "XREF: K042 at ID001234\r\n- CN=R ",
      "XREF: K042 at ID001234\r\n- ",
      "XREF: K042 at ID001234\r\n\r\n- CN=R",
      "XREF: K042 at ID001234\r- CN=R",
      "XREF: K042 at ID001234\n- CN=R",
      "XREF: K042 at ID001234 \r\n- CN=R",
      "XREF: K0,2 at ID001234\r\n- CN=R",
      "XREF: Fl42 at ID001234\r\n- CN=R",
      "XREF: K042 at ID001234\r\n- " + std::string(70, 'R'),
      "XREF: K042 at ID001234\r\n- CN=R\nX",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   CN=User6.OU=Test.O=ACME",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   CN=U X",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   \"CN=U\"",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   \tCN=U",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   CN=ServerID",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   ,CN=U",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   CN=U\r",
      "   MoveObit Destination 2FB8 236 62F2DF0C\r\n   CN=U",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n  CN=U",
      // Names with blanks, and names longer than the index's window, at the
      // end of an obituary, an external reference or a moved object.
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=User4 \"Floor\" "
      "Floor Service Contractor Account Account Service Account Office Wing "
      "Manager Shared Account Archive Office "
      "Wing.OU=Ops.OU=HR.O=ACME.ACME_TREE",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(70, 'N') + " ",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(70, 'N') + ", X",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(1000, 'N'),
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(70, 'N') + "\tX",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(70, 'N') + "\nX",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(70, 'N') + "\rX",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(70, 'N') + " Type = 1",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(52, 'N') + "RDN: x",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(53, 'N') + "RDN: x",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(54, 'N') + "RDN: x",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=" +
          std::string(110, 'N') + "RDN: x",
      "Found obituary at VID: 9665F20A, EID: 1F310A06, DN:  CN=A B",
      "XREF: K042 at ID001234\r\n- CN=Remote3 \"Shared\" Archive Floor Floor "
      "Printer Old Printer Account Shared Service.OU=Finance.O=ACME.ACME_TREE",
      "XREF: K042 at ID001234\r\n- CN=Remote3 " + std::string(70, 'R') +
          " ServerID",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   CN=User3 \"North\" "
      "North North Room Floor Room Account Account.OU=HR.O=ACME.ACME_TREE",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   CN=User3 " +
          std::string(70, 'U') + "  ",
      // Quoted items, a step of their own whatever they hold.
      "\"Note, values are as the replica reports them\"",
      "  \"Note, values\"  , x",
      "\"Note\"x, y",
      "\"Note\"   ",
      "\"Note\"\rDN: CN=X",
      "\"Note\" \r\r\n, x",
      "\"Note\"\t, x",
      "\"Note\r\nvalues\"",
      "\"Note\nvalues\"",
      "\"DN: CN=Quoted\", EID: 1",
      "\"ServerID\", CN=FS9",
      "\"ServerID\", \"CN=FS9\"",
      "\"Type = 1 T\"",
      "\"RDN:\"",
      "\"\"",
      "\"" + std::string(1100, 'q') + "\"",
      "\"" + std::string(100, 'q') + ", DN: x\"",
      // Lines of many plain items that hold no marker.
      "Values: 716,87,1,F8B,A18,9,8B,6FB,9B5,0,503,AF0,D,E87,6,",
      "Values: 1,22,333,4444,55555,1,22,333,4444,55555,1,22,333,4444,55555,"
      "1,22,333,4444,55555,1,22,333,4444,55555,1,22,333",
      "Values: 1,2,\t3,4",
      "Values: 1,2, \"3\",4",
      "Values: 1,2,3\n,4",
      std::string("Values: 1,2,3\0,4", 16),
      "Values: 1,2,Fox,DN: x,5",
      "Values: 1, ,  ,2  ,   ",
      "Values: 1,2," + std::string(70, 'v') + ",3",
      "   Purge time: 2026/08/18 21:08:29, Status = pending",
      "a," + std::string(60, 'b') + ",c," + std::string(50, ' ') + "d",
  };
  // The server's name is a cell of obituary and reference rows. One name is plain, one holds a
  // comma and one a quotation mark, so the quick steps are also tried where that cell has to be
  // quoted or its marks doubled.
  const std::vector<std::string> servers = {"FS1.ORG", "FS1,ORG", "F\"S"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line stands between common lines twice. What it leaves behind, such as an open quotation
    // mark, a waiting entry ID or a raised flag, meets the quick steps that follow, and the second
    // time it starts from the state the first one caused.
    const std::string log = common_lines(30) + lines[i] + "\r\n" +
                            common_lines(3) + lines[i] + "\r\n" +
                            common_lines(2);
    for (const std::string& server : servers) {
      // With 7 or 61 bytes a read ends inside nearly every common line; 4096 holds several
      // obituaries of 240 bytes, and the largest size takes the whole log at once.
      for (std::size_t read_size : {7, 61, 4096, 1 << 20}) {
        const std::string what = "line " + std::to_string(i) + ", server " +
                                 server + ", reads of " +
                                 std::to_string(read_size);
        const Steps general = steps_over(log, server, read_size, false);
        const Steps quick = steps_over(log, server, read_size, true);
        expect_same_steps(general, quick, what);
        // The common lines around it were taken quickly.
        if (read_size > 64) {
          // Without this the test would also pass if the quick steps never ran. It is left out for
          // the two small sizes, where too few bytes may be in hand for a quick step.
          EXPECT_GT(quick.quick, 100u) << what;
        }
      }
      // A stop at 1 allows only a step that begins at the very first byte. The 30 leading
      // obituaries take 7200 bytes, so 4000 falls in a backlink line and 7013 in the name of the
      // last obituary. Fifty bytes before the end lies in the final backlink line, and the largest
      // value means no stop at all.
      for (std::uint64_t stop :
           {std::uint64_t{1}, std::uint64_t{4000}, std::uint64_t{7013},
            std::uint64_t{log.size() - 50}, std::uint64_t{UINT64_MAX}}) {
        expect_same_steps(chunk_steps_over(log, server, stop, false),
                          chunk_steps_over(log, server, stop, true),
                          "line " + std::to_string(i) + ", server " + server +
                              ", stop " + std::to_string(stop));
      }
      // Ends the test at the first line that differs, as the same mistake would otherwise be
      // reported again for each later line, server and size.
      if (HasFailure()) return;
    }
  }
}

// The quick steps look at no byte past the bytes in hand: a block filled to
// its end, the last bytes blanks (also after a line they pass over) or a
// long item without its end.
TEST(RowWriter, QuickStepsStayInTheBlock) {
  const std::size_t block = text::TextReader::kBlockSize;
  // The tails are what the block ends with: complete lines, lines cut before or inside their line
  // end, announced lines that are missing, open quotation marks, and runs of blanks or letters.
  // Each is a place where looking one byte ahead would leave the block.
  for (const std::string& tail :
       {std::string(5, ' '),
        std::string(70, ' '),
        std::string(70, 'L'),
        std::string(62, ' ') + std::string(40, 'L'),
        std::string("\r"),
        std::string(kBacklinkLine) + "\r\n",
        std::string(kBacklinkLine) + "\r",
        std::string(kBacklinkLine),
        std::string(kObituaryLine) + "\r\n",
        std::string(kObituaryLine) + "\r",
        std::string(kObituaryLine),
        std::string(kTvLine) + "\r\n",
        std::string(kTvLine) + "\r",
        std::string(kTvLine),
        "Entry 2 checked\r\n" + std::string(400, ' '),
        "Entry 2 checked\r\n" + std::string(40, ' '),
        "Entry 2 checked\r\n" + std::string(400, ' ') + "x",
        std::string("XREF: K042 at ID001234\r\n"),
        std::string("XREF: K042 at ID001234\r\n- CN=R"),
        std::string("XREF: K042 at ID001234\r\n- CN=R\r"),
        std::string("XREF: K042 at ID001234\r\n- CN=R\r\n"),
        std::string("   MoveObit Destination 2FB88236 62F2DF0C\r\n   CN=U"),
        std::string("   MoveObit Destination 2FB88236 62F2DF0C\r\n   CN=U\r"),
        std::string("\"Note, x\""),
        std::string("\"Note, x\"  "),
        std::string("\"Note\"\r"),
        std::string("\"Note"),
        std::string("\"Note\","),
        std::string(kObituaryLine) + " " + std::string(100, 'N') + "\r\n",
        std::string(kObituaryLine) + " " + std::string(100, 'N') + "\r",
        std::string(kObituaryLine) + " " + std::string(100, 'N'),
        std::string(kObituaryLine) + " " + std::string(100, 'N') + "\r\nX",
        std::string("XREF: K042 at ID001234\r\n- CN=R ") + std::string(80, 'R'),
        std::string("External reference found:\r\nXREF: K042 at ID001234\r\n"),
        std::string("External reference found:\r\nXREF: K042 at ID001234\r\n- "
                    "CN=R\r"),
        std::string("   Type = 0001 DEAD,\r\n"),
        std::string("   Type = 0001 DEAD,\r\n   Flags =     0004"),
        std::string("   Type = 0001 DEAD,\r\n   Flags =     0004\r"),
        std::string("   Type = 0001 DEAD,\r\n") + std::string(40, ' '),
        std::string("   Type = 0001 DEAD,\r\n") + std::string(70, ' '),
        std::string("   Type = 0001 DEAD,\r\n") + std::string(70, ' ') + "x",
        std::string("Values: 1,2,3,"),
        std::string("Values: 1,2,3\r"),
        std::string("Values: 1,2,3")}) {
    std::string log = common_lines(30);
    // Leaves between 184 and 200 bytes before the tail. That is room for the line of dashes and
    // its line end, so the subtraction below, done in an unsigned type, cannot wrap around.
    while (log.size() + 200 + tail.size() < block) {
      log += "Entry 1 checked\r\n";
    }
    // The dashes take up what is left: with 190 bytes free, 188 dashes and the line end bring the
    // tail to finish exactly on the last byte of the block. The assertion below guards this sum.
    log +=
        std::string(block - log.size() - tail.size() - 2, '-') + "\r\n" + tail;
    ASSERT_EQ(log.size(), block);
    // Here the log ends where the block ends, so the tail is also the last thing in the file, and
    // failures for a missing next item have to match.
    expect_same_steps(steps_over(log, "FS1.ORG", 1 << 20, false),
                      steps_over(log, "FS1.ORG", 1 << 20, true),
                      "a tail of " + std::to_string(tail.size()));
    // The same tail, but now the log goes on behind the block. The bytes in hand end at the same
    // place, yet the item or line end may be completed by the next read, so the quick steps may
    // not take the end of the block for the end of the log.
    expect_same_steps(steps_over(log + "\r\nDN: x", "FS1.ORG", 1 << 20, false),
                      steps_over(log + "\r\nDN: x", "FS1.ORG", 1 << 20, true),
                      "a tail of " + std::to_string(tail.size()) + " and more");
  }
}

// A chunk that stops at any byte of a backlink line, an obituary line, a
// TV line, type and flags lines, an external reference, a moved object,
// quoted items or a line of values, or of the lines around them, takes the
// steps the general way takes up to there.
TEST(RowWriter, QuickStepsStopWhereTheChunkStopsInABacklinkLine) {
  const std::string line(kBacklinkLine);
  // Every shape of line with a quick way of its own stands here between common lines, the backlink
  // line twice so that one follows directly on another.
  const std::string log =
      common_lines(30) + line + "\r\n" + line + "\r\n" +
      std::string(kObituaryLine) + "\r\n" + std::string(kTvLine) +
      "\r\n"
      "   Type = 0001 DEAD,\r\n   Flags =     0004\r\n"
      "XREF: K042 at ID001234\r\n- CN=Remote1.O=ACME\r\n"
      "External reference found:\r\nXREF: K042 at ID001234\r\n- CN=R.O=A\r\n"
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   CN=User6.O=ACME\r\n" +
      std::string(kObituaryLine) + " " + std::string(70, 'N') +
      "\r\n"
      "\"Note, values\", \"DN: CN=Q\"\r\n"
      "Values: 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\r\n" +
      common_lines(2);
  // The leading common lines take 7200 bytes and the lines under test 778. Starting 100 bytes
  // before them, the 1020 stops cover all of their bytes and run on 142 bytes into the common
  // lines behind. Lines added to this log need a larger count in the loop below.
  const std::size_t from = common_lines(30).size() - 100;
  for (std::uint64_t stop = from; stop < from + 1020; ++stop) {
    expect_same_steps(chunk_steps_over(log, "FS1.ORG", stop, false),
                      chunk_steps_over(log, "FS1.ORG", stop, true),
                      "stop " + std::to_string(stop));
    if (HasFailure()) return;
  }
}

// A write of the report that fails in the middle of a line's steps: the
// reader is left after the steps taken, so that the general way, stopped
// there, begins every step but the one whose write failed. The report's
// blocks end at every byte of a few hundred, and so in each step of the
// lines.
TEST(RowWriter, QuickStepsWhoseWriteFailsLeaveTheReaderAfterTheStepsTaken) {
  const std::string log = common_lines(60);
  std::uint64_t quick_failures = 0;
  // A row here takes roughly 90 bytes, so 400 neighbouring sizes move the end of the block over
  // more than four whole rows, through each cell and separator. Sixty obituaries give enough rows
  // to fill the largest of these blocks.
  for (std::size_t block = 3000; block < 3400; ++block) {
    const std::string what = "blocks of " + std::to_string(block);
    // The size given here is the size of the report's blocks. The log is not read through this
    // file system but handed to the reader from memory below.
    text::MemoryFileSystem memory(block);
    // The write of the first full block is the one that fails. Until then the rows only gather in
    // the output's buffer, so the failure appears in the middle of whichever step fills it.
    text::FaultyFileSystem fs(memory, 1, ENOSPC,
                              text::FaultyFileSystem::kWrite);
    text::Files files(fs);
    files.open_output("OBITS.CSV", text::kOutputFile);
    text::TextReader reader("L1.obt");
    reader.read_from(log);
    LogItems items(reader, "L1.obt");
    RowWriter rows(files.output(text::kOutputFile));
    // No stop is given, so the writer is free to take as many quick steps in one call as the lines
    // allow; the failure has to leave the reader at the right place even then.
    EXPECT_THROW(while (!reader.at_end()) rows.handle_item(items, "FS1.ORG"),
                 Failure)
        << what;
    // Counts steps begun, the failed one included, and so has to be read before comparing with the
    // steps of the replay.
    const std::uint64_t begun = rows.state().steps();
    // Replays the log the general way, without faults, up to where the failed run left its reader.
    // If the quick way had moved the reader too far or not far enough, the replay would take more
    // or fewer steps.
    const Steps general =
        chunk_steps_over(log, "FS1.ORG", reader.position(), false);
    // The one step of difference is the one whose write failed: it was begun, but the reader still
    // stands in front of it.
    EXPECT_EQ(general.trace.steps + 1, begun) << what;
    // Adds 1 for a run that had taken quick steps before its write failed. The total is checked at
    // the end.
    quick_failures += rows.quick_steps_taken() > 0;
    files.close_all();
    if (HasFailure()) return;
  }
  // One for each block size from 3000 to 3399, so no run reached its failure by the general way
  // alone.
  EXPECT_EQ(quick_failures, 400u);
}

// Random logs of common lines and wild pieces: the quick steps give the
// bytes, failures and row state of the general way.
TEST(RowWriter, QuickStepsGiveWhatTheGeneralWayGivesOnRandomLogs) {
  // Pieces are joined without separators, so markers land inside names, quotation marks stay open
  // over many lines and lines lose their ends. Commas and line ends are listed more than once to
  // be drawn more often. The zero byte is built with a count, because a literal holding only that
  // byte would turn into an empty string.
  static const std::vector<std::string> kPieces = {
      "DN: ",
      "RDN: ",
      "Type = ",
      "ServerID",
      "Flags =     0004",
      "EID: ",
      "Found obituary",
      "XREF",
      "MoveObit",
      ",",
      ",",
      ", ",
      "\"",
      " ",
      "\t",
      "\r",
      "\n",
      "\r\n",
      "\r\n",
      "\r\n",
      std::string(1, '\0'),
      ">>>",
      "CN=X.O=Y",
      "abc",
      "ID000123",
      "   Backlink: Type = 00000001 DEAD",
      std::string(70, '-'),
      std::string(130, 'L'),
      std::string(60, ' '),
      "   Backlink: Type = 00000004 NEW_RDN",
      ", RemoteID = EB643D1A",
      ", ServerID = 01947EFE",
      ", CN=FS2.O=ACME",
      "Found obituary at VID: 9665F20A",
      ", EID: 1F310A06",
      ", DN: CN=User73787.O=ACME",
      "   TV: 2026/09/05 05:21:55 0000",
      ", Type = 0002 BACKLINK",
      ", Flags = 0001",
      "   Type = 0001 DEAD,",
      "   Flags =     0004",
      "   RDN: CN=Old1",
      "   Type = 0001 DEAD,\r\n   Flags =     0004",
      "XREF: K042 at ID001234\r\n- CN=R.O=X",
      "External reference found:\r\n",
      "   MoveObit Destination 2FB88236 62F2DF0C\r\n   CN=U.O=A",
      "\"Note, values\"",
      "Values: 1,2,3,",
      ", DN: CN=User1 Old Wing Building Office Wing Room Wing Temporary Office "
      "Contractor Old Desk.OU=IT.O=ACME"};
  std::uint64_t quick_steps = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    // The sequence of mt19937 is fixed by the C++ standard, and the numbers are reduced with % and
    // not through a distribution, whose results may differ between libraries. So the seed in a
    // failure message is enough to build the same log again anywhere.
    std::mt19937 rng(seed);
    std::string log = common_lines(25);
    const unsigned parts = rng() % 400;
    for (unsigned i = 0; i < parts; ++i) {
      // About one part in four is one to three common obituaries. They bring the writer back to
      // lines the quick steps can take, so the wild pieces are met from both ways of working.
      if (rng() % 4 == 0) {
        log += common_lines(1 + static_cast<int>(rng() % 3));
      } else {
        log += kPieces[rng() % kPieces.size()];
      }
    }
    const std::size_t read_size = 1 + rng() % 2048;
    const std::string what = "seed " + std::to_string(seed);
    const Steps quick = steps_over(log, "FS1.ORG", read_size, true);
    expect_same_steps(steps_over(log, "FS1.ORG", read_size, false), quick,
                      what);
    quick_steps += quick.quick;
    // From 0 to the size of the log, both included: at 0 no step is taken at all, at the size the
    // whole log is.
    const std::uint64_t stop = rng() % (log.size() + 1);
    expect_same_steps(chunk_steps_over(log, "FS1.ORG", stop, false),
                      chunk_steps_over(log, "FS1.ORG", stop, true),
                      what + ", stop " + std::to_string(stop));
    if (HasFailure()) return;
  }
  // Summed over all seeds, since a single log may be short or nearly all wild pieces. It fails if
  // the quick steps gave up so often that the comparison said little.
  EXPECT_GT(quick_steps, 10000u);
}

// A folder in memory whose report is written in blocks of kBlock bytes,
// the interrupt flag raised as the Nth of them is written: in the middle of
// a step, as a key press arrives at any time.
class InterruptAtReportBlock : public text::FileSystem {
 public:
  static constexpr std::size_t kBlock = 1000;

  InterruptAtReportBlock(text::MemoryFileSystem& files, InterruptFlag& flag,
                         int blocks)
      : files_(files), flag_(flag), left_(blocks) {}
  // How many bytes of the report were written when the flag was raised.
  std::size_t raised_at() const { return raised_at_; }

  std::unique_ptr<text::InputSource> open_input(
      const std::string& name) override {
    return files_.open_input(name);
  }
  std::unique_ptr<text::OutputSink> open_output(
      const std::string& name) override {
    // The flag and the counters belong to the file system and not to one output, so every file
    // opened for writing counts towards the same number of blocks. The test opens just the report.
    return std::make_unique<Output>(*this, files_.open_output(name));
  }
  void remove(const std::string& name) override { files_.remove(name); }

 private:
  class Output : public text::OutputSink {
   public:
    Output(InterruptAtReportBlock& owner,
           std::unique_ptr<text::OutputSink> sink)
        : owner_(owner), sink_(std::move(sink)) {}
    // Fixes the size of the report's blocks for whoever writes here, whatever the wrapped sink
    // would ask for. The limit of one further block in the test relies on it.
    std::size_t block_size() const override { return kBlock; }
    void write(const char* data, std::size_t size) override {
      owner_.written_ += size;
      // Equal to 0 just once, as the count then goes on below zero. The flag is raised a single
      // time and raised_at_ is not overwritten by later blocks.
      if (--owner_.left_ == 0) {
        owner_.flag_ = 2;
        // The size was added before the test, so this counts the block now being written as well.
        // That block is still passed on below, which is why the report can never be shorter than
        // this.
        owner_.raised_at_ = owner_.written_;
      }
      sink_->write(data, size);
    }
    void close() override { sink_->close(); }

   private:
    InterruptAtReportBlock& owner_;
    std::unique_ptr<text::OutputSink> sink_;
  };

  text::MemoryFileSystem& files_;
  InterruptFlag& flag_;
  int left_;
  std::size_t written_ = 0;
  std::size_t raised_at_ = 0;
};

// An interrupt raised while a long log is reported stops the rows within
// one block of the report from where it was raised, both ways: the quick
// steps look at the flag between their steps, as the general way does
// before each item it reads, and do not run on to the end of the bytes in
// hand (a quarter of a MiB of the log, some hundred blocks of rows).
TEST(RowWriter, AnInterruptStopsTheRowsWithinOneBlock) {
  const std::string log = common_lines(3000);  // about 0.7 MiB
  // The uninterrupted report, against which each interrupted one must be a prefix. Its rows are
  // the same both ways, so one run serves for both.
  const Steps full = steps_over(log, "FS1.ORG", 1 << 20, true);
  for (bool quick : {true, false}) {
    // With rows of roughly 90 bytes the full report is about 260 blocks, so even the 200th is
    // written well before the log ends and the interrupt has something to cut off.
    for (int blocks : {3, 100, 200}) {
      const std::string what = std::string(quick ? "quick" : "general") +
                               ", at block " + std::to_string(blocks);
      text::MemoryFileSystem memory(1 << 20);
      memory.files()["L1.OBT"] = log;
      InterruptFlag flag = 0;
      InterruptAtReportBlock fs(memory, flag, blocks);
      std::uint64_t quick_steps = 0;
      {
        // The same flag goes to Files and to the wrapper: one raises it and the other lets the
        // rows see it.
        text::Files files(fs, &flag);
        files.open_output("OBITS.CSV", text::kOutputFile);
        files.open_input("L1.obt", text::kLogFile);
        RowWriter rows(files.output(text::kOutputFile));
        if (!quick) rows.take_no_quick_steps();
        EXPECT_THROW(
            rows.handle_rest_of_log(files, {"FS1.ORG", "L1.obt", std::nullopt}),
            Interrupted)
            << what;
        // The stop may have left a cell open. It is written here as a run would do it, so the end
        // of the report can be compared with the full one.
        rows.write_open_cell();
        quick_steps = rows.quick_steps_taken();
        files.close_all();
      }
      const std::string report = memory.files().at("OBITS.CSV");
      const std::size_t raised_at = fs.raised_at();
      EXPECT_GT(raised_at, 0u) << what;
      EXPECT_GE(report.size(), raised_at) << what;
      // What is still written after the flag was raised is the rest of the step under way and the
      // bytes waiting in the buffer, together at most one block. Quick steps that ignored the flag
      // would go past this by many blocks.
      EXPECT_LE(report.size(), raised_at + InterruptAtReportBlock::kBlock)
          << what;
      // Stopping early may shorten the report but not change it: no step is left half written in a
      // different form, skipped or repeated.
      EXPECT_EQ(report, full.output.substr(0, report.size())) << what;
      // The third block is filled after some 30 rows, too early to ask for this many quick steps.
      // By the hundredth more than a thousand rows are written, so the interrupt surely hit the
      // quick way at work.
      if (quick && blocks > 3) {
        EXPECT_GT(quick_steps, 1000u) << what;
      } else if (!quick) {
        EXPECT_EQ(quick_steps, 0u) << what;
      }
    }
  }
}

}  // namespace
}  // namespace dalven::report
