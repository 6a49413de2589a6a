// The report FIFOs between a channel process and the report daemon: names, lock, envelope, send and receive.
#include "oracle/qxora_fifo.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "oracle/qxora_util.h"

namespace {

constexpr int kTries = 40;
// Through the one settable sleep, so that a test counts the pauses instead.
constexpr int kPauseMs = 50;
// A receive waits in poll() until its deadline on the one clock, in slices
// so that a clock a test moves is read again; the slices alone end a wait
// whose clock stands still.
constexpr int64_t kReceiveWaitUs = 2000000;
constexpr int kSliceMs = 100;
constexpr int kSlices = static_cast<int>(kReceiveWaitUs / 1000 / kSliceMs) + 1;
constexpr size_t kPathSize = 12288;

char *format_path(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *format_path(const char *fmt, ...)
{
    char buf[kPathSize];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buf))
        return nullptr;
    return strdup(buf);
}

tqv_error_t sys_error(const char *fn, const char *format, const char *path, int err)
{
    return tqv_error_raise(fn, QXORA_AREA_FIFO, 12000 + err, 0, format, ARGDESC_STRING, fn,
                           ARGDESC_STRING, path, ARGDESC_INT, inttostr(err), ARGDESC_STRING,
                           strerror(err));
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Whether an open or make failed because another user holds the name.
bool taken(int err)
{
    return err == EEXIST || err == EPERM || err == EACCES || err == ELOOP || err == ENXIO ||
           err == EISDIR;
}

// The name a user's own run takes beside path when another user holds path:
// path, "." and the user id, where that user's peers look as well.
std::string own_name(const char *path)
{
    return std::string(path) + "." + std::to_string(geteuid());
}

// Puts own at *path (what the block frees).
void take_name(char **path, const std::string &own)
{
    if (char *copy = strdup(own.c_str())) {
        free(*path);
        *path = copy;
    }
}

// Where a peer of this user made path: path itself when it holds what
// options take (root's or this user's), else the user's own name beside it
// when that does; true and *path set, or false with errno set.
bool find_placed(char **path, int options)
{
    if (qj_shared_exists(*path, options) == 0)
        return true;
    const int err = errno;
    const std::string own = own_name(*path);
    if (err == ENOENT || qj_shared_exists(own.c_str(), options) != 0) {
        errno = err;
        return false;
    }
    take_name(path, own);
    return true;
}

// Makes the FIFO *path for reading: this user's or root's FIFO there is a
// dead run's and goes; what another user put there is moved aside whole
// (root), or the FIFO is made at the user's own name beside it, which *path
// then names. 0 or -1 with errno set.
int make_fifo(char **path, int *fd)
{
    qj_shared_remove(*path, QJ_SHARED_FIFO);
    if (qj_shared_mkfifo(*path, 01600, O_RDONLY | O_NONBLOCK, QJ_SHARED_RECLAIM, fd) == 0)
        return 0;
    if (!taken(errno))
        return -1;
    const std::string own = own_name(*path);
    qj_shared_remove(own.c_str(), QJ_SHARED_FIFO);
    if (qj_shared_mkfifo(own.c_str(), 01600, O_RDONLY | O_NONBLOCK, 0, fd) != 0)
        return -1;
    take_name(path, own);
    return 0;
}

// Writes a whole message of total bytes in one call: FIFO writes of at most
// 4096 bytes are all or nothing, so messages of several writers never mix.
void write_message(tqv_logger_t logger, int fd, const unsigned char *data, size_t total)
{
    for (;;) {
        if (write(fd, data, total) == static_cast<ssize_t>(total))
            return;
        const int err = errno;
        if (err == EINTR)
            continue;
        tqv_logger_msg_level(logger, 1, "The write operation failed: %d, %s.", err, strerror(err));
        return;
    }
}

// The checks both send directions share; true when buf and length are usable.
bool send_args_ok(tqv_logger_t logger, qxora_fifo_block_t *block, unsigned char *buf, size_t length)
{
    if (!block) {
        tqv_logger_msg_level(logger, 1, "The input parameter 'fifo_block' is NULL.");
        return false;
    }
    if (!buf) {
        tqv_logger_msg_level(logger, 1, "The input parameter 'buf' is NULL.");
        return false;
    }
    if (buf != block->send_buf + QXORA_FIFO_HEAD_LEN) {
        tqv_logger_msg_level(logger, 1, "The input parameter 'buf' is invalid.");
        return false;
    }
    if (length == 0 || length > block->send_cap - QXORA_FIFO_HEAD_LEN) {
        tqv_logger_msg_level(logger, 1, "The input parameter buf_size '%s' is invalid.",
                             std::to_string(length).c_str());
        return false;
    }
    return true;
}

void put_head(qxora_fifo_block_t *block, const qxora_fifo_msg_head &head, size_t length)
{
    qxora_fifo_msg_head h = head;
    h.total_len = static_cast<uint32_t>(length + QXORA_FIFO_HEAD_LEN);
    memcpy(block->send_buf, &h, sizeof(h));
}

tqv_error_t create_server(tqv_logger_t logger, qxora_fifo_block_t *block)
{
    const char *fn = "qxora_fifo_create_server";
    (void)logger;
    // The temporary directory is shared: the lock is this user's (or root's)
    // file, and the FIFO is made anew, never a name planted there. What
    // another user put at a name first costs nothing: root moves it aside
    // whole, another user takes its own name beside it, where its clients look.
    std::string locked;
    if (qj_shared_open_beside(block->lock_path, O_RDWR | O_CREAT, 01600, QJ_SHARED_RECLAIM,
                              &block->lock_fd, &locked) != 0)
        return sys_error(fn, "%s: The qj_open operate for '%s' failed: %d, %s\n", block->lock_path,
                         errno);
    take_name(&block->lock_path, locked);
    if (qj_lockfile(block->lock_fd, QJ_LOCK_EXCLUSIVE) != 0)
        return sys_error(fn, "%s: The qj_lockfile operate for '%s' failed: %d, %s\n",
                         block->lock_path, errno);
    // Under the lock: a FIFO of this user's or root's under the name is a dead
    // daemon's and goes.
    if (make_fifo(&block->server_path, &block->read_fd) != 0)
        return sys_error(fn, "%s: The mkfifo operate for '%s' failed: %d, %s\n", block->server_path,
                         errno);
    return nullptr;
}

// After the last writer left, a FIFO's descriptor reports the hang-up until
// the next one comes; a new descriptor on the same FIFO waits for it
// instead. It is opened before the old one closes, so the FIFO never lacks
// a reader (a writer opening without blocking would fail).
bool reopen_reader(tqv_logger_t logger, qxora_fifo_block_t *block)
{
    const char *path = block->mode == QXORA_FIFO_SERVER ? block->server_path : block->client_path;
    if (!path)
        return false;
    int fd = -1;
    if (qj_shared_open(path, O_RDONLY | O_NONBLOCK, 0, QJ_SHARED_FIFO | QJ_SHARED_OWN, &fd) != 0) {
        const int err = errno;
        tqv_logger_msg_level(logger, 1, "The qj_open operate for '%s' failed: %d, %s.", path, err,
                             strerror(err));
        return false;
    }
    const bool moved = dup3(fd, block->read_fd, O_CLOEXEC) >= 0;
    close(fd);
    return moved;
}

// Waits until the block's FIFO has bytes or its writer left (true), or the
// deadline passed or the wait failed (false). slices counts down the
// slices that passed without an event.
bool wait_readable(tqv_logger_t logger, qxora_fifo_block_t *block, int64_t deadline, int &slices)
{
    for (;;) {
        const int64_t left = deadline - qj_monotonic_us();
        if (left <= 0 || slices <= 0)
            return false;
        pollfd p{block->read_fd, POLLIN, 0};
        const int ms = left >= int64_t{kSliceMs} * 1000 ? kSliceMs
                                                        : static_cast<int>((left + 999) / 1000);
        const int r = poll(&p, 1, ms);
        if (r == 0) {
            --slices;
            continue;
        }
        if (r < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            tqv_logger_msg_level(logger, 1, "The poll operation failed: %d, %s.", err,
                                 strerror(err));
            return false;
        }
        if (p.revents & (POLLIN | POLLHUP))
            return true;
        tqv_logger_msg_level(logger, 1, "The poll operation failed: %d, %s.", EIO, strerror(EIO));
        return false;
    }
}

}  // namespace

