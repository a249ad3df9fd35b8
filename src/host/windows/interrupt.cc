// The interrupt key and the console's other stop events, taken as the
// signals that stop a run on Linux: Ctrl+C and Ctrl+Break (the key of DOS)
// are SIGINT, closing the console window is SIGHUP, and a logoff or a
// shutdown is SIGTERM.
#include "host/interrupt.h"

#include <windows.h>

#include <cstdlib>

#include "host/windows/stop_event.h"

namespace dalven::host {
namespace {

constexpr int kInterruptSignal = 2;   // SIGINT
constexpr int kHangUpSignal = 1;      // SIGHUP, which Windows does not define
constexpr int kTerminateSignal = 15;  // SIGTERM
constexpr int kExitBySignalBase = 128;
// How long the handler of a closing console holds the process, so that the
// run can close its files and end by itself: Windows ends the process
// 5 seconds after the close at the latest.
constexpr DWORD kCloseGraceMilliseconds = 4500;

InterruptFlag g_interrupt = 0;
HANDLE g_stop_event = nullptr;

int signal_of(DWORD control) {
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return kInterruptSignal;
    case CTRL_CLOSE_EVENT:
      return kHangUpSignal;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return kTerminateSignal;
    default:
      return 0;
  }
}

// Runs on a thread of its own, which Windows starts for each event.
BOOL WINAPI note_control(DWORD control) {
  const int signal_number = signal_of(control);
  if (signal_number == 0) return FALSE;
  if (g_interrupt == 0) g_interrupt = signal_number;
  ::SetEvent(g_stop_event);
  // Returning from these ends the process at once: the run ends it first.
  if (control == CTRL_CLOSE_EVENT || control == CTRL_LOGOFF_EVENT ||
      control == CTRL_SHUTDOWN_EVENT) {
    ::Sleep(kCloseGraceMilliseconds);
  }
  return TRUE;
}

}  // namespace

HANDLE stop_event() { return g_stop_event; }

const InterruptFlag* install_interrupt_handlers() {
  g_stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A process started with Ctrl+C ignored (CREATE_NEW_PROCESS_GROUP) has it
  // taken back here: a handler of its own always gets it.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(note_control, TRUE);
  return &g_interrupt;
}

// The exit status of a Unix program ended by the signal. std::exit runs
// what the run left to the end (the console's code page put back).
void end_by_signal(int signal_number) {
  std::exit(kExitBySignalBase + signal_number);
}

}  // namespace dalven::host
