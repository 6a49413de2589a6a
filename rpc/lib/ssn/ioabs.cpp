// Byte endpoints under message sessions: the descriptor variant and the recording copy variant.
#include "rpc/lib/ssn/ioabs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjsocket.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "messages/debug.h"
#include "messages/errtype.h"

namespace {

bool not_ready(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == ENOMEM || e == EINPROGRESS;
}

void set_error(ioabs_error *err, int32_t state, int32_t e)
{
    err->state = state;
    err->sys_errno = e;
}

struct fd_io {
    ioabstraction base;
    int fd;
    ioabs_error err;
    int close_on_destroy;
    int closed;
    int queued_write;
    char *q_buf;
    size_t q_start;
    size_t q_end;
    size_t q_cap;
    ioabs_output_fn output_cb;
    // Bytes of the descriptor that its previous reader had already taken.
    char *ra_buf;
    size_t ra_pos;
    size_t ra_len;
};

// A socket whose peer has gone must not raise SIGPIPE inside the host
// process; pipes fall back to write.
ssize_t put(int fd, const void *buf, size_t n)
{
    ssize_t w = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK)
        w = ::write(fd, buf, n);
    return w;
}

fd_io *as_fd(ioabstraction *io)
{
    return reinterpret_cast<fd_io *>(io);
}

size_t queued(const fd_io *f)
{
    return f->q_end - f->q_start;
}

size_t readahead(const fd_io *f)
{
    return f->ra_len - f->ra_pos;
}

void drop_readahead(fd_io *f)
{
    std::free(f->ra_buf);
    f->ra_buf = nullptr;
    f->ra_pos = f->ra_len = 0;
}

// Appends to the queue, growing it to a multiple of the block size.
bool queue_append(fd_io *f, const char *bytes, size_t count)
{
    const bool was_empty = queued(f) == 0;
    if (f->q_start > 0) {
        std::memmove(f->q_buf, f->q_buf + f->q_start, queued(f));
        f->q_end -= f->q_start;
        f->q_start = 0;
    }
    size_t need = f->q_end + count;
    if (need > f->q_cap) {
        size_t cap = (need + IOABS_QUEUE_BLOCK - 1) / IOABS_QUEUE_BLOCK * IOABS_QUEUE_BLOCK;
        char *nb = static_cast<char *>(std::realloc(f->q_buf, cap));
        if (!nb) {
            errno = ENOMEM;
            return false;
        }
        f->q_buf = nb;
        f->q_cap = cap;
    }
    std::memcpy(f->q_buf + f->q_end, bytes, count);
    f->q_end += count;
    if (was_empty && count > 0 && f->output_cb)
        f->output_cb(f->fd, IOABS_OUTPUT_PENDING);
    return true;
}

// Writes from the front of the queue; returns the bytes still queued.
size_t queue_drain(fd_io *f)
{
    if (queued(f) == 0)
        return 0;
    while (queued(f) > 0) {
        ssize_t n = put(f->fd, f->q_buf + f->q_start, queued(f));
        if (n <= 0)
            break;
        f->q_start += static_cast<size_t>(n);
    }
    size_t left = queued(f);
    if (left > 0) {
        std::memmove(f->q_buf, f->q_buf + f->q_start, left);
        f->q_start = 0;
        f->q_end = left;
        return left;
    }
    f->q_start = f->q_end = 0;
    if (f->q_cap > IOABS_QUEUE_BLOCK) {
        if (char *nb = static_cast<char *>(std::malloc(IOABS_QUEUE_BLOCK))) {
            std::free(f->q_buf);
            f->q_buf = nb;
            f->q_cap = IOABS_QUEUE_BLOCK;
        }
    }
    if (f->output_cb)
        f->output_cb(f->fd, IOABS_OUTPUT_DRAINED);
    return 0;
}

ssize_t fd_read(ioabstraction *io, void *buf, size_t size)
{
    fd_io *f = as_fd(io);
    ioabscommon_reset_error(&f->err);
    if (f->closed) {
        set_error(&f->err, IOABS_UNAVAILABLE, EBADF);
        return -1;
    }
    if (size_t held = readahead(f); held > 0 && size > 0) {
        size_t c = std::min(held, size);
        std::memcpy(buf, f->ra_buf + f->ra_pos, c);
        f->ra_pos += c;
        if (readahead(f) == 0)
            drop_readahead(f);
        return static_cast<ssize_t>(c);
    }
    ssize_t n = ::read(f->fd, buf, size);
    int e = errno;
    if (n > 0)
        return n;
    if (n == 0) {
        set_error(&f->err, IOABS_UNAVAILABLE, ECONNRESET);
        return 0;
    }
    if (not_ready(e))
        set_error(&f->err, IOABS_READ_NOT_READY, e);
    else if (e == EINTR)
        set_error(&f->err, IOABS_INTERRUPTED, e);
    else if (e == ECONNRESET) {
        set_error(&f->err, IOABS_UNAVAILABLE, e);
        return 0;
    } else
        set_error(&f->err, IOABS_UNEXPECTED, e);
    return -1;
}

