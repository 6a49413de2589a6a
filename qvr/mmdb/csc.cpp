// The check criteria's records: freeing a chain and an answer.
#include "qvr/mmdb/csc.h"

#include <cstdlib>

#include "messages/attrlist.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

// Releases a chain of nodes with their save set records, and an answer either emptied for reuse or
// freed whole.
void ss_node_list_free(ss_node *list)
{
    while (list) {
        ss_node *next = list->next;
        ss_rec_free(list->ss);
        free(list);
        list = next;
    }
}

void csc_output_clear(csc_output *out)
{
    if (!out)
        return;
    // The reset that follows leaves no stale pointers to free again.
    ss_node_list_free(out->valid_ss_list);
    free(out->name);
    attrlist_free(out->attrs);
    *out = csc_output{};
}

void csc_output_free(csc_output *out)
{
    csc_output_clear(out);
    free(out);
}
