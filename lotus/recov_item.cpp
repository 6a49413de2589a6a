// Recover items and the chains the query steps gather.
#include "lotus/recov_item.h"

#include <cstdlib>
#include <cstring>

#include "backup/lotus/notes/notes_util.h"
#include "liblocal/text/qjtime.h"

namespace {

time_t create_time(const qxbsa_object_t &o)
{
    struct tm t = o.descriptor.createTime;
    return qj_mktime(&t);
}

uint64_t order_of(const ObjectDescriptor *d)
{
    return static_cast<uint64_t>(d->restoreOrder.left) << 32 | d->restoreOrder.right;
}

bool file_object(const char *info, uint32_t *flags)
{
    return strncmp(info, "BML:", 4) == 0 && bmlParseFlags(info, flags) && (*flags >> 1 & 0x1f) == 2;
}

void log_added(qxlotus_recov_t *ctx, const char *fn, const qxbsa_object_t *o)
{
    tqv_logger_msg_level(ctx->logger, 1, "%s: Add %s:%s(%s) to recover list.", fn,
                         o->descriptor.objectName.objectSpaceName,
                         o->descriptor.objectName.pathName, o->descriptor.objectInfo);
}

recov_item *item_of(const qxbsa_object_t *o, const char *reloc)
{
    recov_item *item = newRecovItem();
    if (!item)
        return nullptr;
    recov_copy_object(item, o);
    if (reloc)
        item->reloc = strdup(reloc);
    return item;
}

// Before the first item whose create time satisfies `before`, else at the end.
template <typename Before>
void insert_where(recov_item **chain, recov_item *item, Before before)
{
    recov_item **slot = chain;
    while (*slot && !before(**slot))
        slot = &(*slot)->next;
    item->next = *slot;
    *slot = item;
}

}  // namespace

recov_item *newRecovItem()
{
    auto *item = static_cast<recov_item *>(calloc(1, sizeof(recov_item)));
    if (item)
        item->notRestored = 1;
    return item;
}

void freeRecovItem(recov_item *item)
{
    if (!item)
        return;
    free(item->reloc);
    free(item->obj.record.sr_filename);
    free(item);
}

void freeRecovItems(recov_item *chain)
{
    while (chain) {
        recov_item *next = chain->next;
        freeRecovItem(chain);
        chain = next;
    }
}

int countRecovItems(const recov_item *chain)
{
    int n = 0;
    for (; chain; chain = chain->next)
        ++n;
    return n;
}

int countRestoredItems(const recov_item *chain)
{
    int n = 0;
    for (; chain; chain = chain->next)
        n += chain->notRestored == 0;
    return n;
}

void recov_copy_object(recov_item *item, const qxbsa_object_t *o)
{
    free(item->obj.record.sr_filename);
    item->obj = qxbsa_object_t{};
    item->obj.record.sr_id = o->record.sr_id;
    item->obj.record.sr_size = o->record.sr_size;
    item->obj.record.sr_savetime = o->record.sr_savetime;
    item->obj.record.sr_appid = o->record.sr_appid;
    item->obj.record.sr_fid = o->record.sr_fid;
    item->obj.record.sr_catype = o->record.sr_catype;
    if (o->record.sr_filename)
        item->obj.record.sr_filename = strdup(o->record.sr_filename);
    item->obj.descriptor = o->descriptor;
    item->obj.descriptor.encodingList = nullptr;
    // The stored descriptor's scalars only: its texts are the queried record's.
    item->obj.stored.version = o->stored.version;
    item->obj.stored.create_time = o->stored.create_time;
    item->obj.stored.copy_type = o->stored.copy_type;
    item->obj.stored.copy_id = o->stored.copy_id;
    item->obj.stored.size = o->stored.size;
    item->obj.stored.object_type = o->stored.object_type;
    item->obj.stored.object_status = o->stored.object_status;
    item->obj.copy_id = o->copy_id;
    item->obj.data_size = o->data_size;
    item->obj.magic = o->magic;
    item->obj.buffer_size = o->buffer_size;
    item->obj.object_size = o->object_size;
}

bool isPreferredVersion(const ObjectDescriptor *fresh, const ObjectDescriptor *kept)
{
    uint32_t fresh_flags = 0, kept_flags = 0;
    if (file_object(fresh->objectInfo, &fresh_flags) && file_object(kept->objectInfo, &kept_flags))
        return (kept_flags >> 6 & 0x3ff) < (fresh_flags >> 6 & 0x3ff);
    return order_of(kept) < order_of(fresh);
}

void addToList(qxlotus_recov_t *ctx, const qxbsa_object_t *o, recov_item **chain, const char *reloc)
{
    log_added(ctx, "addToList", o);
    const time_t when = create_time(*o);
    recov_item **slot = chain;
    while (*slot && strcmp((*slot)->obj.descriptor.objectName.pathName,
                           o->descriptor.objectName.pathName) != 0)
        slot = &(*slot)->next;
    if (recov_item *kept = *slot) {
        const time_t kept_time = create_time(kept->obj);
        const bool replace = kept_time < when ||
                             (kept_time == when &&
                              isPreferredVersion(&o->descriptor, &kept->obj.descriptor));
        if (!replace)
            return;
        if (kept == *chain) {
            // The head keeps its place, relocation text and flags.
            recov_copy_object(kept, o);
            return;
        }
        *slot = kept->next;
        freeRecovItem(kept);
    }
    recov_item *item = item_of(o, reloc);
    if (!item)
        return;
    insert_where(chain, item, [when](const recov_item &i) { return create_time(i.obj) >= when; });
}

void addAllToList(qxlotus_recov_t *ctx, const qxbsa_object_t *o, recov_item **chain)
{
    log_added(ctx, "addAllToList", o);
    recov_item *item = item_of(o, nullptr);
    if (!item)
        return;
    const time_t when = create_time(*o);
    insert_where(chain, item, [when](const recov_item &i) { return create_time(i.obj) < when; });
}