char *qxora_fifo_client_name(const char *dir, int32_t pid, uint64_t reserved, uint64_t owner)
{
    return format_path("%s%c%s_%08d_%" PRIu64 "_%" PRIu64 ".%s", dir, '/', "libkrixsbt", pid,
                       reserved, owner, "write");
}

qxora_fifo_block_t *qxora_fifo_create(tqv_logger_t logger, uint64_t owner, int32_t key, int mode)
{
    return qxora_fifo_create_in(logger, qxora_get_tmp_dir(logger).shown(), owner, key, mode);
}

qxora_fifo_block_t *qxora_fifo_create_in(tqv_logger_t logger, const char *dir, uint64_t owner,
                                         int32_t key, int mode)
{
    const char *fn = "qxora_fifo_create";
    if (mode != QXORA_FIFO_CLIENT && mode != QXORA_FIFO_SERVER) {
        tqv_error_t err = tqv_error_raise(fn, QXORA_AREA_FIFO, 53000, 0,
                                          "%s: The parameter mode '%d' is not supported.",
                                          ARGDESC_STRING, fn, ARGDESC_INT, inttostr(mode));
        tqv_logger_exit_msg(logger, fn, err);
        tqv_error_destroy(err);
        return nullptr;
    }
    if (!dir)
        return nullptr;
    auto *block = static_cast<qxora_fifo_block_t *>(calloc(1, sizeof(qxora_fifo_block_t)));
    if (!block)
        return nullptr;
    block->lock_fd = block->write_fd = block->read_fd = -1;
    block->mode = mode;
    block->send_cap = QXORA_FIFO_BUF_SIZE;
    block->recv_size = QXORA_FIFO_BUF_SIZE;
    char *base = format_path("%s%c%s_%08d", dir, '/', "krixsbtreportd", key);
    if (base) {
        block->server_path = format_path("%s.%s", base, "read");
        block->lock_path = format_path("%s.%s", base, "running");
        free(base);
    }
    qxora_fifo_msg_head &h = block->own_head;
    h.start_marker = h.end_marker = QXORA_FIFO_MARKER;
    h.version = 1;
    h.head_len = QXORA_FIFO_HEAD_LEN;
    h.pid = static_cast<int32_t>(getpid());
    h.owner = owner;
    if (!block->server_path || !block->lock_path) {
        qxora_fifo_destroy(block, QXORA_FIFO_CLIENT);
        return nullptr;
    }
    if (mode == QXORA_FIFO_CLIENT) {
        block->client_path = qxora_fifo_client_name(dir, h.pid, h.reserved, h.owner);
        if (!block->client_path) {
            qxora_fifo_destroy(block, QXORA_FIFO_CLIENT);
            return nullptr;
        }
        return block;
    }
    if (tqv_error_t err = create_server(logger, block)) {
        tqv_logger_exit_msg(logger, "qxora_fifo_create_server", err);
        tqv_error_destroy(err);
        qxora_fifo_destroy(block, QXORA_FIFO_SERVER);
        return nullptr;
    }
    return block;
}

