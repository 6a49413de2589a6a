// The SAP IQ driver's Open Client binding: the table `iq_API` of the 25
// entry points, loaded from the IQ installation's five libraries.
//
// State: `iq_API` is filled once per process on the main thread before the
// first login and only read afterwards; a failed load leaves the slots it
// did not reach empty. The libraries stay loaded for the process's life.
#pragma once

#include "backup/iq/iq_options.h"
#include "backup/sybase/syb_ocs.h"

// The same 25 entry points as the ASE driver's, in a table of its own.
typedef syb_api_table iq_api_table;
extern iq_api_table iq_API;

// Opens INTL, COMN, TCL, CS and CT (the configured OCS_LIB* name first, then
// the standard name) and binds slots 0-18 from CT, 19-24 from CS. Names come
// from parms, or from the environment without one. A ring record: 170536,
// 170537 naming the library, 72721 naming the function.
errinfo *iq_load_ocs_api(iq_options *o, iq_api_table *table, const char *dir,
                         tqv_parms_list_t *parms);
// kind 1 INTL .. 5 CT; none when neither name opens (each failure logged).
void *iq_load_ocs_library(iq_options *o, const char *dir, int kind, const char *configured);
void *iq_open_ocs_library(iq_options *o, const char *dir, const char *name);
// A ring record 72721 when the library lacks name; *out untouched then.
errinfo *iq_bind_ocs_function(void *library, const char *name, void **out);
void iq_log_dlerror(iq_options *o);
