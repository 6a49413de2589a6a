// System port-range settings: loading the service and connection port ranges,
// the excluded service ports and the network settings of the local agent
// resource into the process at start-up (from the local resource database, a
// host's execution service, or the environment a parent left), and reading
// the port-range resource of a system.
#pragma once

#include <cstddef>
#include <cstdint>

struct errinfo;
struct CLIENT;
struct resdb;
struct val;

// The client execution service.
constexpr unsigned long QVREXECD_PROG = 390113;
constexpr unsigned long QVREXECD_VERS = 1;

constexpr const char *QVRPORTS_RESTYPE = "QVR system port ranges";
constexpr const char *QVRPORTS_ENV_SERVICE = "QVRENV_RPCPORT_SERVICE";
constexpr const char *QVRPORTS_ENV_CONNECTION = "QVRENV_RPCPORT_CONNECTION";
// Longest id of an "<id>:<port>" entry.
constexpr size_t QVRPORTS_MAX_PORT_ID = 256;
// Connection attempts of qvrports_system when asked to wait for the service,
// one second apart; QVRENV_EXECD_TRIES (a whole number from 1) sets another
// count, so that a host without the client service need not wait it out.
constexpr int QVRPORTS_WAIT_TRIES = 15;
constexpr const char *QVRPORTS_ENV_TRIES = "QVRENV_EXECD_TRIES";
// The first of those tries waits this long at most; when it fails the wait
// is said in one line on standard error (the service, its host, the cause
// and the wait's length) and goes on.
constexpr int64_t QVRPORTS_FIRST_TRY_SEC = 2;
// How long the start-up wait for the service may take in all, tries,
// questions and answers together, in seconds: the tries' seconds, or the
// receive deadline given (the thread's database's, else
// QVR_MMD_RECV_TIMEOUT) where that is shorter.
int64_t qvrports_wait_sec();

errinfo *qvrports_init(const char *host, int wait);
// The tries' connect failures are debug lines (level 1, with "Waiting for
// qvrexecd to start."), the wait itself one line as it begins; the last
// creation error is the result. Pauses go through qj_sleep_ms, none after
// the last try.
errinfo *qvrports_system(const char *host, CLIENT **client, int wait);
// The tries qvrports_system makes when it waits: QVRENV_EXECD_TRIES, else 15.
int qvrports_wait_tries();

errinfo *qvrports_get_svc_ports(CLIENT *client, val **out);
errinfo *qvrports_get_conn_ports(CLIENT *client, val **out);
errinfo *qvrports_get_admin_ports(CLIENT *client, val **out);
// Changing the port-range resource of a system: a list replaces the values;
// an excluded service port is added as "<id>:<port>" or replaces the entry of
// that id.
errinfo *qvrports_set_svc_ports(CLIENT *client, const val *values);
errinfo *qvrports_set_conn_ports(CLIENT *client, const val *values);
errinfo *qvrports_set_admin_ports(CLIENT *client, const val *values);
errinfo *qvrports_set_excld_svc_port(CLIENT *client, const char *id, unsigned port);

errinfo *qvrports_parse_port_entry(const char *text, uint16_t *port, char *id, size_t size);
int qvrports_remote_requires_reserved(const char *host);
