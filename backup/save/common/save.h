// The save program's records: the per-thread block, the options record of one
// run, the save-set record of one run, and the process-wide counters and flags.
//
// State: save_step and save_total_steps live for the process (never reset);
// quit_signal keeps the first signal caught in a run and Quit (the walker's)
// its stop; both are cleared at the start of every run. Everything else
// belongs to one run on the calling thread.
#pragma once

#include <cstdint>
#include <ctime>

struct attr;
struct qvr_t;
struct savelist;
struct sv_t;
struct statattr;

struct save_flags_t {
    int verbose;
    int width;
    int level;
    char *client_name;
    char *client;
    char *group;
    int local;
    int conndirs;
    int nosave;
    int emittercnt;
    int scout;
    int emit_only;
    int show_savetime;
    int estimate;
    int no_conndirs;
    int no_conndirs_saved;
    int vss_emitter;
    int no_index;
    char *masquerade;
    char *level_name;
    uint64_t cutoff;
    time_t browse;
    time_t retention;
    time_t twin_retention;
    int srs;
    time_t savetime;
    int block_based;
    int server_independent;
    char *local_host;      // this host's name, whatever -c says
    char *client_address;  // the client's address as -c gave it; absent without -c
    int stream_count;      // the run's parallel save streams, 1 without -P
};

struct ssinfo_t {
    uint64_t size;
    time_t expiration;
    time_t savetime;
    char *name;
    attr *attrs;
    int nsavetimes;
    time_t *savetimes;
};

struct save_t {
    int all_nomod;
    savelist *list;
    sv_t *svp;
    statattr *statp;
    int optind;
    int argc;
    char **argv;
    char *dirfile;
    save_flags_t *flags;
    char *server;
    char *ssname;
    int child;
    int vss_child;
    int stop_at_unknown;        // -u: a failed save set is dropped, not closed
    int32_t severity_at_start;  // the thread's highest indication severity as the run began
    // When the last session run failed (qj_monotonic_us; 0: the last one did
    // not): a failed save's end waits one receive deadline from then in all.
    int64_t failed_at_us;
};

extern int save_pid;
extern int save_step;
extern int save_total_steps;
// The block-based sub-step letter: 'a' at each block-based save set, then
// one further per sub-step line (up to save_step_last).
extern char save_step_letter;
constexpr char save_step_last = 'i';
extern int save_total_files;
extern uint64_t save_total_kb;
extern volatile int quit_signal;
extern int Is_DPSS;

// The calling thread's block, made zero-filled on first use; freed with its
// save list when the thread ends. Absent (with a line on standard error) when
// the thread key cannot be made: the caller ends its run with 1.
save_t *get_save_t_varp();
// Whether the run reported something at severity 50 or more (an entry the
// walk could not save): its job's completion is failed, so the run does not
// end as a success. Reads the calling thread's indications.
bool save_run_failed_an_entry(const save_t *sp);
// Whether paths the save list could not use end the run with 1: under the
// pseudo save-set name, or on the save's own job channel (t, absent: none).
bool save_run_missed_a_path(const char *ssname, const qvr_t *t);
// The initial values of a run's options: verbose 1, width -1, srs 3, client
// and local_host copies of client (this host's name), stream_count 1, all
// else zero.
void save_flags_init(save_flags_t *flags, const char *client);
// Frees the texts of the options record and zeroes it.
void save_flags_free(save_flags_t *flags);
// The five usage lines on standard error, the first naming progname.
void save_usage(const char *progname);
// Puts "name=value" into the environment (the text stays there); an absent
// name or value does nothing. 1 after posting 90006 or 90007 when it fails:
// the caller ends its run with 1 (the host process never exits here).
int qvr_setenv_or_exit(const char *name, const char *value);
// SIGINT, SIGTERM, SIGPIPE: keeps the first number in quit_signal, sets Quit;
// a SIGPIPE while cloud-gateway connections are live changes nothing.
void save_signal_handler(int sig);
// This host's facts (version, architecture, system, processors, disks, time,
// host) as a new attribute list the caller frees.
attr *save_client_facts();