ssize_t fd_write(ioabstraction *io, const void *buf, size_t count)
{
    fd_io *f = as_fd(io);
    ioabscommon_reset_error(&f->err);
    if (f->closed) {
        set_error(&f->err, IOABS_UNAVAILABLE, EBADF);
        return -1;
    }
    const char *bytes = static_cast<const char *>(buf);
    if (f->queued_write && queued(f) > 0 && queue_drain(f) > 0) {
        if (!queue_append(f, bytes, count)) {
            set_error(&f->err, IOABS_UNEXPECTED, errno);
            return -1;
        }
        return static_cast<ssize_t>(count);
    }
    ssize_t n = put(f->fd, bytes, count);
    if (n >= 0)
        return n;
    int e = errno;
    if (not_ready(e)) {
        if (f->queued_write && queue_append(f, bytes, count))
            return static_cast<ssize_t>(count);
        set_error(&f->err, IOABS_WRITE_NOT_READY, e);
    } else if (e == EINTR)
        set_error(&f->err, IOABS_INTERRUPTED, e);
    else if (e == ECONNRESET)
        set_error(&f->err, IOABS_UNAVAILABLE, e);
    else
        set_error(&f->err, IOABS_UNEXPECTED, e);
    return -1;
}

int fd_wait(ioabstraction *io, int mode, const int *timeout_secs)
{
    fd_io *f = as_fd(io);
    ioabscommon_reset_error(&f->err);
    if (f->closed) {
        set_error(&f->err, IOABS_UNAVAILABLE, EBADF);
        return 0;
    }
    if (mode == IOABS_WAIT_READ && readahead(f) > 0)
        return 1;
    return ioabscommon_wait(f->fd, mode, timeout_secs, &f->err);
}

