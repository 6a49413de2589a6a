// The dedup agent's data channel: the context over the second connection
// (an input and an output XDR stream on the socket), the save-file header
// in the forms the agent takes, and the exchange that sends a file's hash id.
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"

struct sfhead;
struct ssn_t;

constexpr uint32_t DVDATA_HASHID = 0x7300;
constexpr uint32_t DVDATA_FILE = 0x7200;
constexpr uint32_t DVDATA_DIR = 0x7400;
constexpr int DVDATA_BUFSZ = 65536;

struct dvdata_context {
    int fd;
    XDR in;
    XDR out;
    void *private_data;
};

dvdata_context *dvdata_create_context(int fd, void *private_data);
void dvdata_destroy_context(dvdata_context *ctx);
int dvdata_no_data(dvdata_context *ctx, int seconds);
void dvdata_set_private_data(dvdata_context *ctx, void *data);
void *dvdata_get_private_data(const dvdata_context *ctx);
// Sends what the output stream holds; false on a write failure.
bool_t dvdata_flush(dvdata_context *ctx);

// SF_MAGIC1, SF_MAGIC2 and SF_MAGIC3 only; 1 on success, 0 on failure.
// Encoding always sends the more flag true; a continued SF_MAGIC3 record
// goes as SF_MAGIC2 and the header's magic is changed to it.
bool_t dvdata_xdr_sfhead(XDR *xdrs, sfhead *head);

// Header, a 0x7300 section with the hash id (padded to 4), the terminating
// header and a checksum, then a flush of the stream (an output stream of
// a data context). 1 on success; an absent argument or zero length gives 0.
int write_sfhead_and_asdf_with_hash(XDR *xdrs, sfhead *head, void *client_attrs, const char *hashid,
                                    uint32_t length, void *file_record, void *session);
