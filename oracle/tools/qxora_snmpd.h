// krixsbtreportd: one daemon per RMAN session that reads the channels'
// report requests from its FIFO, answers each, groups channels starting
// within 15 s into report sessions and sends each finished session's backup
// and restore summaries to the job daemon as utility jobs.
//
// One thread; the signal handler only records the signal number. Handler
// errors are error records (message 0, code 53000) whose text goes back
// to the channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "oracle/qxora_fifo.h"

struct sbtsnmp_channel_t {
    sbtsnmp_channel_t *next;
    int64_t start_time, end_time;
    attr *backup_al, *restore_al;  // owned
    uint64_t source_id, source_key;
    uint32_t source_pid;
    int32_t b_finished, b_dead, b_schedule, is_backup, is_restore;
};

struct sbtsnmp_sess_t {
    sbtsnmp_sess_t *next;
    int64_t start, last;
    sbtsnmp_channel_t *channels;   // owned, in order of arrival
    char *server, *client, *host;  // owned, from the first reports carrying them
};

struct sbtsnmp_parms_t {
    uint32_t process_pid;
    int32_t b_debug;
    char *log_file;             // owned
    sbtsnmp_sess_t *sess_list;  // owned
    qxora_fifo_block_t *fifo;
    char *lock_file;  // owned
    int lock_fd;      // -1: no lock held
};

errinfo *sbtsnmp_getopt(tqv_logger_t logger, int argc, char **argv, sbtsnmp_parms_t *parms);
// One checked request: answered (by its handler) or logged and dropped.
void sbtsnmp_dispatch_msg(tqv_logger_t logger, sbtsnmp_parms_t *parms, const unsigned char *msg,
                          size_t length);
// The sweep: every session whose channels all ended or died is reported
// and deleted.
void sbtsnmp_check_all_session_alive(tqv_logger_t logger, sbtsnmp_parms_t *parms);
// Every open session reported as failed with 128 plus the signal.
void sbtsnmp_abort_all_sessions(tqv_logger_t logger, sbtsnmp_parms_t *parms, int signal_number);
// The summary of the sessions' backup (backup 1) or restore reports, or none.
attr *sbtsnmp_sess_get_summary(tqv_logger_t logger, sbtsnmp_sess_t *sess, int backup);
void sbtsnmp_rman_sess_destory(tqv_logger_t logger, sbtsnmp_sess_t *first);
void sbtsnmp_parms_cleanup(sbtsnmp_parms_t *parms);
// The daemon's single-instance lock on <tmp>/krixsbtreportd_<pid>.daemon,
// its path in parms->lock_file and descriptor in parms->lock_fd; a lock
// another daemon holds is the error (its file stays).
errinfo *sbtsnmp_create_daemon_lock(tqv_logger_t logger, sbtsnmp_parms_t *parms);
// Releases a held lock and removes its file; nothing without one.
void sbtsnmp_destroy_daemon_lock(tqv_logger_t logger, sbtsnmp_parms_t *parms);
// The program's start: unbuffered standard files, UTF-8 printing, the module
// layer as "qvr-krix", the client library for this host, the program name,
// and QVR_QXPATH the program's directory unless the caller set one. Its
// error when the module layer cannot start.
errinfo *sbtsnmp_init_program(int argc, char **argv);
// Forks: the parent (*is_child 0) returns after 100 ms; the child (1) leads
// a new session. The fork's or setsid's error (code 12000 + errno).
errinfo *sbtsnmp_run_as_daemon(int *is_child);
// The daemon's signals: each only recorded (the loop reads the record);
// SIGPIPE ignored. Installed by the daemon itself, once forked.
void sbtsnmp_signal_handler(int signal_number);
void sbtsnmp_set_signals();
// The daemon's life: TLS, the single-instance lock, the FIFO and its loop;
// a daemon already running for the session is no error. The signal that
// ended the loop as an error (message 0, code 53000).
errinfo *sbtsnmp_daemon_process(tqv_logger_t logger, sbtsnmp_parms_t *parms);
// The program: 0, or 1 when an error reached the end.
int sbtsnmp_program(int argc, char **argv);
