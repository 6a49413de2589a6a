// Checks of the Sybase backup options that go beyond their values: the user,
// the dbcc words, the Corvane server's reachability and the dry-run dump.
#pragma once

#include <string>
#include <vector>

#include "backup/sybase/syb_options.h"
#include "messages/errtype.h"

// How often and how far apart the server is tried before the run fails.
constexpr int SYB_SERVER_TRIES = 4;
constexpr int SYB_SERVER_WAIT_SECONDS = 30;

// 24197 for an absent or empty name, else nothing.
errinfo *syb_check_username(const char *user);
// DBCCOPT split at blanks; empty for an absent or blank text.
std::vector<std::string> syb_parse_dbcc_options(const char *text);
// Connects to and leaves the server; a failure coded 24000-24999 is printed
// (5767) and, while tries remain, announced (5766) and retried after the
// wait through qj_sleep_ms; the last try's record is returned. Any other
// failure gives 24048 at once.
errinfo *syb_check_server(const char *program, const char *server);
// Appends the parameters, passwords as "******", with the process id to
// "krix_options_dump.log" in logs_dir (made 0755 when missing); the file is
// made anew 0644 without following a link. Errors are logged, never fatal.
void syb_dump_options_log(tqv_parms_list_t *parms, int is_child, const char *logs_dir = nullptr);

// The QVR limit on a run's parallelism: the client's value named "QVR
// client", or the server's named "QVR system" when that is smaller and
// above 0 or the client's is not above 0. Values not above 0 are unknown.
struct syb_parallel_limit {
    long limit;
    const char *name;
};
syb_parallel_limit syb_parallelism_limit(long server_value, long client_value);
// Only for a parallelism above 1: reads both "parallelism" attributes at the
// server (an error opening its database or reading the server's resource is
// returned) and lowers o->parallelism to the limit - 1 (at least 1) with
// warning 170324 when the limit is not above it. Unknown limits, or a
// failed query of the client's, are logged and change nothing.
errinfo *check_parallelism(syb_options *o);
