// The process-wide client-name database that client-name look-ups query.
#pragma once

struct resdb;

// Absent until set; the handle stays owned by whoever opened it (the setter
// neither opens nor closes anything). Atomic; any thread.
void set_clientname_db(resdb *db);
resdb *get_clientname_db();
