// The stand-in's own reading of the media-database operations that travel
// on remote monitoring procedures 41 and 42, written from the operation
// record tables (independent of the client's records): an operation with
// its parameter record, and the status reply.
//
// Wire: mdb_op_t is an enum, two int64s, an error record, the parameter
// union (type, then its record) and an optional attribute list. The
// argument of 41 is two present flags, then the operation; the reply of 42
// a status word, a present flag, then the operation as the server holds it
// (its ids the ones that failed).
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct val;

struct qvrsimd_exp_change {
    unsigned char ssid[20];
    int64_t pass;
    int64_t browse;
    int64_t retention;
};

struct qvrsimd_mdbop {
    int32_t kind;       // first enum, 0 from clients
    int64_t v1, v2;     // 0 from clients
    errinfo err;        // the operation's error
    int32_t type;       // 0..15
    val *ids;           // the ids (types 1-12 first, 15 last)
    uint32_t w1, w2;    // the u_long words in order
    bool_t b1, b2;      // the bools in order
    char *s1, *s2;      // texts (location; sync's two values)
    int64_t value;      // sync's int64
    uint32_t nchanges;  // type 15
    qvrsimd_exp_change *changes;
    attr *options;
};

// Both free with __xdr; a failed decode leaves what it read for that pass.
bool_t xdr_qvrsimd_mdbop(XDR *xdrs, qvrsimd_mdbop *op);
// Procedure 41's argument: *op absent on the wire when either flag is 0.
bool_t xdr_qvrsimd_mdbop_args(XDR *xdrs, qvrsimd_mdbop **op);

struct qvrsimd_mdbop_result {
    int32_t status;     // 1 unknown, 2 queued, 3 in progress, 4 done, 5 failed
    qvrsimd_mdbop *op;  // optional
};
bool_t xdr_qvrsimd_mdbop_result(XDR *xdrs, qvrsimd_mdbop_result *r);
