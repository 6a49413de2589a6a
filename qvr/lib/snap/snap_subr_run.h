// Running the snapshot helper programs, here or on another host through the
// remote execution program, and reading the logs they write: the marker
// check and the parsers that attribute log lines to file systems.
#pragma once

#include <cstdint>
#include <string>

struct errinfo;

// A NULL-terminated vector of separately allocated strings.
void free_snapcmd_argv(char ***argv);

// Run flags: 0x1 is the callers' log-check request (never passed on), 0x2
// returns at once with the process id in *status; other bits go to spawn.
constexpr int SNAPCMD_CHECK_LOG = 0x1;
constexpr int SNAPCMD_NOWAIT = 0x2;

// Settings with their defaults: the remote execution program (a bare name is
// looked up in the client's program directory and run by absolute path).
struct snap_run_settings {
    std::string exec_program = "qvrexec";
    // Directory of the helper programs; empty: the client's.
    std::string helper_dir;
};
snap_run_settings snap_run_get_settings();
void snap_run_set_settings(const snap_run_settings &s);

// The absolute path a helper name is run by ("" when not found).
std::string snap_helper_path(const char *name);

errinfo *run_snapcmd(char *const *argv, const char *host, const char *user, const char *password,
                     int verbose, int debug, int flags, int outfd, char *const *env, int *status);

// "NAME=value" with the value masked when the name carries a secret.
std::string snap_mask_entry(const char *entry);

// The template of a private log file for a run about host (caller frees).
char *gen_logname(const char *host);

int parse_output_for_error(int fd, int mode);
void dump_logs(int target, int log);

struct fs_state {
    char *name;
    int32_t status;
    uint64_t outlen;
    char *output;
    uint64_t *times;  // two slots, allocated on first use
    uint32_t truncated;
    int64_t reserved;
    fs_state *next;
};

int parse_logs(const char *path, fs_state *chain, int prefix_wanted, const char *prefix,
               int prefix_len);
int parse_fs_logs(const char *path, fs_state *chain);
int parse_fs_logs_and_prefix(const char *path, fs_state *chain, int mode);
void free_fs_state(fs_state *chain);
