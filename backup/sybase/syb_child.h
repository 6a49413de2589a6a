// The Sybase run's child: krixsave started again with "-P" "1" in front of
// its arguments and the Open Client library path in its environment, so
// that the dynamic loader finds the libraries the configuration names.
//
// State: the running child's pid (process-wide, 0 when none), which the
// signal handlers read to forward SIGINT and SIGTERM to it.
#pragma once

#include <string>
#include <vector>

#include "backup/sybase/syb_options.h"
#include "messages/errtype.h"

// "L:P/lib3p64:P/lib3p" for a path L with parent P; L alone without one.
std::string syb_lib_path_value(const char *lib_path);
// The variable of a library path kind, or none.
const char *syb_lib_path_variable(int kind);
// Puts the library path and SYBASE_OCS=OCS-15_0 into this process's
// environment, starts the child and waits for it. 72523, 72491, 72492;
// *exit_code (optional) gets the child's exit status.
errinfo *run_sybase_child(syb_options *o, int argc, char **argv, int *exit_code);
// Runs krixsybcheck ("krixsybcheck32" when this program's name holds "32")
// with the library path and SYBASE added to its environment, -U, -K, -D,
// the DBCC words and the save-set name as arguments, and the password as
// one line on its standard input (never in its arguments); waits for it.
// 126130, 126131, 72502, 72503.
errinfo *run_krixsybcheck(syb_options *o, const std::vector<std::string> &dbcc_words);
// Forwards sig to the running child, if any; safe in a signal handler.
void syb_forward_to_child(int sig);
