// Translation between RMAN scripts and the Oracle wizard's attributes, in
// both directions, and the credentials of an RMAN connection file.
#pragma once

#include "backup/oracle/rman/rman_info.h"
#include "backup/oracle/rman/rman_script.h"

// The script text the attributes describe (*text: new, the caller's; none on
// failure). Values that reach the text quoted hold no quote or line break,
// FILESPERSET and BKUP_LEVEL are digits and bare names single plain words:
// else 2050/15. The script serves only for logging.
tqv_error_t rman_xlate_attrlist_to_rman_script(rman_script *script, const attr *attrs,
                                               int include_connect, char **text);
// (declared in rman_script.h) rman_xlate_rman_script_to_attrlist
// Adds DB_USER, DB_PASSWORD, DB_INSTANCE, CAT_USER, CAT_PASSWORD and
// CAT_INSTANCE from a parsed connection file.
tqv_error_t rman_xlate_rman_connect_file_to_attrlist(rman_script *script, attr **attrs);
