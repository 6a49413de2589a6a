// Byte endpoints under message sessions: a descriptor variant over a socket
// or pipe, and a copy variant that records every byte of another endpoint
// into two files. Operations report failure through the error pair kept in
// the endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "messages/msgrec.h"

enum {
    IOABS_OK = 0,
    IOABS_READ_NOT_READY = 1,
    IOABS_WRITE_NOT_READY = 2,
    IOABS_TIMEOUT = 3,
    IOABS_INTERRUPTED = 4,
    IOABS_UNAVAILABLE = 5,
    IOABS_INVALID_OP = 6,
    IOABS_UNEXPECTED = 7,
};

enum { IOABS_WAIT_READ = 0, IOABS_WAIT_WRITE = 1 };

// Control requests; the argument points to an int.
enum {
    IOABS_CTL_SET_CLOSE_ON_DESTROY = 1,  // from *arg
    IOABS_CTL_GET_FD = 2,                // into *arg
    IOABS_CTL_SET_QUEUED_WRITE = 3,      // from *arg
    IOABS_CTL_DRAIN = 4,                 // bytes still queued into *arg when given
    IOABS_CTL_GET_QUEUED = 5,            // into *arg
    IOABS_CTL_GET_READAHEAD = 6,         // read-ahead bytes not yet read into *arg
};

// Events given to the output callback.
enum { IOABS_OUTPUT_DRAINED = 1, IOABS_OUTPUT_PENDING = 2 };

constexpr size_t IOABS_QUEUE_BLOCK = 8192;
constexpr int IOABS_LINGER_SECS = 60;

struct ioabs_error {
    int32_t sys_errno;
    int32_t state;
};

struct ioabstraction;

struct ioabs_ops {
    ssize_t (*read)(ioabstraction *io, void *buf, size_t size);
    ssize_t (*write)(ioabstraction *io, const void *buf, size_t count);
    int (*wait)(ioabstraction *io, int mode, const int *timeout_secs);
    int (*close)(ioabstraction *io, int linger);
    ioabs_error (*geterror)(ioabstraction *io, ioabs_error *out);
    int (*control)(ioabstraction *io, int request, int *arg);
    void (*destroy)(ioabstraction *io);
};

// Every variant begins with its operation table.
struct ioabstraction {
    const ioabs_ops *ops;
};

typedef void (*ioabs_output_fn)(int fd, int event);

errinfo *create_fd_ioabstraction(ioabstraction **out, int fd, ioabs_output_fn output_cb);
errinfo *create_copy_ioabstraction(ioabstraction **out, ioabstraction *inner, const char *prefix);
// Frees a copy endpoint (closing its files) but not the endpoint it wraps,
// which is returned; for creators that must hand the inner one back.
ioabstraction *ioabs_copy_unwrap(ioabstraction *copy);
// Hands a descriptor endpoint (or the one a copy endpoint wraps) the bytes a
// previous reader of its descriptor took ahead of time: read serves them
// before the descriptor and a read wait reports them as ready. The endpoint
// owns the malloc'd block from then on. 0 with errno EINVAL for another kind
// of endpoint, EBUSY while earlier read-ahead bytes are unread; the block
// stays the caller's then.
int ioabs_give_readahead(ioabstraction *io, char *bytes, size_t len);

int ioabscommon_wait(int fd, int mode, const int *timeout_secs, ioabs_error *err);
void ioabscommon_reset_error(ioabs_error *err);
errinfo *ioabscommon_get_errinfo(ioabstraction *io);
