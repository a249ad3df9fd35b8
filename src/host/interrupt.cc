/*
 * Keeps one process-wide flag that the signal handler sets and callers poll through the pointer
 * they are given. The blocking class and the handler installation share one list of stop signals,
 * so both cover the same set.
 */
#include "host/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace dalven::host {

namespace {

InterruptFlag g_interrupt = 0;

extern "C" void note_signal(int signal_number) {
  // The first signal is kept: SIGTERM after SIGINT leaves 2 in the flag.
  if (g_interrupt == 0) g_interrupt = signal_number;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void install_unless_ignored(int signal_number) {
  struct sigaction previous {};
  if (sigaction(signal_number, nullptr, &previous) != 0) return;
  // A signal ignored at the start, as under nohup, stays ignored.
  if (previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns at once
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

const InterruptFlag* install_interrupt_handlers() {
  for (int signal_number : kStopSignals) install_unless_ignored(signal_number);
  return &g_interrupt;
}

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int signal_number : kStopSignals) sigaddset(&stop, signal_number);
  pthread_sigmask(SIG_BLOCK, &stop, &before_);
  // Starting from the caller's mask keeps its other blocked signals blocked during the wait.
  waiting_ = before_;
  for (int signal_number : kStopSignals) sigdelset(&waiting_, signal_number);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void end_by_signal(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  // While blocked, the raised signal would only stay pending.
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
  // Reached only if the raise did not end the process; SIGINT gives 130.
  _exit(128 + signal_number);
}

}  // namespace dalven::host
