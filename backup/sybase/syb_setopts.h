// Filling the Sybase backup options from the run's parameters, with their
// defaults and checks. Runs on the main thread before any worker.
#pragma once

#include "backup/sybase/syb_options.h"
#include "messages/errtype.h"

// Reads every parameter of the run into o (texts kept in o->texts); the
// first read or check error is returned. is_child comes from argv[1] "-P".
errinfo *set_save_options(syb_options *o, int argc, char **argv, tqv_parms_list_t *parms);
// The checks of a filled record: names (24199, 73698), server (24200),
// level (142639), the save-set list (Part of syb_validate_db_list).
errinfo *syb_validate_options(syb_options *o);
