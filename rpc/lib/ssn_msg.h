// Message sessions: typed messages over a byte endpoint, with an 8192-byte
// output buffer sealed per flush, ticket order between sending threads and
// delivery of every incoming message that is not the awaited response to the
// handler of its type.
#pragma once

#include <cstdint>
#include <sys/socket.h>

#include "rpc/lib/ioabs.h"
#include "rpc/lib/ssn_registry.h"

constexpr int MSGSSN_BUFSIZE = 8192;
constexpr int64_t MSGSSN_TIMEOUT_SECS = 240;
constexpr int MSGSSN_TICKET_WAIT_MS = 60000;
// Largest piece handed to one endpoint write.
constexpr size_t MSGSSN_WRITE_PIECE = 2147483644u;

// A session over an endpoint; the endpoint stays the caller's on failure.
// Lock descriptors are -1 or both given. Registers the session in the
// calling thread's registry. Absent on failure, errno set.
ssnchnl *create_msgssn_ioabs(ioabstraction *endpoint, int request_lock, int send_lock);
// The same over a descriptor (a descriptor endpoint is made for it).
ssnchnl *create_msgssn_fd(int fd, int request_lock, int send_lock);

// Output notification for descriptor endpoints of message sessions.
void msgssn_output_notify(int fd, int event);
