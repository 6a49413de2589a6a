// The parameter set of one SBT channel: the module's typed parameter list
// built from the common and the Oracle definition tables, a few one-way
// flags, and the untyped list of names the typed list does not know (handed
// on to the snapshot service).
//
// State: flags go only from 0 to 1 (checks_done, proxy_ready, isproxy, lock,
// server_nic_set); once lock is set (QVR_SAVESET_NAME was given) the server,
// group, save-set name, device interface and an already set pool keep their
// values. The typed list's mode is 0 at every return. The logger is the
// channel's debug logger, borrowed. One channel's thread at a time, no lock.
// Errors are module error objects of area 122; values of
// QVR_ENCRYPTION_PHRASES and of password parameters never reach a log line
// in clear.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

constexpr int QXORA_AREA_PARMS = 122;
// The compressed stream's codec and level, in the words of a compression
// directive ("-gzip -1"); unset: the LZ codec. Only this library's stream
// takes it, so it lives in the channel's own table, not the shared ones.
constexpr const char *QXORA_COMPRESSION_MODE = "QVR_COMPRESSION_MODE";

struct qxora_parms_t {
    char *db_name;
    int32_t checks_done;
    int32_t proxy_ready;
    int32_t isproxy;
    int32_t lock;
    int32_t server_nic_set;
    attr *proxy_attrs;
    tqv_parms_list_t *parms_list;
    tqv_logger_t logger;
};

// A new set over the common and Oracle tables (and the MySQL ones when
// mysql) and QXORA_COMPRESSION_MODE; none when memory or a table fails. The logger is borrowed.
qxora_parms_t *qxora_parms_create(tqv_logger_t logger, int mysql);
// Frees the set and all it owns; none is accepted.
void qxora_parms_destroy(qxora_parms_t *parms);

// "krix_oracle_defaults" (or its ".0" twin) in the resource directory; none
// readable is no error.
tqv_error_t qxora_parms_from_defaults_file(qxora_parms_t *parms);
// QVR_QXPATH from the Oracle resource file (checked and canonicalised) when
// no earlier source set it; a missing file is no error. Nothing when mysql.
tqv_error_t qxora_parms_from_res(qxora_parms_t *parms, int mysql);
// The fixed list of environment variables; values of 1024 characters or
// more are skipped. The first error ends the walk.
tqv_error_t qxora_parms_from_env(qxora_parms_t *parms);
// Comma-separated NAME=value pairs; parameters set before an error stay set.
tqv_error_t qxora_parms_parse_options_string(qxora_parms_t *parms, const char *text);
// A module configuration file; none or "" takes QVR_CONFIG_FILE from the
// environment.
tqv_error_t qxora_parms_parse_options_file(qxora_parms_t *parms, const char *path);
// The environment form of QVR_ENCRYPTION_PHRASES (quoted phrases separated
// by commas) as a new value list in *list; none on error.
tqv_error_t qxora_parms_to_vallist(qxora_parms_t *parms, const char *text, val **list);

// The typed value, laid out as tqv_parms_list_get gives it.
tqv_error_t qxora_parms_get(qxora_parms_t *parms, const char *name, void *out);
// Sets under the channel's rules (server NIC, group-run lock); value is a
// text, or a val * for value-list parameters.
tqv_error_t qxora_parms_set(qxora_parms_t *parms, const char *name, const void *value);
// Installs the logger in the set and its typed list; a none set is ignored.
tqv_error_t qxora_parms_set_logger(qxora_parms_t *parms, tqv_logger_t logger);
// Client, server, retention and program directory before the first server
// operation; once it succeeded later calls do nothing.
tqv_error_t qxora_parms_check_parameters(qxora_parms_t *parms);
// Builds the list handed to the snapshot service once per channel: every
// parameter with a value, the snapshot metadata, the pass-through
// parameters, then the proxy parameter file's entries (which set only
// parameters still unset in the typed list). On error the list is none.
tqv_error_t qxora_parms_proxy(qxora_parms_t *parms, int restore);
// Rebuilds the snapshot metadata entry after db_name changed.
tqv_error_t qxora_parms_proxy_update(qxora_parms_t *parms);
// Writes the set to the logger's dump; 0.
int qxora_parms_dump(const qxora_parms_t *parms, tqv_logger_t logger, int level);
