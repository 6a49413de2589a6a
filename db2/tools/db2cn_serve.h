// The connector krixdb2conn's request loop: each request of its shim is
// rebuilt into DB2's records, the same function of the full library is
// called, and the results go back. A watchdog ends the process (129) when
// the parent is gone; SIGTERM ends it with 143; every end removes the
// attached segment.
//
// State (one per process, db2cn_serve.cpp): the pipe pair, the session
// record (library instance, attached channel, parent), the persistent
// Init_output handed to the library's sqluvint, sqluvend and sqluvdel, the
// start time, and the attached segment's id where the exit paths reach it.
#pragma once

#include "db2/shim/db2cn_wire.h"

// The whole program after its argument check: serves until operation 10, a
// failure or the parent's end. argv holds the eight arguments. The exit status.
int krixdb2conn_run(char **argv);
