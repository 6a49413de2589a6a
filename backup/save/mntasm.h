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
