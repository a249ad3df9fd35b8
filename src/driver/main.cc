// DALVEN: condenses the obituary logs (.OBT) of a folder into OBITS.CSV.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/console.h"
#include "driver/run.h"
#include "host/allocation.h"
#include "host/command_interpreter.h"
#include "host/disk_files.h"
#include "host/environment.h"
#include "host/interrupt.h"
#include "host/posix_io.h"
#include "host/standard_streams.h"
#include "host/terminal.h"
#include "host/threads.h"
#include "report/log_chunks.h"

namespace {

class DescriptorOutput : public dalven::driver::ConsoleOutput {
 public:
  DescriptorOutput(int fd, std::string_view what) : fd_(fd), what_(what) {}
  void write(std::string_view bytes) override {
    dalven::host::write_all_or_fail(fd_, bytes, what_);
  }

 private:
  int fd_;
  std::string_view what_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace dalven;
  host::open_closed_standard_descriptors();
  host::map_big_allocations();
  host::ignore_signals_of_failed_writes();
  const InterruptFlag* interrupt = host::install_interrupt_handlers();
  host::ProcessTerminal terminal;
  DescriptorOutput standard_output(STDOUT_FILENO, "standard output");
  DescriptorOutput standard_error(STDERR_FILENO, "standard error");
  driver::Console console(
      standard_output, terminal.output_is_terminal(),
      std::string(host::clear_screen_control(std::getenv("TERM"))));
  host::DiskFileSystem file_system(".");
  std::unique_ptr<text::CommandInterpreter> interpreter =
      host::make_command_interpreter(host::process_environment(), ".",
                                     interrupt, &file_system);

  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  report::ChunkPlan chunks;
  chunks.workers = host::report_workers();
  // With up to three workers the joining thread waits for them more than it
  // joins: it reports tasks too. With more it is busy joining.
  constexpr unsigned kMostWorkersWithTheJoinReporting = 3;
  chunks.joining_thread_reports =
      chunks.workers <= kMostWorkersWithTheJoinReporting;
  // Beside the logs opened ahead: the standard descriptors, the folder, the
  // report, a log at its turn, a folder read for its names, and some room.
  constexpr std::size_t kDescriptorsForOtherFiles = 16;
  chunks.most_open_logs =
      std::min(chunks.most_open_logs,
               host::descriptors_beyond(kDescriptorsForOtherFiles));
  chunks.start_thread = host::start_thread_without_signals;
  driver::RunServices services{console,      standard_error, file_system,
                               *interpreter, terminal,       interrupt,
                               &chunks};
  driver::RunOutcome outcome =
      driver::run(driver::command_tail(arguments), services);
  if (outcome.signal_number != 0) host::end_by_signal(outcome.signal_number);
  return outcome.exit_status;
}
