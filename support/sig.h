// Signal dispositions.
#pragma once

// Sets the disposition of signal to "ignore": 0, or -1 with errno set.
int sig_ignore(int signal);

// Ignores SIGPIPE and SIGXFSZ, the first step of every program: a write to
// a pipe with no reader, or past the file-size limit, then fails with
// EPIPE or EFBIG and is reported like any other write error, with the
// status the program means, instead of killing the process.
void sig_ignore_write_faults();
