// The recover command's options: the usage texts, the option table that fills the
// run state, the browse time and the name space it browses.
//
// Everything here works on `recover_state_get()` and the process's getopt state; run
// it from one thread. Messages go to standard error as numbered messages, the usage
// to standard output.
#pragma once

#include <ctime>

struct errinfo;

// The command's getopt option string (stops at the first operand).
extern const char Recover_options[];

// The usage forms for the program name: one in retrieve mode, else five.
void recover_usage(const char *progname);

// What the option table left: go on, a usage error (the run prints the usage and ends
// with status 255 before it contacts anything), or a failure that ends the run with
// status 255 at once.
enum recover_parse_result {
    RECOVER_PARSE_OK = 0,
    RECOVER_PARSE_USAGE = 1,
    RECOVER_PARSE_FAILED = 2
};

// Reads the options of argv (POSIX getopt: stops at the first operand; resets getopt
// itself, so it may run again in one process) into the run state, stopping at the
// first usage error. Operands start at `optind` afterwards. Keeps copies only.
recover_parse_result recover_parse_options(int argc, char **argv);

// Moves `browse_time` forward to the date text; 1 when moved, 0 when the time is not
// later or (with message 33046) does not parse.
int set_browse_time(const char *text);
// Whether set_browse_time can read text as a time (it says nothing).
bool browse_time_readable(const char *text);

void set_browse_namespace(int ns);

// With "-h Server independent client direct=True": checks the server-independent
// parameters and switches that mode on. An error record (the caller posts it), or
// none.
errinfo *check_server_independent_recover();

// QVR_GUI_INPUT_FD: conflict answers are read from that descriptor (`*getCfp()`, which
// then owns the stream; 0 is standard input, a new stream is line-buffered). Unset or
// empty changes nothing. False after message 18881 when the text is not a descriptor
// (ENOENT's text: negative, above the descriptor table, not a number) or the
// descriptor cannot be opened for reading; the run then ends with 255.
bool recover_open_gui_input();

// When standard output is not a terminal, standard output and standard error become
// line-buffered with 8192-byte buffers of this file's own (kept for the process), so a
// reader of a pipe sees each line as it is written. Both are flushed first.
void recover_line_buffer_output();
