// The console texts of a run as the tests expect them, written out here
// rather than taken from the program, so that a changed byte shows.
#pragma once

#include <string>

namespace dalven::driver::expected {

inline const std::string kHelp =
    "Syntax: DALVEN /R\r\n"
    "\r\n"
    "* This program uses files with extenstion .OBT as input.\r\n"
    "* These files should contain only the 'Check External References' \r\n"
    "  log from DSREPAIR from all servers reporting obituaries.\r\n"
    "* The output file name is OBITS.CSV. This contains the essentials for\r\n"
    "  troubleshooting obituary problems.\r\n"
    "\r\n"
    "  Hope you find this useful.\r\n" +
    std::string(43, ' ') + "(Version 1.10) K. Malvenor\r\n" + "\r\n";
inline const std::string kBanner =
    "*- DALVEN -*\r\n"
    "\r\n"
    "Working... \r\n"
    "  * Compiling log file list...\r\n";
inline const std::string kNoLogs =
    "No files with extension .OBT were found.\r\n"
    "\r\n";
inline const std::string kPreparing =
    "  * Preparing server log file list...\r\n";
inline const std::string kScanning = "  * Scanning log files...\r\n";
inline const std::string kAdvice =
    "Done. Output: OBITS.CSV\r\n"
    "\r\n"
    "  1) In excel select the cell to the left of column 'A', this \r\n"
    "     highlights all cells in the spreadsheet. Then click on one\r\n"
    "     of the columns to expand all the columns at the same time.\r\n"
    "\r\n"
    "  2) Sort on column A then B\r\n"
    "\r\n"
    "  3) Right JUSTIFY columns A, B & G for easier reading\r\n"
    "\r\n";

}  // namespace dalven::driver::expected

namespace dalven::driver::expected {

// The line on standard error after a failure or a stop that tells what
// OBITS.CSV holds.
inline const std::string kNotWritten = "dalven: OBITS.CSV was not written\n";
inline const std::string kEarlierStays =
    "dalven: OBITS.CSV was not written; the OBITS.CSV in this folder is from "
    "an earlier run\n";
inline std::string incomplete_before(const std::string& log) {
  return "dalven: OBITS.CSV is incomplete: it holds the rows of the logs "
         "before " +
         log + " and those read from that log before the run stopped\n";
}
inline const std::string kNotAllWritten =
    "dalven: OBITS.CSV is incomplete: some of its rows could not be written\n";

}  // namespace dalven::driver::expected
