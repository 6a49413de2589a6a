// The disk-backup description's XDR routines.
#include "backup/oracle/metadata/qxora_md.h"

#include <cstdlib>

#include "rpc/lib/xdr/xdr_records.h"

// Encodes, decodes and frees the backup description with one set of routines, where the stream's
// x_op picks the direction. The message routine leads to the record routine, which handles its
// fields in wire order and passes each list through a presence word to a shared chain walk.
// Routines stop at the first field that fails, so reordering the calls changes the wire form.
static_assert(sizeof(qxora_backup_metadata) == 48);
static_assert(sizeof(qxora_md_datafile) == 48);
static_assert(sizeof(qxora_md_archlog) == 40);

namespace {

bool_t text(XDR *xdrs, char **slot)
{
    return __qjmo_xdr_string(xdrs, slot, QXORA_MD_TEXT_MAX);
}

bool_t word(XDR *xdrs, uint32_t *value)
{
    return __qjmo_xdr_uint32_t(xdrs, value);
}

// The chain walk shared by both lists: iterative, so a long list from a
// peer cannot exhaust the stack. Node needs a `next` field first.
template <typename Node>
bool_t node_list(XDR *xdrs, Node **first, bool_t (*fields)(XDR *, Node *))
{
    if (!first)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        // The chain form cannot express zero nodes; an empty list is told by the presence word in
        // optional_list. Three nodes go out as fields, 1, fields, 1, fields, 0.
        if (!*first)
            return FALSE;
        for (Node *n = *first; n; n = n->next) {
            uint32_t more = n->next ? 1 : 0;
            if (!fields(xdrs, n) || !word(xdrs, &more))
                return FALSE;
        }
        return TRUE;
    case XDR_DECODE:
        for (Node **slot = first;; slot = &(*slot)->next) {
            // A new node is linked in before its fields are read, so a failure halfway leaves it
            // reachable for the free direction. Its zeroed string pointers make the string routine
            // allocate.
            if (!*slot && !(*slot = static_cast<Node *>(calloc(1, sizeof(Node)))))
                return FALSE;
            uint32_t more = 0;
            if (!fields(xdrs, *slot) || !word(xdrs, &more))
                return FALSE;
            if (!more)
                return TRUE;
        }
    case XDR_FREE:
        for (Node *n = *first; n;) {
            // The link is saved first, because the node is gone before the loop moves on.
            Node *next = n->next;
            fields(xdrs, n);
            free(n);
            n = next;
        }
        *first = nullptr;
        return TRUE;
    }
    return FALSE;
}

// An optional list: a present word, then the chain.
template <typename Node>
bool_t optional_list(XDR *xdrs, Node **first, bool_t (*list)(XDR *, Node **))
{
    // Freeing has no wire data, so the presence word is skipped and the pointer alone decides.
    if (xdrs->x_op == XDR_FREE)
        return *first ? list(xdrs, first) : TRUE;
    uint32_t present = *first ? 1 : 0;
    if (!word(xdrs, &present))
        return FALSE;
    if (!present) {
        // The stream says the list is absent, so a chain the caller's record already held is freed
        // and its head becomes null.
        if (xdrs->x_op == XDR_DECODE && *first) {
            list(&__xdr, first);
        }
        return TRUE;
    }
    return list(xdrs, first);
}

}  // namespace

bool_t xdr_md_datafile(XDR *xdrs, qxora_md_datafile *n)
{
    return n && text(xdrs, &n->file_name) && word(xdrs, &n->checkpoint_change) &&
           text(xdrs, &n->incr_type) && text(xdrs, &n->tablespace) && text(xdrs, &n->reserved);
}

bool_t xdr_md_archlog(XDR *xdrs, qxora_md_archlog *n)
{
    return n && word(xdrs, &n->thread) && text(xdrs, &n->file_name) &&
           word(xdrs, &n->first_change) && word(xdrs, &n->next_change) && text(xdrs, &n->reserved);
}

bool_t xdr_md_datafile_list(XDR *xdrs, qxora_md_datafile **first)
{
    return node_list(xdrs, first, xdr_md_datafile);
}

bool_t xdr_md_archlog_list(XDR *xdrs, qxora_md_archlog **first)
{
    return node_list(xdrs, first, xdr_md_archlog);
}

bool_t xdr_backup_metadata(XDR *xdrs, qxora_backup_metadata *md)
{
    if (!md)
        return FALSE;
    // The free direction releases the pieces as well, so an owner that only borrows them must
    // clear the pointer first.
    return text(xdrs, &md->db_name) && __qjmo_xdr_int32_t(xdrs, &md->controlfile) &&
           __qjmo_xdr_int32_t(xdrs, &md->spfile) &&
           optional_list(xdrs, &md->datafiles, xdr_md_datafile_list) &&
           optional_list(xdrs, &md->archlogs, xdr_md_archlog_list) &&
           xdr_vallist_p(xdrs, &md->pieces) && xdr_attrlist_p(xdrs, &md->attrs);
}

bool_t xdr_backup_metadata_msg(XDR *xdrs, qxora_backup_metadata_msg *msg)
{
    if (!msg)
        return FALSE;
    // The pointer routine allocates the record on decode and frees the record itself in the free
    // direction, so a message whose metadata points at a local variable must not be freed this
    // way.
    return word(xdrs, &msg->version) &&
           __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&msg->metadata),
                              sizeof(qxora_backup_metadata),
                              reinterpret_cast<xdrproc_t>(xdr_backup_metadata));
}

bool_t xdr_qxora_md_fid(XDR *xdrs, qxora_md_fid *fid)
{
    // 4 version bytes and 20 id bytes make the 24 of QXORA_MD_FID_SIZE.
    return fid && word(xdrs, &fid->version) && xdr_qjui_t(xdrs, &fid->ssid);
}

void qxora_md_msg_free(qxora_backup_metadata_msg *msg)
{
    if (msg)
        xdr_backup_metadata_msg(&__xdr, msg);
}
