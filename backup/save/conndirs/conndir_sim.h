// The simulated connecting directories of saves that run side by side for
// one client: each appends its paths to a data file in the installation's
// temporary directory and holds a shared lock on a guard file; the last one
// to finish removes both.
//
// State: the data file's name is kept process-wide from the update to the
// clean-up (guarded). The files are made 0600 without following a link; a
// file found in their place is used only when it is a regular file of this
// user that nobody else may write.
#pragma once

#include <cstdio>
#include <string>

struct savelist;
struct sv_t;

// Locks byte 0 of fd, shared or exclusive, retrying while it is busy (a
// bounded number of times): 0, or the failing result (-1 for fd -1).
int sim_lock_file(int fd, int exclusive);
// The guard file of client opened and held with a shared lock: its
// descriptor (kept until the clean-up), or -1 (posted). A client name that
// would leave the directory (holding '/') gets -1.
int simulated_conndir_lock_guard_file(const char *client);
// Appends every path of list (mapped by the alias pairs), one a line, under
// an exclusive lock and keeps the file's name: 0, -1 after a failed open or
// write (posted; the other lines are written), or the locking result.
int simulated_conndir_update(const char *client, const savelist *list);
// The kept data file opened for reading and appending, locked exclusively,
// or absent. Close it with close_conn_dir_data_file.
FILE *open_conn_dir_data_file(sv_t *sv, const char *path);
void close_conn_dir_data_file(FILE *f);
// Releases the guard; when no other save holds it, removes the data file
// and the guard. Forgets the data file's name.
void simulated_conndir_cleanup(int guard_fd, const char *client);
// The data file and guard file names of client in dir (for the tests and
// the clean-up); empty when the name would leave the directory.
std::string simulated_conndir_path(const char *dir, const char *client, bool guard);
