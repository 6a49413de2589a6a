// The save program's option scanning: every option of the command line into
// the options record, the save-set record and the run's own settings, with
// the refusals of each option and of their combinations.
#pragma once

#include <cstdint>

#include "backup/save/common/save.h"

// What a run keeps of its options besides the two records. Texts are owned.
struct save_run_opts {
    int scheduled;          // QVR_MAST present
    int archive;            // the program name holds "archive"
    int nice;               // the nice increment
    int64_t since;          // -t or -F
    char *input_file;       // -I
    char *dirfile;          // -f
    char *saveops;          // -o
    char *mapped_name;      // -d
    char *orig_mnt;         // -r
    char *alias_mnt;        // -R
    char *server;           // -s (the last)
    int servers_given;      // number of -s
    int pool_given;         // -b
    int dest_pool_check;    // -p
    char *forced_location;  // -J first value
    char *storage_node;     // -J second value
    int stop_at_unknown;    // -u
    int cr_on;              // -k
    int cr_granularity;     // 2 Directory
    char *cr_id;            // -k id other than 0
    char *browse_text;      // -w
    char *retention_text;   // -y first value
    char *twin_text;        // -y second value
    int name_given;         // -N
    int input_given;        // -I
    uint32_t job_id;        // -A &id: the session's job id
};

// Scans argv (getopt, restarted at element 1) into flags (already holding
// its initial values), ssinfo, sp and run; the walker's flags are set on the
// calling thread's block. 0 to go on, 1 when an option was refused (posted;
// the usage too where the refusal calls for it) or the last element is
// "--help". Never ends the process.
int save_scan_options(int argc, char **argv, save_t *sp, save_flags_t *flags, ssinfo_t *ssinfo,
                      save_run_opts *run);
// The combinations that cannot run: -M with -I, -n or -E, and a QVR_CHECKSUM
// that is neither yes nor no. 0, or 1 (posted): the run ends, never the process.
int save_check_options(const save_flags_t *flags, const save_run_opts *run);
// Frees the run's texts; the record is left zeroed.
void save_run_opts_free(save_run_opts *run);
