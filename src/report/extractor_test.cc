/*
 * Runs an Extractor over short logs held in memory and compares the pending fields and the
 * returned item text with what is expected. A LogFixture opens the log and hands out its items; a
 * test takes one with next() and passes it to extract() together with the same reader, from which
 * a server marker takes the item after it. The tests cover a single extraction, fields carried
 * over several items, and items that must end in a Failure.
 */
#include "report/extractor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/memory_file_system.h"
#include "text/failure.h"
#include "text/file_numbers.h"

namespace dalven::report {

namespace {

// The pending fields that are not empty, as "field=[value]" pieces.
std::string shown(const PendingFields& f) {
  std::string text;
  auto piece = [&text](const char* field, std::string_view value) {
    // An empty field leaves no trace, so an expected "" cannot tell a name cut to nothing, as from
    // "xDN:", from one never set.
    if (value.empty()) return;
    if (!text.empty()) text += ' ';
    text += std::string(field) + "=[" + std::string(value) + "]";
  };
  piece("name", f.name);
  piece("old_name", f.old_name);
  piece("type", f.type);
  piece("server", f.server);
  piece("flags", f.flags);
  piece("entry_id", f.entry_id);
  return text;
}

// A log in memory, open as the log file, read item by item.
class LogFixture {
 public:
  explicit LogFixture(const std::string& log) {
    // Stored in upper case but opened as "LOG.obt": the tests rely on the lookup matching both
    // spellings.
    fs_.files()["LOG.OBT"] = log;
    files_.open_input("LOG.obt", text::kLogFile);
    // Built here and not in an initializer because the log must be open first.
    items_ = std::make_unique<LogItems>(files_, "LOG.obt");
  }
  LogItems& items() { return *items_; }

