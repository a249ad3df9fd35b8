// Runs the built program in a folder of its own, with a chosen environment,
// its standard output and standard error going to files outside that
// folder, and reads back what it wrote.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_folder.h"

namespace dalven::testing {

struct BinaryRun {
  int exit_status = -1;  // 128 + the signal when a signal ended it
  std::string console;   // standard output
  std::string errors;    // standard error
};

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs DALVEN_BINARY with `arguments` in `folder`; `environment` holds
// "NAME=value" entries and nothing else is passed on.
inline BinaryRun run_binary(const std::string& folder,
                            const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) {
  host::testing::TestFolder outputs;
  const std::string out_path = outputs.path_of("stdout");
  const std::string err_path = outputs.path_of("stderr");

  std::vector<std::string> argv_text = {DALVEN_BINARY};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  BinaryRun run;
  pid_t child = ::fork();
  if (child < 0) return run;
  if (child == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::chdir(folder.c_str()) != 0 ||
        ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
        ::dup2(in, STDIN_FILENO) < 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  run.exit_status = WIFEXITED(status)     ? WEXITSTATUS(status)
                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                          : -1;
  run.console = file_bytes(out_path);
  run.errors = file_bytes(err_path);
  return run;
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
