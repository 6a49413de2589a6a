// The cancel file through which a Sybase run stops the archive library's
// running dumps: "<tmp>/<user>_tmpfiles/<pid>_cancel.tmp", <tmp> the
// applications' temporary directory, <user> the calling operating-system
// user and <pid> the krixsave process id.
//
// State: the process-wide path (a fixed buffer, empty until set). It is set
// on the main thread before any signal handler may create the file;
// create_cancel_file only reads it and makes no allocation, so a signal
// handler may call it.
#pragma once

#include <string>

#include "liblocal/fs/qjshared.h"

// The path for user and pid without setting it ("" for an empty user or one
// holding "/"): a library session keeps its own.
qj_shared_path syb_cancel_file_path_for(const char *user, int pid);
// Sets the path and removes a file already there; an empty or absent user,
// or one holding "/", leaves the path unset.
void set_cancel_file_path(const char *user, int pid);
// The path, empty when unset; valid until the next set.
const char *get_cancel_file_path();
// Makes the directory (0755, not its parents) and the file anew (0644,
// never through a link; the umask applies). 0 when done or no path is set,
// else the negative result of the failing call.
int create_cancel_file();
// Removes the file; 0 when no path is set.
int remove_cancel_file();
