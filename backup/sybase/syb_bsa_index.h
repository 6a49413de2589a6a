// The XBSA index session of a Sybase backup: opening and closing it, and the
// directory entries "/" (the instance) and "/<instance>" (its databases).
#pragma once

#include <cstddef>
#include <cstdint>

#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_query.h"
#include "xbsa/xbsa.h"

// Opens the session as owner "SYBASE" with the options' settings and begins
// its transaction. 0, or -1 after printing the reason with *slot 0.
int login_to_bsa(BSA_Handle *slot, const syb_options *options);
// Ends the transaction with vote (1 commit, 2 abort) and the session, which
// is gone on both paths. 0, or -1 after printing the reason.
int syb_logout_from_bsa(BSA_Handle handle, int vote);
// Saves "/<instance>" listing the databases (the list's reverse order), then
// "/" listing the instance. 0, or -1 with the reason in err; a failure ends
// the session.
int syb_create_index_entries(BSA_Handle handle, const char *instance, int level, int stripes,
                             const syb_db_list *dbs, char *err, size_t size);
// Saves "/" listing the instance. 0, or -1 with the reason in err; a failure
// ends the session.
int syb_create_instance_entry(BSA_Handle handle, const char *instance, int level, int stripes,
                              char *err, size_t size);
