// krixdb2sync's run: its command line, the DB2 resource file "kxdb2.res"
// and its checks, the log, the lock "krixdb2sync.lock" that serialises runs,
// and the hand-over to DB2History.
//
// State: none of its own beyond the arguments; the attribute lists are the
// caller's (finish_run frees them). One thread.
#pragma once

#include <cstdio>

#include "messages/attrlist.h"
#include "messages/msgrec.h"

class DB2History;

constexpr int DB2SYNC_EXIT_FAILED = 255;

// The usage line on stream.
void sync_usage(FILE *stream, const char *program);
// Judges the command line before anything starts: 1 for --help (usage on
// stdout), -1 for an unknown option or one without its value (named on
// stderr with the usage), 0 to run. Options -c, -s and the save times are
// checked later, by parse_db2CatOptions.
int db2sync_precheck(int argc, char **argv);

// Reads and checks kxdb2.res and opens the log; 0 with *attrs the file's
// attributes (DB2BINPATH added), or -1 (the reason is the ACS library's last
// error or was posted). *attrs is set whenever the file was read.
int process_resfile(attr **attrs);
// The resource file's checks (DB2PATH, QVR_DB2CAT_MODE,
// QVR_REMOVE_ON_FAILURE); the control line goes to standard output. 0 or -1.
int check_resfile(attr **attrs);
// Options and save times into *history (made here, the caller's); with a
// resource file that failed, every save time is reported failed and -1.
int parse_db2CatOptions(int argc, char **argv, attr **attrs, int resfile_result,
                        DB2History **history);
// Under the lock, the history work; the instance is deleted. 0 or -1.
int process_sstimes(DB2History *history);
// Logs and frees the error record (the caller's), frees the list, closes the log.
void finish_run(errinfo *err, attr *attrs);
// 0 when the instance exists.
int check_instance(const DB2History *history);
// The whole program after main's start-up: its exit status.
int db2sync_main(int argc, char **argv);
