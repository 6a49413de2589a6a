/* The attribute list of a resource, coded by the peers' own list coder. */
#ifndef RAPXDR_ATTRWIRE_H
#define RAPXDR_ATTRWIRE_H
#include <rpc/rpc.h>
#include "testbed/common/tirpc_lists.h"

typedef struct attrwire {
    struct tl_attr *head;
} attrwire;

static inline bool_t xdr_attrwire(XDR *x, attrwire *w)
{
    return tl_xdr_attrlist(x, &w->head);
}
#endif
