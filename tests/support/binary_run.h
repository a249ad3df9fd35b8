// Runs the built program to its end in a folder of its own, with a chosen
// environment, its standard output and standard error going to files
// outside that folder, and reads back what it wrote.
#pragma once

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/launch.h"
#include "support/test_folder.h"

namespace dalven::testing {

struct BinaryRun {
  int exit_status = -1;  // 128 + the signal when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
  std::string console;   // standard output
  std::string errors;    // standard error
};

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A standard descriptor of a Launch that run_binary sets: standard input
// from /dev/null, standard output and standard error to files outside the
// program's folder, read back once it has ended.
inline constexpr int kCaptured = -2;

// Runs the program as `launch` says and waits until it ends.
inline BinaryRun run_binary(Launch launch) {
  host::testing::TestFolder outputs;
  const int kFileFlags = O_WRONLY | O_CREAT | O_TRUNC;
  FileDescriptor input = open_or_throw("/dev/null", O_RDONLY);
  FileDescriptor output = open_or_throw(outputs.path_of("stdout"), kFileFlags);
  FileDescriptor errors = open_or_throw(outputs.path_of("stderr"), kFileFlags);
  if (launch.input == kCaptured) launch.input = input.get();
  if (launch.output == kCaptured) launch.output = output.get();
  if (launch.errors == kCaptured) launch.errors = errors.get();
  BinaryRun run;
  Child child(launch);
  if (!child.wait()) return run;
  run.exit_status = child.shell_status();
  run.signal = child.end_signal();
  run.console = file_bytes(outputs.path_of("stdout"));
  run.errors = file_bytes(outputs.path_of("stderr"));
  return run;
}

// Runs the program with `arguments` in `folder`, its standard descriptors
// captured; `environment` holds "NAME=value" entries and nothing else is
// passed on.
inline BinaryRun run_binary(const std::string& folder,
                            const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) {
  Launch launch;
  launch.arguments = arguments;
  launch.folder = folder;
  launch.environment = environment;
  launch.input = launch.output = launch.errors = kCaptured;
  return run_binary(std::move(launch));
}

// The lines given, each ended by CR LF.
inline std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The lines of `text`, each ended by CR LF, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// What the run writes to a redirected console before the listing.
inline const std::vector<std::string> kBannerLines =
    lines_of(driver::expected::kBanner);

// What a finished report writes to the console after the line per log.
inline const std::vector<std::string> kAdviceLines =
    lines_of(driver::expected::kAdvice);

}  // namespace dalven::testing
