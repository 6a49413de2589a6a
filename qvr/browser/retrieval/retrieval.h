// Retrieval of the recover list: the list sent to the server, the save streams that
// come back read file by file (wanted or skipped, written under the relocated name,
// hard links made from the file written first), the counters kept, what failed and
// what never came reported, and the summary.
//
// State: the counters of `retrieval_get()`; the stream readers change them under one
// lock (`rthread_add_count`), so several readers may run at once, each on the entries of
// its own stream. `recoverfiles` and `recover_retrieve` run on the command's thread.
// Nothing here exits or signals: failures are returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdio>

struct XDR;
struct browse_entry;
struct errinfo;
struct rlist_t;
struct rstatus_reply;

// The recover list built from the tree's marks and retrieved. stop 1 stops at the
// first failed file. *result (when given): -1 on error, else the failed files.
errinfo *recoverfiles(int stop, int handlers, const char *pool, int *result);
// Retrieves the list already built (the shell's recover, a save-set recover). The
// list is freed; the session is rebound after an error or a cancel.
errinfo *recover_retrieve(int stop, int handlers);
// Reads one save stream to its end; 1 when its last header said no more, 0 when it
// stopped early (cancel, error, stop mode). dedup: none in this system. The
// directories it recovers get their final attributes only from
// apply_deferred_dir_times, which its caller runs once every stream has ended.
int readsavestream(XDR *xdrs, void *dedup, int stop);

// Gives the directories the readers recovered (defer_file_attrs) their final
// attributes (ACLs, extended attributes, owner, mode, times), deepest first, once
// every stream has ended; those no longer there are skipped. Each entry is freed
// as it is applied; one that cannot be set counts as a failed file. The run's
// directories count as made by it no more.
void apply_deferred_dir_times();

// 1 when the path (index form) is wanted by a save-set path list: below one of the
// paths, or a directory ("/" ending) above one. buf receives the browse form.
int path_matches(const char *path, char **list, int partial, char *buf, size_t size);

void unmarkep(browse_entry *ep, int status);
// Reports a marked entry and its marked hard links as failed, counting the first.
void failedep(browse_entry *ep);
// Entries of the tree inside a failed chunk of the list go to failedep.
void checkep(browse_entry *ep, const rlist_t *failed);
// Reports the status of an ended stream (and the entries of its failed chunks).
void checkstatus(const rstatus_reply *status);
// Clears the recover flags of the subtree; marked entries that were not received
// are reported on out (when given) unless the run was cancelled.
void report_unrecovered(browse_entry *ep, FILE *out);
// None, or message 43640 (43641 when verifying) when files failed.
errinfo *print_recover_summary();
// Asks the host's confirmation when the run is verbose and space is needed; 1 go on.
int confirm_disk_space();
// None when the list's estimate fits the free space of the destination's file
// system (-d, else the files' common directory; a directory still to be made
// counts as its nearest existing one), or when QVR_RECOVER_SPACE_CHECK is
// FALSE, No or 0; else message 69805, after a line with both amounts.
errinfo *check_disk_space();
// Kilobytes the caller may still write on the file system of dir (root counts
// the reserved blocks); UINT64_MAX when that cannot be told.
uint64_t free_kb_below(const char *dir);

// The host's answer to a yes/no question (text, answer buffer of size bytes, prompt,
// default); none means the default. Installed at program start; unset answers "n".
typedef char *(*recover_confirm_fn)(const char *text, char *answer, size_t size, const char *prompt,
                                    const char *dflt);
void set_recover_confirm(recover_confirm_fn fn);
// The question asked on a terminal: text and prompt written to out, one line read
// from in; an empty line or the end of input takes dflt. Fills and returns answer.
char *confirm_on_terminal(FILE *in, FILE *out, const char *text, char *answer, size_t size,
                          const char *prompt, const char *dflt);
// The recover program's hook: confirm_on_terminal on standard input and output.
char *recover_confirm_tty(const char *text, char *answer, size_t size, const char *prompt,
                          const char *dflt);

// SIGINT and SIGTERM set the run's cancel flag; SIGXFSZ is ignored (a write past the
// size limit then fails instead of ending the process). handler: the caller's record.
void install_cancel_handlers(struct sigaction *handler);
void on_cancel_signal(int sig);
// The progress callout that stops a call in progress once the run is cancelled.
int cancel_callout(struct timeval *elapsed, void *arg);

// The paths a save-set recover takes from its streams (null-terminated; none: a
// recover of browse-tree entries). Not owned.
void set_ss_path_list(char **list);
char **ss_path_list();
