// Logging and dumping parameter and attribute lists with secret values
// masked (one predicate, tqv_is_secret_name, decides), copying the
// configuration file in use into the log, and renaming attributes by a
// mapping table. None of these fails its caller: problems are logged or
// posted. No shared state apart from the options dump file.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// The text that stands for a secret value in these logs and dumps.
inline constexpr const char KRIX_PARM_MASK_TEXT[] = "********";

// One pair of an attribute-name mapping table; a table ends with a pair
// whose old name is none (a none new name also stops the walk).
struct krix_attr_map_t {
    const char *old_name;
    const char *new_name;
};

// Masks the list in place for a dump: a secret name's values become the
// mask, any other value loses the values of its secret NAME=VALUE items
// (tqv_masked_options).
void krix_mask_attrlist_values(attr *attrs);
// The list framed by start and completion lines, at level 3.
void krix_log_parms_list(tqv_logger_t logger, tqv_parms_list_t *parms);
void krix_log_attrlist(tqv_logger_t logger, const attr *attrs);
// One level-3 line per attribute with a non-blank first value: "\tname =
// v1, v2" (empty further values left out, cut to 1535 bytes) or the mask.
void krix_log_masked_attrlist(tqv_logger_t logger, const attr *attrs);
// Copies the file named by QVR_CONFIG_FILE of parms (else of attrs) into the
// log with secrets masked.
void krix_dump_cfg_file(tqv_logger_t logger, int also_print, tqv_parms_list_t *parms,
                        const attr *attrs);
// Appends the parameters to krix_options_dump.log in the applications' logs
// directory (created 01777 when missing). The file is opened through the
// shared-directory opener: a name this user cannot have (a plant, another
// user's file) sends the dump to its own file beside it, mode 0644.
void krix_dump_parms(const char *title, tqv_parms_list_t *parms);

// Moves the first value of each mapped attribute to its new name.
void name_mapping_attrlist(tqv_logger_t logger, int32_t level, attr **attrs_p,
                           const krix_attr_map_t *map);
// The new name of the first pair whose old name equals name in any case
// (borrowed from the table), or none.
const char *get_mapped_attrname(const char *name, const krix_attr_map_t *map);
