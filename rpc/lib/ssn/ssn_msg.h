// Message sessions: typed messages over a byte endpoint, with an 8192-byte
// output buffer sealed per flush, ticket order between sending threads and
// delivery of every incoming message that is not the awaited response to the
// handler of its type.
#pragma once

#include <cstdint>
#include <sys/socket.h>

#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/ssn/ioabs.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/ssn/ssn_registry.h"

constexpr int MSGSSN_BUFSIZE = 8192;
constexpr int64_t MSGSSN_TIMEOUT_SECS = 240;
constexpr int MSGSSN_TICKET_WAIT_MS = 60000;
// Largest piece handed to one endpoint write.
constexpr size_t MSGSSN_WRITE_PIECE = 2147483644u;

// A session over an endpoint; the endpoint stays the caller's on failure.
// Lock descriptors are -1 or both given. Registers the session in the
// calling thread's registry. Absent on failure, errno set. The session owns
// the endpoint from then on; ssndestroy (its operation) frees both.
ssnchnl *create_msgssn_ioabs(ioabstraction *endpoint, int request_lock, int send_lock);
// The same over a descriptor (a descriptor endpoint is made for it).
ssnchnl *create_msgssn_fd(int fd, int request_lock, int send_lock);
// The same from "descriptor:request lock:send lock" (QVR_STD_MSG_FD).
ssnchnl *create_msgssn_envstring(const char *text);
// Takes the socket of a client handle whose call has just opened a channel;
// the handle and its authentication are destroyed on success. What the
// handle's record stream read beyond the reply is the session's first input
// (an undecoded rest of the reply is skipped first).
ssnchnl *create_msgssn_CLIENT(CLIENT *client, int request_lock, int send_lock);
// Takes the socket of a service request's transport, which must carry the
// session entry the serving program attached (SVCXPRT.xp_ssn_entry). The
// caller's credential and, on a protected RPCSEC_GSS connection, a copy of
// its GSS context go with it, and so does what the transport's record stream
// (control request 4) read beyond the call. The transport's socket becomes -1.
ssnchnl *create_msgssn_svc_req(svc_req *request);

// Output notification for descriptor endpoints of message sessions.
void msgssn_output_notify(int fd, int event);
