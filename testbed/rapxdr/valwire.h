/* A value list of at least one value, coded by the peers' own list coder. */
#ifndef RAPXDR_VALWIRE_H
#define RAPXDR_VALWIRE_H
#include <rpc/rpc.h>
#include "testbed/common/tirpc_lists.h"

typedef struct valwire {
    struct tl_val *head;
} valwire;

static inline bool_t xdr_valwire(XDR *x, valwire *w)
{
    return tl_xdr_vallist(x, &w->head);
}
#endif
