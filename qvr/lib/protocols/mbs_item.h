// The item that the scout and the emitters of a parallel save pass over
// their pipes: a kind and the fields that kind carries. On the channel each
// item is preceded by a bool (TRUE: an item follows) and the writer flushes
// after each item; xdr_mbs_item codes the item alone.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mdb_xdr.h"
#include "rpc/lib/xdr/xdr.h"

struct val;

enum : int32_t {
    MBS_VERSION = 1,
    MBS_FNAME = 2,
    MBS_LINKED_FNAME = 3,
    MBS_MOUNTPOINT = 4,
    MBS_KEEPALIVE = 5,
    MBS_EMITTERDONE = 7,
    MBS_ALLDONE = 8,
};

struct mbs_item {
    int32_t mbstype;
    union {
        struct {
            uint32_t number;
            ssid_t ssid;
            int64_t savetime;
        } version;             // 1
        uint32_t number;       // 7
        uint64_t counters[3];  // 8
        struct {
            char *name;
            val *values;
        } named;  // 10
        struct {
            char *name;
            uint32_t number;
            val *values;
            uint64_t size;
        } file;  // 0, 2, 3, 4, 9 and above 10
    } u;
};

// The longest name an item carries: a walker path with room to spare. A pipe
// cannot tell how much is left, so a longer length claimed by the peer is a
// failed decode, never an allocation.
constexpr uint32_t MBS_NAME_MAX = 13824;
// The most values (module names) an item carries, each at most MBS_NAME_MAX.
constexpr uint32_t MBS_VALUES_MAX = 256;

bool_t xdr_mbstype(XDR *xdrs, int32_t *type);
// Kinds 5 and 6 carry nothing. Decoding allocates the name and values,
// which free mode releases; a longer name or value, or more values, fail.
bool_t xdr_mbs_item(XDR *xdrs, mbs_item *item);