int fd_close(ioabstraction *io, int linger)
{
    fd_io *f = as_fd(io);
    ioabscommon_reset_error(&f->err);
    if (f->closed) {
        set_error(&f->err, IOABS_UNAVAILABLE, EBADF);
        return 0;
    }
    if (linger) {
        struct linger lg {
            1, IOABS_LINGER_SECS
        };
        (void)setsockopt(f->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    int rc = ::close(f->fd);
    int e = errno;
    f->closed = 1;
    f->close_on_destroy = 0;
    if (rc != 0) {
        set_error(&f->err, IOABS_UNEXPECTED, e);
        return 0;
    }
    return 1;
}

ioabs_error fd_geterror(ioabstraction *io, ioabs_error *out)
{
    fd_io *f = as_fd(io);
    if (out)
        *out = f->err;
    return f->err;
}

int fd_control(ioabstraction *io, int request, int *arg)
{
    fd_io *f = as_fd(io);
    ioabscommon_reset_error(&f->err);
    switch (request) {
    case IOABS_CTL_SET_CLOSE_ON_DESTROY:
    case IOABS_CTL_SET_QUEUED_WRITE:
    case IOABS_CTL_GET_FD:
    case IOABS_CTL_GET_QUEUED:
    case IOABS_CTL_GET_READAHEAD:
        if (!arg)
            break;
        if (request == IOABS_CTL_SET_CLOSE_ON_DESTROY)
            f->close_on_destroy = *arg;
        else if (request == IOABS_CTL_SET_QUEUED_WRITE)
            f->queued_write = *arg;
        else if (request == IOABS_CTL_GET_FD)
            *arg = f->fd;
        else if (request == IOABS_CTL_GET_READAHEAD)
            *arg = static_cast<int>(std::min<size_t>(readahead(f), INT_MAX));
        else
            *arg = static_cast<int>(queued(f));
        return 1;
    case IOABS_CTL_DRAIN: {
        size_t left = queue_drain(f);
        if (arg)
            *arg = static_cast<int>(left);
        return 1;
    }
    default:
        break;
    }
    set_error(&f->err, IOABS_INVALID_OP, EINVAL);
    return 0;
}

void fd_destroy(ioabstraction *io)
{
    fd_io *f = as_fd(io);
    if (f->queued_write)
        (void)queue_drain(f);
    std::free(f->q_buf);
    drop_readahead(f);
    if (f->close_on_destroy && !f->closed)
        (void)fd_close(io, 0);
    delete f;
}

const ioabs_ops fd_ops = {fd_read,     fd_write,   fd_wait,   fd_close,
                          fd_geterror, fd_control, fd_destroy};

struct copy_io {
    ioabstraction base;
    ioabs_error err;
    ioabstraction *inner;
    int read_copy;
    int write_copy;
};

copy_io *as_copy(ioabstraction *io)
{
    return reinterpret_cast<copy_io *>(io);
}

void pull_error(copy_io *c)
{
    c->inner->ops->geterror(c->inner, &c->err);
}

void append_copy(int fd, const void *buf, ssize_t n)
{
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd, p, static_cast<size_t>(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;  // the copy is a diagnostic aid; the connection goes on
        p += w;
        n -= w;
    }
}

ssize_t copy_read(ioabstraction *io, void *buf, size_t size)
{
    copy_io *c = as_copy(io);
    ssize_t n = c->inner->ops->read(c->inner, buf, size);
    pull_error(c);
    if (n > 0 && c->read_copy >= 0)
        append_copy(c->read_copy, buf, n);
    return n;
}

ssize_t copy_write(ioabstraction *io, const void *buf, size_t count)
{
    copy_io *c = as_copy(io);
    ssize_t n = c->inner->ops->write(c->inner, buf, count);
    pull_error(c);
    if (n > 0 && c->write_copy >= 0)
        append_copy(c->write_copy, buf, n);
    return n;
}

int copy_wait(ioabstraction *io, int mode, const int *timeout_secs)
{
    copy_io *c = as_copy(io);
    int rc = c->inner->ops->wait(c->inner, mode, timeout_secs);
    pull_error(c);
    return rc;
}

void close_copies(copy_io *c)
{
    if (c->read_copy >= 0)
        ::close(c->read_copy);
    if (c->write_copy >= 0)
        ::close(c->write_copy);
    c->read_copy = c->write_copy = -1;
}

int copy_close(ioabstraction *io, int linger)
{
    copy_io *c = as_copy(io);
    int rc = c->inner->ops->close(c->inner, linger);
    pull_error(c);
    close_copies(c);
    return rc;
}

ioabs_error copy_geterror(ioabstraction *io, ioabs_error *out)
{
    copy_io *c = as_copy(io);
    if (out)
        *out = c->err;
    return c->err;
}

int copy_control(ioabstraction *io, int request, int *arg)
{
    copy_io *c = as_copy(io);
    int rc = c->inner->ops->control(c->inner, request, arg);
    pull_error(c);
    return rc;
}

void copy_destroy(ioabstraction *io)
{
    copy_io *c = as_copy(io);
    c->inner->ops->destroy(c->inner);
    close_copies(c);
    delete c;
}

const ioabs_ops copy_ops = {copy_read,     copy_write,   copy_wait,   copy_close,
                            copy_geterror, copy_control, copy_destroy};

// Creates "<prefix><word>.<object>.XXXXXX" with a unique ending.
int open_copy(const char *prefix, const char *word, const void *obj, int *err)
{
    int len = std::snprintf(nullptr, 0, "%s%s.%p.%s", prefix, word, obj, "XXXXXX");
    char *name = len < 0 ? nullptr : static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
    if (!name) {
        *err = ENOMEM;
        return -1;
    }
    std::snprintf(name, static_cast<size_t>(len) + 1, "%s%s.%p.%s", prefix, word, obj, "XXXXXX");
    int fd = qj_mkstemp(name);
    *err = errno;
    std::free(name);
    return fd;
}

}  // namespace

void ioabscommon_reset_error(ioabs_error *err)
{
    err->sys_errno = 0;
    err->state = IOABS_OK;
}

int ioabscommon_wait(int fd, int mode, const int *timeout_secs, ioabs_error *err)
{
    short events;
    if (mode == IOABS_WAIT_READ)
        events = POLLIN | POLLRDNORM;
    else if (mode == IOABS_WAIT_WRITE)
        events = POLLOUT | POLLWRNORM;
    else {
        set_error(err, IOABS_INVALID_OP, EINVAL);
        return 0;
    }
    int ms = -1;
    if (timeout_secs)
        ms = *timeout_secs > 2147483 ? 2147483647 : (*timeout_secs < 0 ? -1 : *timeout_secs * 1000);
    ms = static_cast<int>(rpc_thread_wait_cap_ms(ms));
    pollfd p{fd, events, 0};
    int rc = qj_poll(&p, 1, ms);
    if (rc < 0) {
        int e = errno;
        set_error(err, e == EINTR ? IOABS_INTERRUPTED : IOABS_UNEXPECTED, e);
        return 0;
    }
    if (rc == 0) {
        set_error(err, IOABS_TIMEOUT, ETIMEDOUT);
        return 0;
    }
    return (p.revents & events) ? 1 : 0;
}

errinfo *create_fd_ioabstraction(ioabstraction **out, int fd, ioabs_output_fn output_cb)
{
    if (fd == -1) {
        *out = nullptr;
        return err_set(1, EINVAL);
    }
    fd_io *f = new (std::nothrow) fd_io{};
    if (!f) {
        *out = nullptr;
        return err_set(1, ENOMEM);
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1)
        (void)fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);  // fails quietly on pipes
    f->base.ops = &fd_ops;
    f->fd = fd;
    f->close_on_destroy = 1;
    f->output_cb = output_cb;
    *out = &f->base;
    return nullptr;
}