tqv_error_t qxora_fifo_open_client(tqv_logger_t logger, qxora_fifo_block_t *block)
{
    const char *fn = "qxora_fifo_open_client";
    if (!block || !block->client_path)
        return tqv_error_raise(fn, QXORA_AREA_FIFO, 12000 + EINVAL, 0,
                               "%s: The input parameter 'fifo_block' is NULL.", ARGDESC_STRING, fn);
    tqv_error_t err = nullptr;
    // The daemon's lock and FIFO lie at their names, or, where another user
    // took a name first, at this user's own name beside it.
    bool placed = false;
    for (int i = 0; i < kTries && !(placed = find_placed(&block->lock_path, 0)); ++i) {
        if (i + 1 < kTries)
            qj_sleep_ms(kPauseMs);
    }
    if (!placed)
        err = sys_error(fn, "%s: The qj_statoperate for '%s' failed: %d, %s\n", block->lock_path,
                        errno);
    int lock_fd = -1;
    // The daemon's lock and FIFO are taken only as its user's or root's,
    // never through a link or another user's file in the shared directory.
    if (!err) {
        if (qj_shared_open(block->lock_path, O_RDWR, 0, 0, &lock_fd) != 0)
            err = sys_error(fn, "%s: The qj_open operate for '%s' failed: %d, %s\n",
                            block->lock_path, errno);
    }
    if (!err) {
        // The daemon holds the write lock for as long as it serves.
        bool held = false;
        for (int i = 0; i < kTries && !held; ++i) {
            if (qj_trylockfile(lock_fd, QJ_LOCK_EXCLUSIVE) != 0) {
                held = true;
                break;
            }
            qj_unlockfile(lock_fd);
            if (i + 1 < kTries)
                qj_sleep_ms(kPauseMs);
        }
        close(lock_fd);
        if (!held)
            err = tqv_error_raise(fn, QXORA_AREA_FIFO, 12000, 0,
                                  "%s: The file '%s' is not set properly by daemon.",
                                  ARGDESC_STRING, fn, ARGDESC_STRING, block->lock_path);
    }
    if (!err) {
        if (make_fifo(&block->client_path, &block->read_fd) != 0)
            err = sys_error(fn, "%s: The mkfifo operate for '%s' failed: %d, %s\n",
                            block->client_path, errno);
    }
    if (!err) {
        placed = false;
        for (int i = 0; i < kTries && !(placed = find_placed(&block->server_path, QJ_SHARED_FIFO));
             ++i) {
            if (i + 1 < kTries)
                qj_sleep_ms(kPauseMs);
        }
        if (!placed)
            err = sys_error(fn, "%s: The qj_stat operate for '%s' failed: %d, %s\n",
                            block->server_path, errno);
    }
    if (!err) {
        if (qj_shared_open(block->server_path, O_WRONLY | O_NONBLOCK, 0, QJ_SHARED_FIFO,
                           &block->write_fd) != 0)
            err = sys_error(fn, "%s: The qj_open operate for '%s' failed: %d, %s\n",
                            block->server_path, errno);
    }
    if (err)
        tqv_logger_exit_msg(logger, fn, err);
    return err;
}

