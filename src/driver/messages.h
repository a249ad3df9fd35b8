// The console texts of a run, byte for byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace dalven::driver {

inline constexpr std::string_view kProgramName = "dalven";
inline constexpr std::string_view kReportArgument = "/R";

// The arguments as upper-cased by the argument test: any case is accepted.
inline constexpr std::string_view kHelpArguments[] = {"--HELP", "-H", "-?",
                                                      "/?"};
inline constexpr std::string_view kVersionArgument = "--VERSION";
inline constexpr std::string_view kVersionLine = "dalven " DALVEN_VERSION_TEXT;

inline constexpr std::string_view kUnknownArgumentBefore =
    "unknown argument \"";
// Points to --help, which leaves the screen as it is: dalven without
// arguments would clear it, and the error with it.
inline constexpr std::string_view kUnknownArgumentAfter =
    "\"; try 'dalven --help'";

inline constexpr std::string_view kHelpLines[] = {
    "Syntax: DALVEN /R",
    "",
    "* This program uses files with extenstion .OBT as input.",
    "* These files should contain only the 'Check External References' ",
    "  log from DSREPAIR from all servers reporting obituaries.",
    "* The output file name is OBITS.CSV. This contains the essentials for",
    "  troubleshooting obituary problems.",
    "",
    "  Hope you find this useful.",
    "                                           (Version " DALVEN_VERSION_TEXT
    ") K. Malvenor",
    "",
};

inline constexpr std::string_view kBannerLines[] = {
    "*- DALVEN -*",
    "",
    "Working... ",
    "  * Compiling log file list...",
};

inline constexpr std::string_view kNoLogsLines[] = {
    "No files with extension .OBT were found.",
    "",
};

inline constexpr std::string_view kPreparingLine =
    "  * Preparing server log file list...";
inline constexpr std::string_view kScanningLine = "  * Scanning log files...";
// The line per log of the report: the two labelled names in print zones.
inline constexpr std::string_view kServerLabel = "    Server:";
inline constexpr std::string_view kFileLabel = "File:";

inline constexpr std::string_view kLongNameLead[] = {
    "",
    "",
    "   Sorry, long filenames are not supported.",
    "",
};
inline constexpr std::string_view kProblemNameBefore =
    "   ==> Problem filename: '";
inline constexpr std::string_view kProblemNameAfter = "' <==";

inline constexpr std::string_view kAdviceLines[] = {
    "Done. Output: OBITS.CSV",
    "",
    "  1) In excel select the cell to the left of column 'A', this ",
    "     highlights all cells in the spreadsheet. Then click on one",
    "     of the columns to expand all the columns at the same time.",
    "",
    "  2) Sort on column A then B",
    "",
    "  3) Right JUSTIFY columns A, B & G for easier reading",
    "",
};

// On standard error, after the program's name, after a report longer than
// a spreadsheet shows: the lead, OBITS.CSV, the count of its lines, the
// middle and the most rows of a spreadsheet, both counts with thousands
// separated by commas.
inline constexpr std::uint64_t kSpreadsheetMostRows = 1'048'576;
inline constexpr std::string_view kWarningLead = "warning: ";
inline constexpr std::string_view kLinesBefore = " has ";
inline constexpr std::string_view kLinesAfter =
    " lines; a spreadsheet shows at most ";

// On standard error, after the program's name, when another run holds the
// folder.
inline constexpr std::string_view kFolderInUse =
    "this folder is in use by another dalven run";

// On standard error after the lines of a failure or a stop, before the run
// ends: what became of the report.
inline constexpr std::string_view kReportNotWritten =
    "OBITS.CSV was not written";
inline constexpr std::string_view kEarlierReportStays =
    "; the OBITS.CSV in this folder is from an earlier run";
inline constexpr std::string_view kReportIncompleteBefore =
    "OBITS.CSV is incomplete: it holds the rows of the logs before ";
inline constexpr std::string_view kReportIncompleteAfter =
    " and those read from that log before the run stopped";
inline constexpr std::string_view kReportWithoutRows =
    "OBITS.CSV is incomplete: it holds no rows";
inline constexpr std::string_view kReportNotAllWritten =
    "OBITS.CSV is incomplete: some of its rows could not be written";

inline constexpr std::string_view kBreak = "*Break*";
inline constexpr std::string_view kHitAnyKey =
    "Hit any key to return to system";

}  // namespace dalven::driver
