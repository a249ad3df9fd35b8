// Threads that leave every signal to the main thread, so that a stop signal
// always reaches the thread that waits in an open or a read and cuts that
// wait short.
#pragma once

#include <functional>
#include <thread>

namespace dalven::host {

// Starts `work` on a thread that blocks every signal. Throws
// std::system_error when no thread can be started.
std::thread start_thread_without_signals(std::function<void()> work);

// How many worker threads a report may use besides the main thread, which
// joins their rows: one less than the processors this process may run on.
unsigned report_workers();

}  // namespace dalven::host
