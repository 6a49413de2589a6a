// The backup-piece file id kept in every piece's save record, with its XDR
// routine, and the process-wide transfer flag the data path sets around each
// block so that a close arriving meanwhile leaves the piece open.
//
// Wire form: the type as one 32-bit word, then the 20-byte save-set id. A
// first word above 28 is the legacy form: a 32-bit save-set id and a word
// that is dropped; it decodes to type 1 and the widened id.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr.h"

enum : uint32_t { QXORA_FID_LEGACY = 1, QXORA_FID_CURRENT = 3 };

struct qxora_fid {
    uint32_t type;
    ssid_t ssid;
};

// 1 on success, 0 on failure (a type word of 0 or one that cannot be read).
bool_t xdr_qxora_fid(XDR *xdrs, qxora_fid *fid);

// The file id of a piece's index record (sr_fid): 1 when it decodes.
bool_t qxora_fid_of_record(const saverec *rec, qxora_fid *fid);

// The transfer flag: 1 from cs_start to cs_end; unlocked, one per process.
void cs_start(int any);
void cs_end();
int cs_check();
