// The channel's report session: the backup and restore pieces a channel
// process handled, what happened to each, and the report messages (a
// 40-byte report head and one or two attribute-list parts) that tell the
// report daemon about the channel's start, each new piece and the end.
//
// Reporting never fails an SBT call: every function only logs. A channel
// whose daemon is not there (its program missing, or not reached at a
// report) says so once in the message log and sends no more reports, so
// that no later call waits for it. A session belongs to its channel's one
// calling thread; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"

struct qxora_globals_t;

constexpr uint32_t QXORA_SNMP_MARKER = 0xACBDACBDu;
constexpr uint16_t QXORA_SNMP_HEAD_LEN = 40;
constexpr uint16_t QXORA_SNMP_KIND_REQUEST = 1;
constexpr uint16_t QXORA_SNMP_KIND_RESPONSE = 2;
constexpr uint16_t QXORA_SNMP_CHANNEL_START = 0;
constexpr uint16_t QXORA_SNMP_BACKUP_START = 1;
constexpr uint16_t QXORA_SNMP_RESTORE_START = 2;
constexpr uint16_t QXORA_SNMP_CHANNEL_END = 3;
// The payload room of one FIFO message (4096 less the envelope head).
constexpr size_t QXORA_SNMP_MSG_MAX = 4056;

struct qxora_snmp_piece_t {
    qxora_snmp_piece_t *next;
    qxora_snmp_piece_t *tail;  // in the head node only: the last node
    char *piece_name;
    int32_t has_started;
    int32_t has_io_error;
    int32_t reached_eof;
    int32_t is_success;
    int32_t is_cataloged;
    int32_t is_removed;
};

struct qxora_snmp_sess_t {
    char *server;
    char *client;
    char *host;
    int64_t start_time;
    int64_t end_time;
    qxora_snmp_piece_t *backup_list;
    qxora_snmp_piece_t *restore_list;
    int32_t report_key;
    int32_t scheduled;
    void *fifo_block;
    int32_t debug_level;
};

// A zeroed session on host (copied) with the given start time and key.
// The caller releases it with qxora_snmp_sess_free.
qxora_snmp_sess_t *qxora_snmp_sess_new(const char *host, int64_t start_time, int32_t report_key);
// Frees both lists, the three strings and the session; NULL is ignored.
void qxora_snmp_sess_free(qxora_snmp_sess_t *sess);

// Appends name (copied) to the backup (backup 1) or restore list; returns
// 1 for a new node, 0 when the list already holds the name.
int qxora_snmp_sess_add_node(tqv_logger_t logger, qxora_snmp_sess_t *sess, const char *name,
                             int backup);
// The node of name in the chosen list, or NULL; the session keeps it.
qxora_snmp_piece_t *qxora_snmp_sess_find_piece(tqv_logger_t logger, qxora_snmp_sess_t *sess,
                                               const char *name, int backup);

// Outcome records; a scheduled session or an unknown name changes nothing.
int qxora_snmp_start_piece(tqv_logger_t logger, qxora_snmp_sess_t *sess, const char *name,
                           int started, int backup);
int qxora_snmp_mark_io_failed(tqv_logger_t logger, qxora_snmp_sess_t *sess, const char *name,
                              int backup);
int qxora_snmp_mark_reach_eof(tqv_logger_t logger, qxora_snmp_sess_t *sess, const char *name,
                              int value);
int qxora_snmp_close_piece(tqv_logger_t logger, qxora_snmp_sess_t *sess, const char *name,
                           int succeeded, int backup);
int qxora_snmp_verify_piece(tqv_logger_t logger, qxora_snmp_sess_t *sess, const char *name,
                            int found);
int qxora_snmp_remove_backup(tqv_logger_t logger, qxora_snmp_sess_t *sess, const char *name);

// The summary of the chosen list into *out (caller frees with
// attrlist_free); an empty list leaves *out NULL.
void qxora_snmp_get_channel_summary(tqv_logger_t logger, const qxora_snmp_sess_t *sess, attr **out,
                                    int backup);

// Encodes a request of type with parts first and second (either NULL) into
// buf: report head, then each part's text with its final newline as NUL.
// Returns the length, or 0 when cap (at most QXORA_SNMP_MSG_MAX) is too small.
size_t qxora_snmp_build_msg(const qxora_snmp_sess_t *sess, uint16_t type, const attr *first,
                            const attr *second, unsigned char *buf, size_t cap);

// The start list of a new backup (backup 1) or restore piece, which the
// caller frees with attrlist_free.
attr *qxora_snmp_start_list(const qxora_snmp_sess_t *sess, int backup);

// The exchanges with the report daemon. Each sends one request and waits
// (about 2 s at most) for the answer; without a daemon the report is lost.
//
// Creates the session's FIFO block (client mode, keyed by report_key) in
// dir, or in the applications' temporary directory when dir is NULL, and
// sends the channel start.
void qxora_snmp_open_channel(tqv_logger_t logger, qxora_snmp_sess_t *sess, const char *dir);
// Records name and, for a new piece, sends its backup or restore start.
int qxora_snmp_add_piece(tqv_logger_t logger, qxora_snmp_sess_t *sess, const char *name,
                         int backup);
// Sets the end time and, unless scheduled, sends the channel end with both
// summaries; the FIFO block is destroyed either way.
int qxora_snmp_end_channel(tqv_logger_t logger, qxora_snmp_sess_t *sess, int64_t end_time);
// One request of type with its parts; a report too long for one message is
// logged and not sent.
void qxora_snmp_fifo_msg_send(tqv_logger_t logger, qxora_snmp_sess_t *sess, uint16_t type,
                              const attr *first, const attr *second);

// The entry points' side. All do nothing in the MySQL build.
//
// Runs the report daemon of this RMAN session (the parent process) from the
// module's program directory and waits for its first process, which ends
// at once; nothing when the program is not installed. Nothing is logged.
void qxora_snmp_start_daemon();
// Gives ctx its report session once (host, now, the parent's pid as key),
// opens the daemon channel and sends the channel start.
void qxora_snmp_sess_alloc(tqv_logger_t logger, qxora_globals_t *ctx);
// Re-reads the debug level, QVR_PARENT_JOBID (scheduled when non-zero) and,
// while unset, the client and server names from ctx's parameters.
void qxora_snmp_mark_schedule(tqv_logger_t logger, qxora_globals_t *ctx);