 private:
  // The order of these members matters: files_ is initialized from fs_, and items_, declared last,
  // is destroyed before the files it reads.
  text::MemoryFileSystem fs_;
  text::Files files_{fs_};
  std::unique_ptr<LogItems> items_;
};

struct Case {
  const char* what;
  std::string log;           // the first item is extracted
  std::string fields;        // the pending fields after it, shown()
  std::string current_item;  // what the row writer goes on with
};

// Cuts count from the start of the item, not from the marker. In "xDN: abc" the name starts at the
// fifth character, the blank, giving " abc"; in "Flags =     0004 EID: x" the entry ID is
// characters 6 to 13, " =     0".
TEST(Extractor, FillsThePendingFieldsFromOneItem) {
  const Case cases[] = {
      {"name", "DN: CN=USER1.O=ORG", "name=[CN=USER1.O=ORG]",
       "DN: CN=USER1.O=ORG"},
      {"old name leaves the name alone", "RDN: CN=OLDNAME",
       "old_name=[CN=OLDNAME]", "RDN: CN=OLDNAME"},
      {"the name cut is at the fifth character", "xDN: abc", "name=[ abc]",
       "xDN: abc"},
      {"a bare marker after one character gives an empty name", "xDN:", "",
       "xDN:"},
      {"old name cut at the sixth character", "xRDN: old", "old_name=[ old]",
       "xRDN: old"},
      {"the first item of a real obituary line holds no marker",
       "   Found obituary at VID: 00054980, EID: 11000FE8", "",
       "Found obituary at VID: 00054980"},
      {"type after the last blank", "   Type = 0003 BACKLINK,",
       "type=[BACKLINK]", "Type = 0003 BACKLINK"},
      {"no type", "Type = 0002 >>>", "type=[Bad Message]", "Type = 0002 >>>"},
      {"no type, quoted with a trailing blank", "\"Type = 0002 >>> \"", "",
       "Type = 0002 >>> "},
      {"a tab after >>> stays part of the type", "Type = 0002 >>>\t",
       "type=[>>>\t]", "Type = 0002 >>>\t"},
      {"backlink type", "Backlink: Type = 00000001 INHIBIT_MOVE",
       "type=[INHIBIT_MOVE]", "Backlink: Type = 00000001 INHIBIT_MOVE"},
      {"flags in characters 13 to 27", "Flags =     0004", "flags=[0004]",
       "Flags =     0004"},
      {"flags cut at character 27", "Flags =      ABCDEFGHIJKLMNOPQ",
       "flags=[ABCDEFGHIJKLMN]", "Flags =      ABCDEFGHIJKLMNOPQ"},
      {"short flags are issued", "Flags = 0001", "flags=[Issued]",
       "Flags = 0001"},
      {"bare flags are issued", "   Flags", "flags=[Issued]", "Flags"},
      {"the first item of a real TV line holds no marker",
       "TV: 2026/08/07 10:28:06 0004, Type = 0006 BACKLINK, Flags = 0000", "",
       "TV: 2026/08/07 10:28:06 0004"},
      {"entry ID", "EID: ID000001", "entry_id=[ID000001]", "EID: ID000001"},
      {"entry ID cut at eight characters", "EID: 11000FE8XYZ",
       "entry_id=[11000FE8]", "EID: 11000FE8XYZ"},
      {"bare entry ID marker", "EID:", "", "EID:"},
      {"server from the next item", "ServerID\r\nCN=FS2.O=ORG\r\n",
       "server=[CN=FS2.O=ORG]", "CN=FS2.O=ORG"},
      {"type and server in one item",
       "Backlink: Type = 00000001 INHIBIT_MOVE ServerID, CN=FS2.O=ORG",
       "type=[ServerID] server=[CN=FS2.O=ORG]", "CN=FS2.O=ORG"},
      {"the replacement is tested for flags and entry ID",
       "ServerID\r\nFlags =     0004 EID: x",
       "server=[Flags =     0004 EID: x] flags=[0004 EID: x] "
       "entry_id=[ =     0]",
       "Flags =     0004 EID: x"},
      {"the replacement is not tested for names or types",
       "ServerID\r\nRDN: DN: Type = X", "server=[RDN: DN: Type = X]",
       "RDN: DN: Type = X"},
      {"a quoted replacement keeps its comma", "ServerID,\"CN=A,B\"",
       "server=[CN=A,B]", "CN=A,B"},
      {"markers are case-sensitive", "dn: x, type = y, flags, eid: z", "",
       "dn: x"},
  };
  for (const Case& c : cases) {
    // A new log and extractor for each row, so no field carries over from the row before.
    LogFixture log(c.log);
    Extractor extractor;
    std::string current(extractor.extract(log.items().next(), log.items()));
    EXPECT_EQ(shown(extractor.fields()), c.fields) << c.what;
    EXPECT_EQ(current, c.current_item) << c.what;
  }
}

TEST(Extractor, FieldsKeepTheirValueUntilTheirStepFiresAgain) {
  LogFixture log("DN: A, EID: ID1, Flags, noise, DN: B, Type = 1 T\r\n");
  Extractor extractor;
  // Six is the number of items in the log above; change both together. "noise" must leave the
  // fields alone, and the second "DN:" replaces A with B.
  for (int i = 0; i < 6; ++i) {
    extractor.extract(log.items().next(), log.items());
  }
  EXPECT_EQ(shown(extractor.fields()),
            "name=[B] type=[T] flags=[Issued] entry_id=[ID1]");
}

struct FailureCase {
  const char* what;
  std::string log;
  const char* item;  // the item the failure quotes
  const char* line;  // and its line
};

// A bare "DN:" has three characters, too few for a cut at the fifth, while "xDN:" has four and
// yields an empty name. A server marker with no item after it fails too, and the line expected is
// the marker's own.
TEST(Extractor, ItemsThatBreakTheirMarkerEndTheRunNamingLogItemAndLine) {
  // The literal with byte 26 is split because a hex escape would take the following "C" as another
  // digit.
  const FailureCase cases[] = {
      {"bare name marker", "x\r\nDN:\r\n", "\"DN:\"", "line 2"},
      {"bare name marker, quoted", "x\r\n\r\n\"DN:\"", "\"DN:\"", "line 3"},
      {"bare old-name marker", "RDN:, y", "\"RDN:\"", "line 1"},
      {"server marker as the last item", "a\r\nb\r\n   ServerID\r\n",
       "\"ServerID\"", "line 3"},
      {"server marker followed only by blanks", "a, ServerID,   ",
       "\"ServerID\"", "line 1"},
      {"server marker before a byte 26",
       "ServerID\r\n\x1a"
       "CN=A",
       "\"ServerID\"", "line 1"},
  };
  for (const FailureCase& c : cases) {
    LogFixture log(c.log);
    Extractor extractor;
    try {
      // Reads on to the end because the failing item need not be the first: "x" has to pass before
      // "DN:" fails.
      while (!log.items().at_end()) {
        extractor.extract(log.items().next(), log.items());
      }
      // Reached when nothing was thrown; without it such a row would pass unnoticed.
      ADD_FAILURE() << "no failure: " << c.what;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.subject(), "LOG.obt") << c.what;
      EXPECT_NE(failure.cause().find(c.item), std::string::npos)
          << c.what << ": " << failure.cause();
      EXPECT_NE(failure.cause().find(c.line), std::string::npos)
          << c.what << ": " << failure.cause();
    }
  }
}

}  // namespace
}  // namespace dalven::report
