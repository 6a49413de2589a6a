// Filling the Sybase backup options from the run's parameters, with their
// defaults and checks. Runs on the main thread before any worker.
#pragma once

#include "backup/sybase/syb_options.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/resource.h"

// Reads every parameter of the run into o (texts kept in o->texts); the
// first read or check error is returned. is_child comes from argv[1] "-P".
// With resources USER_PSWD is the lockbox's plain text, else it is
// decrypted.
errinfo *set_save_options(syb_options *o, int argc, char **argv, tqv_parms_list_t *parms,
                          int have_resources = 0);
// Merges the Sybase configuration resources into parms (values already set
// win) and, with USER_PSWD_SET / QVR_ASE_PASSWORD_SET, fetches the
// passwords from the lockbox ("SYB_CONN", "SYB_DATA_PRT" under
// SYBASE_SERVER and SYBASE_USER) into USER_PSWD and QVR_ASE_PASSWORD.
// OCS_LIBPATH extends LD_LIBRARY_PATH; QVR_ENCRYPTION_PHRASES and
// QVR_RUV_OPTS become the tokens of their values. With choose_log_file,
// once all four names are known, the generated debug log replaces the
// debug logger (syb_choose_log_file). 72643, 65624, 76989, the lockbox's
// or the log choice's error.
errinfo *retrieve_parms_from_rap(syb_options *o, const reslist *resources, tqv_parms_list_t *parms,
                                 int choose_log_file, int fetch_dump_password);
// LD_LIBRARY_PATH gets the composed path of dir (after what it holds) and
// SYBASE_OCS=OCS-15_0 is set; an absent or empty dir does nothing.
void syb_set_ocs_library_path(const char *dir);
// The checks of a filled record: names (24199, 73698), server (24200),
// level (142639), the save-set list (syb_validate_db_list), then the
// run's own name o->env_ssname: the first name's copy, or QVR_SAVESET_NAME
// parsed when that is set (72484 when it does not parse).
errinfo *syb_validate_options(syb_options *o);
