// Wizard parameter lists: which of a wizard's NAME/values attributes the
// module's definition tables know (aliases resolved to their targets), the
// Informix ONCONFIG path, the path check of the MySQL and Informix wizards
// and the one-line backup configuration text. No state; every call works on
// its arguments alone.
#pragma once

#include "cvn/libgtb/obj.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/parm/tqv_parm.h"
#include "module/parm/tqv_parms_list.h"
#include "module/util/tqv_error.h"

// Appends to *out a copy of each attribute of attrs that the tables know
// (second may be none), under the name of the parameter an alias stands for.
// An unknown name is skipped (debug level 1); a value the module rejects
// ends the walk with that error, the attributes accepted before it kept.
// The caller destroys the error and frees *out.
tqv_error_t generate_parms2(const attr *attrs, const tqv_parm_def_t *const *first,
                            const tqv_parm_def_t *const *second, attr **out);
tqv_error_t generate_parms(const attr *attrs, const tqv_parm_def_t *const *defs, attr **out);
// One attribute (only the head of attrs is used) checked against parms,
// which takes its value; as generate_parms2 for one attribute.
tqv_error_t generate_parms_set_value(const attr *attrs, tqv_parms_list_t *parms, attr **out);
// ONCONFIG becomes INFORMIXDIR/etc/ONCONFIG; a missing one of the two is
// area 10, code 16, naming it (INFORMIXDIR checked first).
tqv_error_t ifmx_set_onconfig_path(attr **attrs);
// The message error (66621, 70321) for a parameter whose first value names
// nothing that exists or holds no '/'; none when the parameter or its value
// is absent or empty. The caller frees the error object.
gt_obj_t *ra_wiz_check_path(const char *name, const attr *list);
// NAME:"v1","v2"; for every attribute but USER_PSWD, backslashes doubled;
// *text is the caller's to free (malloc). Never cut: the buffer is sized
// from the escaped text. The error is a ring record (err_free releases it).
errinfo *create_bkup_cfg(const attr *attrs, char **text);
// value with every backslash doubled, a new text the caller frees; none when
// memory runs out.
char *bkup_cfg_escape(const char *value);
