/*
 * Turns stop signals, and the quit and suspend signals of a key wait, into flags that small
 * handlers set and ordinary code reads later. The mask classes block their signals on
 * construction, keep in waiting_ the earlier mask with those signals let through, and put the
 * earlier mask back on destruction. A signal found ignored stays ignored, and end_by_signal ends
 * the process by the signal itself.
 */
#include "host/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace dalven::host {

namespace {

InterruptFlag g_interrupt = 0;

// The first stop signal is kept: SIGTERM after SIGINT leaves SIGINT in the flag.
extern "C" void note_signal(int signal_number) {
  if (g_interrupt == 0) g_interrupt = signal_number;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_quit_noted = 0;
volatile sig_atomic_t g_suspend_noted = 0;

extern "C" void note_key_wait_signal(int signal_number) {
  if (signal_number == SIGQUIT) {
    g_quit_noted = 1;
  } else {
    g_suspend_noted = 1;
  }
}

// Installs `handler` for the signal unless it is ignored; `before` gets the
// action it replaces.
void install_unless_ignored(int signal_number, void (*handler)(int),
                            struct sigaction& before) {
  if (sigaction(signal_number, nullptr, &before) != 0) {
    before.sa_handler = SIG_IGN;  // nothing to put back either
    return;
  }
  if (before.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns at once
  sigaction(signal_number, &action, nullptr);
}

void restore_unless_ignored(int signal_number, const struct sigaction& before) {
  if (before.sa_handler != SIG_IGN) sigaction(signal_number, &before, nullptr);
}

void change_mask(int how, int signal_number) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(how, &one, nullptr);
}

}  // namespace

const InterruptFlag* install_interrupt_handlers() {
  for (int signal_number : kStopSignals) {
    struct sigaction before {};
    install_unless_ignored(signal_number, note_signal, before);
  }
  return &g_interrupt;
}

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int signal_number : kStopSignals) sigaddset(&stop, signal_number);
  pthread_sigmask(SIG_BLOCK, &stop, &before_);
  waiting_ = before_;
  for (int signal_number : kStopSignals) sigdelset(&waiting_, signal_number);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

KeyWaitSignals::KeyWaitSignals() {
  sigset_t answered;
  sigemptyset(&answered);
  for (int signal_number : kStopSignals) sigaddset(&answered, signal_number);
  sigaddset(&answered, SIGQUIT);
  sigaddset(&answered, SIGTSTP);
  // Blocked before the flags are cleared and the handlers installed, so that a signal reaching
  // this thread meanwhile stays pending and is not wiped out by the clearing.
  pthread_sigmask(SIG_BLOCK, &answered, &before_);
  waiting_ = before_;
  for (int signal_number : kStopSignals) sigdelset(&waiting_, signal_number);
  sigdelset(&waiting_, SIGQUIT);
  sigdelset(&waiting_, SIGTSTP);
  g_quit_noted = 0;
  g_suspend_noted = 0;
  install_unless_ignored(SIGQUIT, note_key_wait_signal, quit_before_);
  install_unless_ignored(SIGTSTP, note_key_wait_signal, suspend_before_);
}

KeyWaitSignals::~KeyWaitSignals() {
  // The actions go back before the mask: a signal still pending then meets the earlier action, not
  // the noting handler.
  restore_unless_ignored(SIGQUIT, quit_before_);
  restore_unless_ignored(SIGTSTP, suspend_before_);
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

// Gives 0 when nothing was noted. Quit wins over suspend, and both flags are cleared, so a suspend
// noted beside a quit is dropped.
int KeyWaitSignals::take_noted() {
  int noted = 0;
  if (g_quit_noted) {
    noted = SIGQUIT;
  } else if (g_suspend_noted) {
    noted = SIGTSTP;
  }
  g_quit_noted = 0;
  g_suspend_noted = 0;
  return noted;
}

// SIGTSTP is raised at its default action while blocked and then let
// through, so that it stops the program right there; the handler comes
// back once the program goes on.
void KeyWaitSignals::stop_until_continued() {
  struct sigaction noting {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &noting);
  raise(SIGTSTP);
  change_mask(SIG_UNBLOCK, SIGTSTP);
  change_mask(SIG_BLOCK, SIGTSTP);
  sigaction(SIGTSTP, &noting, nullptr);
}

void end_by_signal(int signal_number) {
  rlimit no_core{};
  if (getrlimit(RLIMIT_CORE, &no_core) == 0) {
    // A signal such as SIGQUIT dumps core by default; a soft limit of 0 keeps it from writing a
    // core file.
    no_core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &no_core);
  }
  signal(signal_number, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
  // Reached only if the signal did not end the process; the status follows the shell's convention,
  // 130 for SIGINT (2).
  _exit(128 + signal_number);
}

}  // namespace dalven::host
