// The standard descriptors and the signals of failed writes, set up before
// a run writes anything.
#pragma once

namespace dalven::host {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens takes one of them and gets the console's bytes.
void open_closed_standard_descriptors();

// Ignores SIGPIPE and SIGXFSZ: a write to a pipe whose reader has gone
// (EPIPE), or past the limit of a file's size (EFBIG, "File too large"),
// then fails like any other write, and the run deals with that failure
// instead of dying with its files unflushed.
void ignore_signals_of_failed_writes();

}  // namespace dalven::host