errinfo *create_copy_ioabstraction(ioabstraction **out, ioabstraction *inner, const char *prefix)
{
    *out = nullptr;
    copy_io *c = new (std::nothrow) copy_io{};
    if (!c)
        return err_set(1, ENOMEM);
    c->base.ops = &copy_ops;
    c->inner = inner;
    c->read_copy = c->write_copy = -1;
    if (!prefix)
        prefix = "";
    int e = 0;
    c->read_copy = open_copy(prefix, "read", c, &e);
    if (c->read_copy >= 0)
        c->write_copy = open_copy(prefix, "wrote", c, &e);
    if (c->write_copy < 0) {
        close_copies(c);
        delete c;
        return err_set(1, e ? e : EIO);
    }
    *out = &c->base;
    return nullptr;
}

ioabstraction *ioabs_copy_unwrap(ioabstraction *copy)
{
    if (!copy || copy->ops != &copy_ops)
        return copy;
    copy_io *c = as_copy(copy);
    ioabstraction *inner = c->inner;
    close_copies(c);
    delete c;
    return inner;
}

int ioabs_give_readahead(ioabstraction *io, char *bytes, size_t len)
{
    if (io && io->ops == &copy_ops)
        io = as_copy(io)->inner;
    if (!io || io->ops != &fd_ops) {
        errno = EINVAL;
        return 0;
    }
    fd_io *f = as_fd(io);
    if (readahead(f) > 0) {
        errno = EBUSY;
        return 0;
    }
    drop_readahead(f);
    if (len == 0) {
        std::free(bytes);
        return 1;
    }
    f->ra_buf = bytes;
    f->ra_len = len;
    return 1;
}

errinfo *ioabscommon_get_errinfo(ioabstraction *io)
{
    ioabs_error err{};
    io->ops->geterror(io, &err);
    static const struct {
        int num;
        const char *text;
    } msgs[] = {
        {1003,
         "A read operation needs to be performed, but the resource was not ready yet. reason: \"%s\""},
        {1004,
         "A write operation needs to be performed, but the resource was not ready yet. reason: \"%s\""},
        {1005,
         "A time out occurred while waiting for a resourc to become ready for an operation. reason: \"%s\""},
        {1006, "An interrupt occurred while trying to perform an operation. reason: \"%s\""},
        {1007, "The resource is no longer available for use. reason: \"%s\""},
        {1008, "An invalid operation was performed on the resource. reason: \"%s\""},
        {1009, "An unexpected error occurred. reason: \"%s\""},
    };
    if (err.state == IOABS_OK)
        return nullptr;
    if (err.state >= 1 && err.state <= 7) {
        const auto &m = msgs[err.state - 1];
        char text[256];
        return msg_create(m.num, 10000 + err.sys_errno, m.text, ARGDESC_STRING,
                          strerror_r(err.sys_errno, text, sizeof text));
    }
    DPRINTF(1, "An unexpected error occured in file: %s, line: %d, message = \"%s\"\n",
            "rpc/lib/ioabscommon", 133,
            "An ioabstraction error case was not handled by the function to get error details");
    return err_set(1, err.sys_errno);
}
