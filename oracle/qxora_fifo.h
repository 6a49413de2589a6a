// The report FIFOs between a channel process (client) and the report daemon
// (server) in the applications' temporary directory: the daemon's lock file
// and server FIFO, one client FIFO per exchange, and the 40-byte envelope
// head (host byte order) in front of every message.
//
// Nothing here blocks for long: opens do not block, the waits for the
// daemon's files are 40 tries of 50 ms (paused through qj_sleep_ms), a
// receive waits in poll() until 2 s on the one clock have passed, and a
// message that cannot be written is logged and dropped. A block is used by
// one thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

constexpr int QXORA_AREA_FIFO = 123;
constexpr int QXORA_FIFO_CLIENT = 1;
constexpr int QXORA_FIFO_SERVER = 2;
constexpr uint32_t QXORA_FIFO_MARKER = 0xABCDDCBAu;
constexpr size_t QXORA_FIFO_HEAD_LEN = 40;
constexpr size_t QXORA_FIFO_BUF_SIZE = 4096;

struct qxora_fifo_msg_head {
    uint32_t start_marker;
    uint16_t version;
    uint16_t head_len;
    uint16_t zero1;
    uint16_t zero2;
    int32_t pid;
    uint64_t reserved;
    uint64_t owner;
    uint32_t total_len;
    uint32_t end_marker;
};
static_assert(sizeof(qxora_fifo_msg_head) == QXORA_FIFO_HEAD_LEN, "the envelope head is 40 bytes");

struct qxora_fifo_block_t {
    qxora_fifo_msg_head own_head;
    qxora_fifo_msg_head peer_head;
    unsigned char send_buf[QXORA_FIFO_BUF_SIZE];
    size_t send_cap;
    unsigned char recv_buf[QXORA_FIFO_BUF_SIZE];
    size_t recv_size;
    size_t recv_off;   // start of the bytes not yet handed out
    size_t recv_have;  // how many there are
    int recv_full;     // the last read filled the buffer: a message may continue
    char *server_path;
    char *client_path;
    char *lock_path;
    int lock_fd;
    int write_fd;
    int read_fd;
    int mode;
};

// A new block for key (the RMAN session's process id) in the applications'
// temporary directory, or NULL (the reason logged). Server mode takes the
// daemon's lock and opens the server FIFO. The caller ends it with
// qxora_fifo_destroy in the same mode.
qxora_fifo_block_t *qxora_fifo_create(tqv_logger_t logger, uint64_t owner, int32_t key, int mode);
// The same in directory dir (copied).
qxora_fifo_block_t *qxora_fifo_create_in(tqv_logger_t logger, const char *dir, uint64_t owner,
                                         int32_t key, int mode);
// The client FIFO path for pid, reserved and owner in dir, as a new string.
char *qxora_fifo_client_name(const char *dir, int32_t pid, uint64_t reserved, uint64_t owner);
// Client: waits (about 2 s at most) for a daemon holding the lock, then
// creates the client FIFO and opens both ends. NULL or an error (code
// 12000 plus the system error) the caller owns.
tqv_error_t qxora_fifo_open_client(tqv_logger_t logger, qxora_fifo_block_t *block);
// Closes both descriptors and removes the client FIFO; the path stays.
void qxora_fifo_close_client(tqv_logger_t logger, qxora_fifo_block_t *block);
// Server mode also removes the server FIFO and the lock file it made (never
// a name it found taken) and the client FIFO. NULL is ignored.
void qxora_fifo_destroy(qxora_fifo_block_t *block, int mode);
// *buf := the payload room of the send buffer when payload_length fits it,
// else *buf stays.
void qxora_fifo_msg_get_send_buf(qxora_fifo_block_t *block, unsigned char **buf,
                                 size_t payload_length);
// Send the length payload bytes prepared in buf (from get_send_buf) as a
// request, or as the response to the last message received.
void qxora_fifo_send_req_msg(tqv_logger_t logger, qxora_fifo_block_t *block, unsigned char *buf,
                             size_t length);
void qxora_fifo_send_resp_msg(tqv_logger_t logger, qxora_fifo_block_t *block, unsigned char *buf,
                              size_t length);
// One message, waiting in poll() until 2 s of qj_monotonic_us have passed
// (a writer that leaves does not end the wait): *msg points at its payload in the
// block (valid until the next receive) and *length is the payload's size;
// NULL and 0 when none came or it was malformed (then it is logged and the
// unread bytes dropped). Messages that came in one read are kept for the
// following receives.
void qxora_fifo_recieve_msg(tqv_logger_t logger, qxora_fifo_block_t *block, unsigned char **msg,
                            size_t *length);
