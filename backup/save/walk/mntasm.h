// The mount points of the host marked for the walker's "mntasm" module by
// in-memory directives, so that a walk does not descend into another file
// system.
#pragma once

// Adds one directive for every mount directory of table (absent: /etc/mtab);
// message 90487 when the table cannot be opened. The directives go to the
// calling thread's walker block.
void setup_mntasm(const char *table = nullptr);
// The directive for one mount directory: 1 added, 0 not ("/", a path that
// does not parse, 90485, or one holding '"' or a line break, which would
// change the directive text: 90486).
int add_mntasm_directive(const char *path);
// For a save of just the connecting directories of path: a directive that
// makes the null module apply to everything below path's parent, so that
// only the directories leading to path are saved. 1 set up (or nothing to
// do for "/"); 0 when path does not parse (90023) or the directive cannot be
// loaded (90024); -1 when the parent holds '"' or a line break, which would
// change the directive text (90024): such a path is not to be saved.
int setup_save_conn_skip(const char *path);
