// The standard descriptors and pipes, set up before a run writes anything.
#pragma once

namespace dalven::host {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens takes one of them and gets the console's bytes.
void open_closed_standard_descriptors();

// Ignores SIGPIPE: a write to a pipe whose reader has gone then fails
// (EPIPE) like any other write, and the run ends by that failure instead of
// dying with its files unflushed.
void ignore_broken_pipes();

}  // namespace dalven::host
