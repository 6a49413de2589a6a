// The Informix run's options: filled from the run's parameter list, the
// environment and the server's onconfig file, checked, and exported into
// the process environment that ON-Bar and the Informix XBSA library
// inherit. Main thread only: the exports change the process environment.
//
// State: one ifmx_options per run, zeroed before use; every string is an
// owned heap copy (or none) released by ifmx_free_options; worklist_pp
// holds exactly the save-set name and an end mark once set_options has
// passed its save-set step; server_id stays -1 until the onconfig file
// names SERVERNUM.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

struct reslist;

struct ifmx_options {
    int cross_mount_points;
    char *client_p;
    char *group_p;
    char *forced_volloc_p;
    char *server_p;
    char *saveset_name_p;
    char **worklist_pp;
    long debug;
    char *diagnostic_dest_p;
    int dedup_backup;
    char *stovane_p;
    char *direct_access_p;
    int level;
    int do_whole_system_backup;
    int do_logfile_backups;
    int do_bootfile_backups;
    char *bootfile_list_p;
    char *ifs_p;
    char *informixdir_p;
    char *informixserver_p;
    char *datapool_p;
    char *logpool_p;
    char *onconfig_p;
    char *sqlhosts_p;
    char *onbar_p;
    char *dbpath_p;
    int server_id;
    int coserver;
    uint64_t browse_time;
    uint64_t retention_time;
    uint64_t zvrl_time;
    int dryrun;
    uint64_t data_size;
    uint64_t file_count;
};

// Fills and checks *opts (zeroed first) and, on success, exports the
// parameters and options into the environment. 0 on success; -1 (or 1 for
// the co-server checks) after its messages were printed.
int set_options(tqv_logger_t logger, ifmx_options *opts, tqv_parms_list_t *parms);
// Replaces the list's values by the scheduled run's resource attributes
// (ONCONFIG reduced to its last path component); attributes that are not
// parameters are skipped. A ring record or none.
errinfo *ifmx_merge_server_config(tqv_logger_t logger, reslist *resources, tqv_parms_list_t *parms);
// Reads SERVERNUM, DBSERVERNAME, ROOTPATH and COSERVER from
// $INFORMIXDIR/etc/$ONCONFIG into opts. 0, or -1 after a message.
int ifmx_read_onconfig(ifmx_options *opts, tqv_parms_list_t *parms);
// Exports every set parameter (never QVR_DEBUG_FILE, never a password).
int set_krix_environ(tqv_logger_t logger, tqv_parms_list_t *parms);
// Exports the options ON-Bar's XBSA library reads (QVR_BACKUP_LEVEL, ...).
int set_ifmx_environ(tqv_logger_t logger, ifmx_options *opts);
// Puts name=value into the environment for the rest of the process.
int addtoenv(tqv_logger_t logger, const char *name, const char *value);
void print_opt(tqv_logger_t logger, ifmx_options *opts);
// Frees the strings and zeroes the record; none is accepted.
void ifmx_free_options(ifmx_options *opts);
