// A dedup-agent session once the agent is started: waiting for its two
// connections (closing intruders), the control set-up with the INIT
// environment, and the end that closes both channels and reaps the agent.
#pragma once

#include <cstdint>

#include "qvr/lib/transports/dvctl_ctx.h"
#include "qvr/lib/transports/dvdata_ctx.h"

struct errinfo;

struct ddup_progress {
    uint64_t rate;
    uint64_t interval;
    uint64_t current;
    uint64_t last_amount;
    int64_t last_time;
};

struct ddup_session {
    uint64_t total;
    int check_backup_pending;
    int checkfile_enabled;
    dvctl_context *ctl;
    dvdata_context *data;
    int pid;
    char *logfile;
    unsigned char *hashbuf;
    ddup_progress progress;
    char *agent;  // argument 0, for exit messages
};

// The values of the INIT environment.
struct ddup_init_values {
    int recover;
    const char *label;  // save: the save set id as text
    const char *user;
    const char *password;
    const char *server;       // absent: no entry
    const char *path;         // absent or empty: no entry
    const char *backup_path;  // with cache: "backup path" = backup_path/client
    const char *client;
    int cache;
};
// At most 15 entries; free with free_dvctl_envlist. Debug level 1 shows
// every entry but "ap".
dvctl_envlist ddup_init_envlist(const ddup_init_values *v);

// Quit ends the wait with 61769 and interrupts the agent.
// Waits up to longest seconds (counted in 50 ms waits on the sockets) for
// the agent's control and data connections on the two listening sockets (a
// -1 socket counts as connected), runs the control set-up (task 2 for
// recover, else 1) with INIT, and creates the data context. The agent's process id is s->pid (-1: none). Absent on
// success; the session keeps what was set up either way.
errinfo *ddup_wait_connections(ddup_session *s, int ctl_listen, int data_listen, int longest,
                               int recover, const dvctl_envlist *init, const attr *session_attrs);

// The end waits for the agent's exit (waking at the exit) for at most 300 s
// of the one clock, looking at Quit every 2 s.
// how 1 aborts, 2 ends normally: closes both channels, reaps the agent and
// reports its exit. 0, or 1 when the agent was still running: it outlasted
// the wait or Quit was set, and was sent SIGINT and forgotten.
int end_qvrdvagent(ddup_session *s, int how);

// Progress: a fresh record (interval 1024000 bytes), and one step of it.
// 1 when a report is due; rate (KiB/s) and amount (KiB) then hold its texts.
void ddup_progress_init(ddup_progress *p);
int ddup_progress_step(ddup_progress *p, uint64_t amount, int final, int64_t now, char rate[32],
                       char amount_kib[32]);