void qxora_fifo_close_client(tqv_logger_t logger, qxora_fifo_block_t *block)
{
    (void)logger;
    if (!block)
        return;
    close_fd(block->write_fd);
    close_fd(block->read_fd);
    if (block->client_path)
        qj_shared_remove(block->client_path, QJ_SHARED_FIFO);
}

void qxora_fifo_destroy(qxora_fifo_block_t *block, int mode)
{
    if (!block)
        return;
    if (mode == QXORA_FIFO_SERVER) {
        // Only the names the daemon made go: what kept it from starting
        // stays as its owner left it.
        if (block->server_path && block->read_fd >= 0)
            qj_shared_unlink(block->server_path, block->read_fd);
        if (block->lock_path && block->lock_fd >= 0)
            qj_shared_unlink(block->lock_path, block->lock_fd);
        if (block->client_path)
            qj_shared_remove(block->client_path, QJ_SHARED_FIFO);
    }
    if (block->lock_fd >= 0)
        qj_unlockfile(block->lock_fd);
    close_fd(block->lock_fd);
    close_fd(block->write_fd);
    close_fd(block->read_fd);
    free(block->server_path);
    free(block->client_path);
    free(block->lock_path);
    free(block);
}

void qxora_fifo_msg_get_send_buf(qxora_fifo_block_t *block, unsigned char **buf,
                                 size_t payload_length)
{
    if (block && buf && payload_length + QXORA_FIFO_HEAD_LEN <= block->send_cap)
        *buf = block->send_buf + QXORA_FIFO_HEAD_LEN;
}

void qxora_fifo_send_req_msg(tqv_logger_t logger, qxora_fifo_block_t *block, unsigned char *buf,
                             size_t length)
{
    if (!send_args_ok(logger, block, buf, length))
        return;
    if (block->write_fd < 0 || block->read_fd < 0) {
        tqv_logger_msg_level(logger, 1, "The FIFO is not initiated properly.");
        return;
    }
    put_head(block, block->own_head, length);
    write_message(logger, block->write_fd, block->send_buf, length + QXORA_FIFO_HEAD_LEN);
}

void qxora_fifo_send_resp_msg(tqv_logger_t logger, qxora_fifo_block_t *block, unsigned char *buf,
                              size_t length)
{
    if (!send_args_ok(logger, block, buf, length))
        return;
    // The server FIFO's directory is the clients' too.
    std::string d = block->server_path;
    d.erase(d.rfind('/'));
    free(block->client_path);
    const qxora_fifo_msg_head &peer = block->peer_head;
    block->client_path = qxora_fifo_client_name(d.c_str(), peer.pid, peer.reserved, peer.owner);
    if (!block->client_path) {
        tqv_logger_msg_level(logger, 1, "The client handle name is not set.");
        return;
    }
    // Only a FIFO of the daemon's own user is answered: the name comes from
    // a peer's message, and another user's FIFO under it gets nothing.
    // A client whose name another user took first made its FIFO beside it.
    int fd = -1;
    const int options = QJ_SHARED_FIFO | QJ_SHARED_OWN;
    int rc = qj_shared_open(block->client_path, O_WRONLY | O_NONBLOCK, 0, options, &fd);
    if (rc != 0 && taken(errno)) {
        const int first = errno;
        const std::string own = own_name(block->client_path);
        rc = qj_shared_open(own.c_str(), O_WRONLY | O_NONBLOCK, 0, options, &fd);
        errno = rc != 0 ? first : 0;
    }
    if (rc != 0) {
        const int err = errno;
        tqv_logger_msg_level(logger, 1, "The qj_open operate for '%s' failed: %d, %s.",
                             block->client_path, err, strerror(err));
    } else if (block->read_fd < 0) {
        tqv_logger_msg_level(logger, 1, "The FIFO is not initiated properly.");
    } else {
        put_head(block, peer, length);
        write_message(logger, fd, block->send_buf, length + QXORA_FIFO_HEAD_LEN);
    }
    if (fd >= 0)
        close(fd);
    free(block->client_path);
    block->client_path = nullptr;
}

