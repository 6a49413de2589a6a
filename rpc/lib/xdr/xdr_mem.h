// XDR memory stream: encodes into or decodes from a caller's buffer.
#pragma once

#include "rpc/lib/xdr/xdr.h"

// A negative size takes the buffer as unlimited (2147483647 bytes). Returns
// the bytes left (handy) it set.
int __qjmo_xdrmem_create(XDR *xdrs, char *buf, int size, int direction);

// The memory stream's operations table (to recognise such a stream).
extern const xdr_ops xdrmem_ops;
