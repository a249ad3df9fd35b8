// The report: OBITS.CSV, written as fragments of comma-separated text. A row
// grows across items, and across logs, until an item that starts an
// obituary or an external reference ends the line before it.
#pragma once

#include <string_view>

#include "discovery/log_table.h"
#include "driver/console.h"
#include "report/extractor.h"
#include "text/files.h"

namespace dalven::report {

inline constexpr std::string_view kReportName = "OBITS.CSV";
inline constexpr std::string_view kHeadingLine =
    "Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,Backlink "
    "Type,Server to be contacted / Obj. Name, Destination ID of Moved Obj";

// Writes a cell of the report: as it is, or, when it holds a comma, a
// quotation mark, CR or LF, in quotation marks with each inner quotation
// mark doubled, so a spreadsheet keeps it in one column.
void write_cell(text::Files& files, int number, std::string_view prefix,
                std::string_view value);

class RowWriter {
 public:
  // Writes to the report, open as the output file.
  explicit RowWriter(text::Files& files) : files_(files) {}

  // Reads the next item of the log, passes it through the extractor and
  // writes the fragments it completes. `server_name` is the log's server.
  void handle_item(LogItems& items, std::string_view server_name);

  const PendingFields& fields() { return extractor_.fields(); }

 private:
  void write(std::string_view bytes);
  void cell(std::string_view prefix, std::string_view value);
  void write_reference(std::string_view x, LogItems& items,
                       std::string_view server_name);
  void write_move(std::string_view item, LogItems& items);

  text::Files& files_;
  text::OutputFile* out_ = nullptr;  // the report, while an item is handled
  Extractor extractor_;
  // True when the last field written to the current row was a type field.
  bool after_type_ = false;
};

// Creates OBITS.CSV, writes its heading line and every row of every log in
// `table`, showing each log's server and file name on the console.
void write_report(text::Files& files, const discovery::LogTable& table,
                  driver::Console& console);

}  // namespace dalven::report
