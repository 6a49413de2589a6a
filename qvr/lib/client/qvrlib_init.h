// Library initialisation: the hooks other layers call later, the port
// ranges, the session ticket or login token, the connection-encrypted flag,
// the debug configuration, and the log-details callback with its "QVR log"
// resources.
//
// State: one process-wide mutex, made on first use (destroyed at library
// exit), held for the whole of each initialisation, network calls included;
// nothing marks the library initialised: every call repeats every step.
// The appliance set-up that Client Direct installs is one atomic slot.
#pragma once

struct attr;
struct errinfo;
struct val;

// 1 initialised, 0 on failure (reported on standard error or as a debug
// line). qvrlib_init waits up to 15 attempts for the exec daemon's port
// ranges, qvrlib_init_nowait makes one. Never ends the process.
int qvrlib_init(const char *server);
int qvrlib_init_nowait(const char *server);
int qvrlib_init_common(const char *server, int wait);

// What every initialisation hands the appliance transport (its certificate
// supplier and directory finder): Client Direct installs it at start,
// before the first initialisation (absent keeps the previous one).
typedef void (*qvrlib_appliance_fn)();
void qvrlib_set_appliance_setup(qvrlib_appliance_fn fn);

// 0 while "qvrportcachedisable" exists in the debug directory (looked at on
// every call), else 1.
int qvrlib_pmapcache_check();

// The message layer's log-details callback: the log's "QVR log" resource
// (created with defaults when missing) overrides the caller's size and
// versions; *rendered and *rollover_times are new copies or absent. Always
// returns absent.
errinfo *qvrlib_log_details(const char *log_path, const char *owner, int *max_size_mb,
                            int *max_versions, char **rendered, int *rollover_by_size,
                            val **rollover_times);

// The serialized token for this user's login token file, or absent without
// error when there is no file. A file not owned by the effective user, open
// to group or others, or shorter than its size reads as message 122974.
// The lock file is always unlocked and closed again.
errinfo *qvrlib_get_user_token(char **token);
// The local agent's "connection encrypted" flag (1 "Enabled"); restores the
// authentication target whatever happens.
errinfo *qvrlib_query_connection_encrypted(int *flag);
// The log's resource attributes (a new list the caller frees) or absent.
attr *qvrlib_find_log_resource(const char *log_path, const char *owner);
