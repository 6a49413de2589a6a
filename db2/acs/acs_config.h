// The ACS configuration attribute list: where Initialize takes it from
// (DB2's options: "@" and a configuration file, or a serialised attribute
// list), the snapshot metadata values the library sets, and the texts built
// from DB2's session information (node text, application information,
// save-set name). Keys compare without regard to case.
#pragma once

#include <string>

#include "db2/acs/db2acs_api.h"
#include "messages/msgrec.h"

// The first value of a key that is set (present, first value not blank),
// else none. Borrowed from the list.
const char *acs_cfg_value(const attr *list, const char *name);
// Whether any value of the key equals text, ignoring case.
bool acs_cfg_is(const attr *list, const char *name, const char *text);

// The list DB2's options describe, into *out (which must be none). A ring
// record on failure (the file reader's, or 125491 for no usable list).
errinfo *acs_cfg_from_options(const db2ACS_Options &options, attr **out);

// Sets "QVR_SNAP_METADATA" to the three agent values, replacing others.
void acs_cfg_set_agent_metadata(attr **list);
// Appends the application version and information values for a backup.
void acs_cfg_add_application_metadata(attr **list, const db2ACS_SessionInfo &session,
                                      const db2ACS_CreateObjectInfo &create);

// "NODE0000"; negative: "<unknown node#>", or with saveset_form "NODE-001".
std::string acs_node_text(int partition, bool saveset_form);
// "INSTANCE.NODE0000.DB.timestamp", the parts upper-cased.
std::string acs_application_info(const db2ACS_SessionInfo &session, const char *timestamp);
// The backup's save-set name: "<QVR_SAVESET_NAME>.<ts>", or
// "ACS.<INSTANCE>.<NODE>.<DB>.<ts>".
std::string acs_saveset_name(const attr *list, const db2ACS_SessionInfo &session,
                             const char *timestamp);
