// Queries on a parsed namespaced configuration file about the applications
// it describes, and the chain of per-application parameter lists that such a
// file yields. No state of its own; the parse result belongs to the caller.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/parm/tqv_cfg_parse.h"
#include "module/parm/tqv_parms_list.h"

struct reslist;

// One application's parameters from a configuration file; parms and
// resources are owned by the element.
struct da_parms_list_t {
    uint32_t operation;  // 0 backup, 1 restore
    uint32_t app_type;
    tqv_parms_list_t *parms;
    reslist *resources;
    da_parms_list_t *next;
};

// Frees the whole chain with its lists; none is accepted.
void da_parms_list_destroy(da_parms_list_t *list);

// 1 when some namespace or section name (any level) is no application type
// name; the first such name is logged at level 5.
int krix_cfg_is_multi_instance(tqv_cfg_parse_data_t *parse_data);
// 1 when a namespace or section (any level) is named exactly name.
int krix_cfg_has_namespace(tqv_cfg_parse_data_t *parse_data, const char *name);
// The application type names among the namespaces and sections, depth-first
// pre-order, as a new list the caller frees; none when there are none.
val *krix_cfg_get_app_namespaces(tqv_cfg_parse_data_t *parse_data);
// The type told by the keys the file sets (INSTHOME DB2, ..., IQ_USER IQ
// before SYBASE Sybase); two types or none fail. A ring record or none.
errinfo *krix_cfg_get_app_type_from_parms(tqv_cfg_parse_data_t *parse_data, uint32_t *type);

// The section whose pairs are secondary ("SECONDARY_SYSTEM"), none-ended.
extern const char *const Secondary_sections[];
// Secondary name to the parameter it sets; ends with a none pair.
extern const char *const Primary_to_secondary_parms_map[][2];

// Reads the file at path into the chain: the application's table is added to
// the first element's list and its pairs set (values the list already holds
// in mode 1 win); every further application namespace gets an element of its
// own appended. instance names the instance namespace (the part after a
// ":"), allow_multi admits files with several instances. A ring record or
// none; on failure the chain, its first list and its type are as they were.
errinfo *getConfigFileParms(tqv_logger_t logger, const char *path, const char *instance,
                            da_parms_list_t *chain, int allow_multi);
