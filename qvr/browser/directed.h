// Directed recovers: a client's files recovered onto another host, the recover
// target, by the recover command started there, fed the marked entries as an input
// list on its standard input; here through the client execution program `qvrexec`.
//
// Runs on the command's thread. The pass phrases reach only the remote command line
// that the remote side parses; nothing here prints or traces that line.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

struct browse_entry;
struct errinfo;
struct val;

struct dr_context {
    std::string server, client, target, relocate_dir, namespace_word;
    std::vector<std::string> passphrases;
    uint32_t kind;
    int debug_level;
    char overwrite;
    bool noop;
    browse_entry *root;  // not owned; none in a save-set recover
    int wait_result;
    int wait_status;
    bool job_based;
    std::vector<std::string> exclude_files;
    std::vector<std::string> ssid_list;
    std::vector<std::string> operands;
};

struct dr_channel {
    pid_t pid;
    int in_fd;
    int out_fd;
    FILE *out;
    bool done;
    int exit_code;
    time_t last_time;
    dr_context *ctx;
    bool sent;
};

// The marked entries of root (or the save sets) recovered on target. The error is
// the caller's to print.
errinfo *directed_recover(const char *server, const char *client, const char *target,
                          const char *relocate_dir, const char *namespace_word, uint32_t kind,
                          browse_entry *root, const val *ssid_list, char *const *operands,
                          const val *passphrases, int noop_count, int debug_level);
// The transport for the context's name space, or its refusal.
errinfo *dr_dispatch(dr_context *ctx);
errinfo *dr_exec_recover(dr_context *ctx);
// The remote recover's command text, beginning "RCMD=" (qvrexec) when exec is set.
std::string dr_command(const dr_context *ctx, bool exec);
std::string dr_user_env(const dr_context *ctx, bool exec);
// The marked entries of the subtree, children first, each save time once before the
// first path of that time; sent entries are counted and unmarked.
errinfo *dr_send_files(dr_channel *ch, browse_entry *ep);
errinfo *dr_write(dr_channel *ch, const char *data, size_t length);
// Reaps qvrexec without waiting; true once it ended (with its messages).
bool dr_poll_exit(dr_channel *ch);
bool dr_exit_check(dr_channel *ch);
// Interrupts qvrexec and reaps it (killed when 60 seconds pass after the interrupt).
void dr_cancel(dr_channel *ch);
// Prints qvrexec's lines until it has ended (or, on a cancel, is ended).
void dr_relay_output(dr_channel *ch);
