// What the save program asks the server's resource database before any data
// moves: whether the destination pool of -p takes backups, the backup
// template that fills the save set's defaults, and whether the client of -c
// runs the same operating system as this host.
#pragma once

#include "backup/save/common/save.h"

struct save_run_opts;

// The first "volume pool" value must name a "QVR pool" resource whose pool
// type is "Backup". 0 to go on; 1 after the refusal's message (no database,
// a failed query, no such pool, another pool type).
int save_check_dest_pool(const char *server, const attr *ssattrs);

// The "template" attribute's backup template (the client's default template
// without one) merged into the save set's attributes, retention and browse
// times; without a twin retention text the twin takes the retention. 0 to go
// on (also when there is no template to apply); 1 after the message of a
// named template the server does not return or of one that cannot be applied.
int save_apply_template(const char *server, save_flags_t *flags, ssinfo_t *ssinfo,
                        save_run_opts *run);

// With -c: the "client OS type" of this host's client resource ("*ACTUAL_HOST")
// must begin the one of the named client's. 0 to go on (also when either type
// or the database is missing); 1 after message 202989.
int save_check_client_os(const char *server, const save_flags_t *flags, const attr *ssattrs);
