// Security audit records of resource creations, deletions and changes made
// through the handler layer. Records are messages posted with the audit flag
// (MSG_AUDIT), so they reach whatever audit hook the program installed with
// auditlog_set_post_func; without a hook nothing is recorded.
//
// State: one process-wide switch (0 at start), read and written without a
// lock. Which operations are recorded comes from the type layer's flags.
#pragma once

#include <cstdint>

struct errinfo;
struct resource;
struct qjmoauth_parms;

// A type with this flag has its creations and deletions recorded.
constexpr uint32_t RAP_AUDIT_TYPE_FLAG = 0x1000000;
// The longest user and host names recorded, and the resource name field.
constexpr int RAP_AUDIT_USER_MAX = 31;
constexpr int RAP_AUDIT_HOST_MAX = 255;
constexpr int RAP_AUDIT_NAME_SIZE = 1024;

// The switch; the setters turn it on (1) and off (0).
int qvr_auditlog_get_status();
void qvr_auditlog_enable_rap_trace();
void qvr_auditlog_disable_rap_trace();

// 1 when the type's description of the attribute (names compared without
// case, first match) carries "encrypt" or "security audit"; 0 otherwise, also
// for an unregistered type or an undescribed attribute. Reads the registry.
int qvr_auditlog_white_listed(const char *type_name, const char *attr_name);

// Posts the records for one handler call: res is the resource the request
// carried, previous the stored one (update) or absent; caller and err may be
// absent. Nothing is kept or freed. A caller whose user or host is missing or
// "UNKNOWN" is recorded as "UNKNOWN"; no caller at all means this process
// acted, recorded as the local user and host.
void write_to_auditlog(const char *type_name, resource *res, resource *previous, int op,
                       qjmoauth_parms *caller, errinfo *err);
