// Parameter lists: the typed parameters one module program knows, built from
// definition tables, filled by name from its sources and read by name.
//
// State: a singly linked chain whose first node, the head and the handle,
// holds no parameter but the list's mode, logger (not owned) and recognised
// set (not owned). Every further node owns one parameter and an optional help
// record; is_set goes from 0 to 1 at the first set or overwrite through the
// list and never back. In mode 1 a second tqv_parms_list_set of a parameter
// fails with code 20 (callers that fill from sources in order of precedence
// drop it); overwrite is not bound by the mode. Lookups take the first node of
// a name, exactly compared. A list has no lock: one thread at a time. The
// putenv method is process-wide (atomic).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parm.h"

// A none-terminated array of none-terminated definition tables.
typedef const tqv_parm_def_t *const *const *tqv_parm_tables_t;

struct tqv_parms_list_t {
    int32_t mode;
    tqv_parm_t *parm;
    errinfo *help;  // heap record owned by the node
    int32_t is_set;
    tqv_parms_list_t *next;
    tqv_logger_t logger;
    tqv_parm_tables_t recognized;
};

typedef tqv_error_t (*tqv_parms_putenv_method_t)(const char *name, const char *value);

// A new empty head (none when memory runs out); the caller destroys it.
tqv_parms_list_t *tqv_parms_list_create(tqv_logger_t logger, int32_t mode);
// One node per definition of defs (none-terminated), placed behind the head
// in reverse table order; refused on a list that holds parameters. On failure
// the list stays as it was.
tqv_error_t tqv_parms_list_init(tqv_parms_list_t *list, const tqv_parm_def_t *const *defs);
// As init, behind the existing nodes.
tqv_error_t tqv_parms_list_add(tqv_parms_list_t *list, const tqv_parm_def_t *const *defs);
// A deep copy of the chain (recognised set and logger shared); none on failure.
tqv_parms_list_t *tqv_parms_list_dupe(const tqv_parms_list_t *list);
// Frees every node, its parameter and its help; none is accepted.
void tqv_parms_list_destroy(tqv_parms_list_t *list);
tqv_error_t tqv_parms_list_set_logger(tqv_parms_list_t *list, tqv_logger_t logger);
// 0 or 1; anything else fails and leaves the mode.
tqv_error_t tqv_parms_list_set_mode(tqv_parms_list_t *list, int32_t mode);
// The set stays the caller's and must outlive the list; none disables it.
tqv_error_t tqv_parms_list_set_recognized(tqv_parms_list_t *list, tqv_parm_tables_t tables);
// Replaces the process-wide putenv method and returns it.
tqv_parms_putenv_method_t tqv_parms_set_putenv_method(tqv_parms_putenv_method_t method);
// None: area 9, code 3.
tqv_error_t tqv_parms_list_check(const tqv_parms_list_t *list);

// The node of the name (borrowed).
tqv_error_t tqv_parms_list_get_param(tqv_parms_list_t *list, const char *name,
                                     tqv_parms_list_t **node);
// 0 when not held.
int32_t tqv_parms_list_get_type(tqv_parms_list_t *list, const char *name);
// 2 (unsupported) when not held.
int32_t tqv_parms_list_get_state(tqv_parms_list_t *list, const char *name);
// 1 when some table of the recognised set defines the name.
int tqv_parms_list_check_recognized(tqv_parms_list_t *list, const char *name);

// The typed value (result layouts as for the parameter handlers); an alias
// reads its target.
tqv_error_t tqv_parms_list_get(tqv_parms_list_t *list, const char *name, void *result);
// A new text the caller frees (none for an empty string).
tqv_error_t tqv_parms_list_get_string(tqv_parms_list_t *list, const char *name, char **text);
// The name the parameter stands for (an alias's target), a new text.
tqv_error_t tqv_parms_list_get_name(tqv_parms_list_t *list, const char *name, char **text);
// A ring copy of the help record (err_dup): never freed by the caller.
tqv_error_t tqv_parms_list_get_help(tqv_parms_list_t *list, const char *name, errinfo **help);

// value is a text, or a val * for a value-list parameter. A name the list
// lacks but the recognised set knows is dropped with a posted warning.
tqv_error_t tqv_parms_list_set(tqv_parms_list_t *list, const char *name, const void *value);
tqv_error_t tqv_parms_list_set_no_warning(tqv_parms_list_t *list, const char *name,
                                          const void *value);
tqv_error_t tqv_parms_list_overwrite(tqv_parms_list_t *list, const char *name, const void *value);
// The list keeps a heap copy of help and releases the given record's contents
// (err_free), so a ring record from msg_create may be passed.
tqv_error_t tqv_parms_list_set_help(tqv_parms_list_t *list, const char *name, errinfo *help);

// Adds the parameters that have a value (only the set ones when only_set).
tqv_error_t tqv_parms_list_to_attrlist(tqv_parms_list_t *list, attr **attrs, int only_set);
// Sets each attribute; "already set" is dropped, an unknown name stops the walk.
tqv_error_t tqv_parms_list_set_from_attrlist(tqv_parms_list_t *list, const attr *attrs);
// Exports one parameter through the putenv method.
tqv_error_t tqv_parms_list_putenv(tqv_parms_list_t *list, const char *name);
// The initial putenv method: "name=value" through qj_putenv2.
tqv_error_t tqv_parms_putenv(const char *name, const char *value);

void tqv_parms_list_dump(const tqv_parms_list_t *list, tqv_logger_t logger,
                         const char *destination);

// For drivers that read parameters as text: the value of `name`, empty when
// the list is absent, the parameter unknown or unset, or its value
// unreadable (that error is dropped).
std::string krix_parm_text(tqv_parms_list_t *list, const char *name);
// Whether a boolean parameter's text says yes (TRUE, YES or ON in any case):
// the list refused any other word when it was set (23804), so an empty text
// (unset, unknown) is the only other answer, and it says no.
bool krix_parm_says_yes(std::string_view text);
// The server connections' deadlines the list sets, "QVR_MMD_SEND_TIMEOUT=N"
// and "QVR_MMD_RECV_TIMEOUT=N" (those set, in that order), for the XBSA
// environment of a program's own sessions: a configuration file's deadlines
// reach its index and media connections only this way.
std::vector<std::string> krix_deadline_settings(tqv_parms_list_t *list);
