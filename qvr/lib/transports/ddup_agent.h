// Starting the dedup agent: its command line and environment, the texts of
// its exit codes, and the process-wide session slots (at most 4 sessions
// at once; a fifth waits for a slot).
#pragma once

#include <cstdint>

struct ddup_cmdline {
    const char *kind;       // "save", "rec" or "rec_from_rep"
    const char *agent;      // full path of the agent program
    const char *cache_dir;  // absent: --nocache
    const char *logs_dir;
    const char *libpath;  // control library
    const char *address;  // numeric listening address
    uint16_t ctl_port;
    uint16_t data_port;
    int chunk_size;
    int conforming;
    int debug_level;
    long pid;
    unsigned long tid;
};

// NULL-terminated, malloc'd; free with ddup_free_argv. *logfile (when
// given) takes a copy of the log file path.
char **ddup_agent_argv(const ddup_cmdline *c, char **logfile);
// The simulator's command line.
char **ddup_sim_argv(uint16_t ctl_port, const char *address, uint16_t data_port, int recover,
                     int debug_level);
// The agent's environment: LD_LIBRARY_PATH with the library directory first.
char **ddup_agent_env();
void ddup_free_argv(char **argv);

const char *ddup_exit_text(int code);
// Posts 60894 for an agent that exited (and 60892 with the log path for a
// non-zero code); nothing for one killed by a signal.
void ddup_report_exit(const char *agent, int wait_status, const char *logfile);

// Seconds a waiting save sleeps between keep-alives (30).
extern int Ddup_slot_step;
// Takes a slot: a save (save != 0) waits in steps and calls keepalive (when
// given) after every step that ended without a wake-up; a recover waits
// without limit. 0, or -1 when the slot lock cannot be made.
int ddup_slot_take(int save, void (*keepalive)());
void ddup_slot_release();
int ddup_slots_active();
