// The scheduled DB2 backup's cancel state, process-wide: the kill file the
// vendor library watches and the flag a handled signal sets.
#pragma once

// The DB2 run's cancel state, process-wide: the kill file's path (set by
// the DB2 driver, cleared by the handler once it removed the file) and a
// flag that a handled signal sets to 1.
extern char *db2_kill_file;
extern volatile int db2_terminate_flag;

// Keeps a copy of path as db2_kill_file; the copy lives until
// db2_forget_kill_file, so the handler never has to free it.
void db2_set_kill_file(const char *path);
void db2_forget_kill_file();

// Unblocks SIGUSR2, SIGINT and SIGTERM and makes db2_signal_handler their
// handler.
void db2_set_signal_handlers();
// Removes the kill file (the vendor library then fails its next transfer)
// and sets db2_terminate_flag; async-signal-safe.
void db2_signal_handler(int signal);