void qxora_fifo_recieve_msg(tqv_logger_t logger, qxora_fifo_block_t *block, unsigned char **msg,
                            size_t *length)
{
    const char *fn = "qxora_fifo_recieve_msg";
    if (!block || !msg || !length) {
        tqv_logger_msg_level(logger, 1, "%s: The input parameter '%s' is NULL.", fn,
                             !block ? "fifo_block"
                             : !msg ? "msg_buf"
                                    : "buf_len");
        return;
    }
    *msg = nullptr;
    *length = 0;
    if (block->read_fd < 0) {
        tqv_logger_msg_level(logger, 1, "%s: The FIFO is not initiated for receive message.", fn);
        return;
    }
    if (block->recv_off > 0) {
        memmove(block->recv_buf, block->recv_buf + block->recv_off, block->recv_have);
        block->recv_off = 0;
    }
    const int64_t deadline = qj_monotonic_us() + kReceiveWaitUs;
    int slices = kSlices;
    for (;;) {
        const unsigned char *p = block->recv_buf;
        qxora_fifo_msg_head h{};
        const bool have_head = block->recv_have >= QXORA_FIFO_HEAD_LEN;
        if (have_head)
            memcpy(&h, p, sizeof(h));
        const bool complete = have_head && h.total_len <= block->recv_have;
        // A short read drained the FIFO; only a full one can have cut a
        // message, whose rest is read next.
        const bool more = block->recv_have == 0 ||
                          (block->recv_full && block->recv_have < block->recv_size && !complete);
        if (!more)
            break;
        bool got = false;
        for (;;) {
            const size_t room = block->recv_size - block->recv_have;
            const ssize_t n = read(block->read_fd, block->recv_buf + block->recv_have, room);
            if (n > 0) {
                block->recv_have += static_cast<size_t>(n);
                block->recv_full = static_cast<size_t>(n) == room;
                got = true;
                break;
            }
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                const int err = errno;
                tqv_logger_msg_level(logger, 1, "%s: The read operation failed: %d, %s.", fn, err,
                                     strerror(err));
                break;
            }
            // End of file: no writer now, one may still come before the deadline.
            if (n == 0 && !reopen_reader(logger, block)) {
                if (--slices <= 0)
                    break;
                qj_sleep_ms(kPauseMs);
                continue;
            }
            if (!wait_readable(logger, block, deadline, slices))
                break;
        }
        if (!got) {
            if (block->recv_have == 0)
                return;
            block->recv_full = 0;
        }
    }
    const size_t have = block->recv_have;
    const int full = block->recv_full;
    // A malformed message cannot be resynchronised: all unread bytes go.
    block->recv_have = 0;
    block->recv_full = 0;
    if (have < QXORA_FIFO_HEAD_LEN + 1) {
        tqv_logger_msg_level(logger, 1, "%s: The received data is too small: %d.", fn,
                             static_cast<int>(have));
        return;
    }
    qxora_fifo_msg_head h;
    memcpy(&h, block->recv_buf, sizeof(h));
    if (h.start_marker != QXORA_FIFO_MARKER || h.end_marker != QXORA_FIFO_MARKER) {
        tqv_logger_msg_level(logger, 1, "%s: The received message does not have valide flag.", fn);
        return;
    }
    if (h.total_len < QXORA_FIFO_HEAD_LEN + 1 || h.total_len > have) {
        tqv_logger_msg_level(logger, 1,
                             "%s: The received message does not have valide length '%d'.", fn,
                             static_cast<int>(h.total_len));
        return;
    }
    block->peer_head = h;
    *msg = block->recv_buf + QXORA_FIFO_HEAD_LEN;
    *length = h.total_len - QXORA_FIFO_HEAD_LEN;
    block->recv_off = h.total_len;
    block->recv_have = have - h.total_len;
    block->recv_full = full;
}
