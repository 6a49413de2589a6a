// Wire forms of the records that travel in almost every protocol: value
// lists, attribute lists, error records and structured texts.
#pragma once

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "rpc/lib/xdr/xdr.h"

// Head attribute made by the pointer and reference forms: room for a name
// of 64 characters.
constexpr uint32_t XDR_ATTR_HEAD_SIZE = 88;
// Longest text of the old error form.
constexpr uint32_t XDR_OLDERR_TEXT_MAX = 18432;

// A value list of at least one value, coded from or into the caller's head
// node and the chain behind it. Decoding fills the head in place: it must be
// able to hold the first text. Free releases the nodes after the head.
bool_t xdr_vallist(XDR *xdrs, val *head);
// An optional value list; decoding makes nodes sized to their texts. *list
// must be absent or a list: decoding reuses its nodes, frees the surplus and,
// for an absent list on the wire, all of it. On failure what was decoded
// stays in *list for the free direction (vallist_free) to release.
bool_t xdr_vallist_p(XDR *xdrs, val **list);
// An attribute list into or from the caller's head attribute (a name area of
// at least 65 bytes). Free releases everything but the head itself.
bool_t xdr_attrlist(XDR *xdrs, attr *head);
// Optional and always-present lists behind a pointer: decoding makes a head
// of XDR_ATTR_HEAD_SIZE when *list is absent or reuses the list there (the
// optional form frees it when the wire says absent). On failure what was
// decoded stays in *list for the free direction, which frees the head too.
bool_t xdr_attrlist_p(XDR *xdrs, attr **list);
bool_t xdr_attrlist_ref(XDR *xdrs, attr **list);
// Decoding fills the caller's record with new allocations, released by the
// free direction; a failed decode of the current forms allocates nothing,
// the old form may leave its text for the free direction.
bool_t xdr_errinfo(XDR *xdrs, errinfo *e);
bool_t xdr_olderrinfo(XDR *xdrs, errinfo *e);
bool_t xdr_structext(XDR *xdrs, structext *s);
