// Security audit log: audit messages posted in this process are forwarded to
// the local client execution service, once per configured audit server,
// subject to the severity thresholds.
#pragma once

#include <cstdint>

struct errinfo;
struct CLIENT;
struct val;

// Procedures of the client execution service (program 390113 version 1).
constexpr unsigned long QVREXECD_PROC_AUDITLOG = 7;
constexpr unsigned long QVREXECD_PROC_TYPED_AUDITLOG = 14;
// Longest server name sent with a message.
constexpr unsigned QVR_AUDITLOG_MAX_SERVER = 4096;

// Audit types.
constexpr uint32_t QVR_AUDIT_SECURITY = 0x20;
constexpr uint32_t QVR_AUDIT_DATA = 0x200;

void qvr_auditlog_set_severity(unsigned value);
unsigned qvr_auditlog_get_severity();
void qvr_auditlog_set_severity_data(unsigned value);
unsigned qvr_auditlog_get_severity_data();
void qvr_auditlog_set_servers(const val *list);
val *qvr_auditlog_get_servers();
unsigned qvr_auditlog_sevval_to_msgsev(const char *text);

// The audit hook (auditlog_set_post_func): forwards one message; failures are
// reported to the system log, never to the poster.
void qvr_auditlog_send_msg_to_qvrexecd(uint32_t type, errinfo *message);

// Client stubs of the two audit procedures: result (0 when
// recorded, non-zero when refused) on success; absent on an RPC failure, with
// the error left in the client handle. Time-out 25 seconds.
int32_t *clntsh_auditlog_1(const char *server, errinfo *message, CLIENT *client, int32_t *result);
int32_t *clntsh_typed_auditlog_1(const char *server, int32_t type, errinfo *message, CLIENT *client,
                                 int32_t *result);
