// Device information records: copies and releases (see fsys_info.h).
#include "qvr/lib/fsys/fsys_info.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjalloc.h"
#include "liblocal/proc/qjuser.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"

namespace {

// Keeps null as null, so a copied record tells a missing string from an empty one just as its
// source does.
char *dup(const char *s)
{
    return s ? xstrdup(s) : nullptr;
}

void drop(char **s)
{
    free(*s);
    *s = nullptr;
}

// Uses explicit_bzero because a plain memset right before free may be optimised away. The length
// comes from strlen, so bytes after the first NUL are not cleared.
void wipe(char **s)
{
    if (*s)
        explicit_bzero(*s, std::strlen(*s));
    drop(s);
}

}  // namespace

const char *fsys_dev_type_name(uint32_t type)
{
    switch (type) {
    case DEV_TYPE_ZV:
    case DEV_TYPE_ZV_EXT:
    case DEV_TYPE_ZV_PLAIN:
        return "Stovane";
    case DEV_TYPE_ADV_FILE:
        return "adv_file";
    case DEV_TYPE_SKV:
        return "Skyvane";
    case DEV_TYPE_GS:
        return "Gridvane";
    default:
        return "DEV_TYPE_UNKNOWN";
    }
}

// Overwrites dst without freeing what it held, so dst must be new or already released. The strings
// are private copies, but cd is the same descriptor number: both records then refer to one
// connection, and xfree_zvinfo does not close it.
void xdup_zvinfo(zvinfo *dst, const zvinfo *src)
{
    *dst = zvinfo{};
    dst->cd = src->cd;
    dst->word1 = src->word1;
    dst->word2 = src->word2;
    dst->fc = src->fc;
    dst->host = dup(src->host);
    dst->fc_service = dup(src->fc_service);
    dst->devpath = dup(src->devpath);
    dst->storage_unit = dup(src->storage_unit);
    dst->user = dup(src->user);
    dst->password = dup(src->password);
}

void xdup_zvinfo_ext(zvinfo_ext *dst, const zvinfo_ext *src)
{
    *dst = zvinfo_ext{};
    xdup_zvinfo(&dst->zv, &src->zv);
    // Copied as an address on purpose: the connection tables find entries by this pointer, so the
    // copy shares them with its source.
    dst->table_key = src->table_key;
    dst->attrs = src->attrs ? attrlist_dup(src->attrs) : nullptr;
}

// Frees the contents and leaves the structure itself to its owner. The string pointers become
// null, so a second call finds no strings to free.
void xfree_zvinfo(zvinfo *info)
{
    drop(&info->user);
    wipe(&info->password);
    drop(&info->host);
    drop(&info->fc_service);
    drop(&info->devpath);
    drop(&info->storage_unit);
    drop(&info->client_info);
}

void xfree_zvinfo_ext(zvinfo_ext *info)
{
    xfree_zvinfo(&info->zv);
    attrlist_free(info->attrs);
    info->attrs = nullptr;
}

// As with the other copies, dst must hold nothing that needs freeing. The user context and the
// value list are duplicated because xfree_aftdinfo ends and frees them for each record separately;
// shared pointers would be released twice.
void xdup_aftdinfo(aftdinfo *dst, const aftdinfo *src)
{
    *dst = aftdinfo{};
    std::memcpy(dst->words, src->words, sizeof dst->words);
    dst->block_size = src->block_size;
    dst->access_mode = src->access_mode;
    dst->dirsep = src->dirsep;
    dst->nfs_cd = src->nfs_cd;
    dst->nfs_host = dup(src->nfs_host);
    dst->user = dup(src->user);
    dst->local_user = dup(src->local_user);
    dst->password = dup(src->password);
    dst->impersonation = src->impersonation ? qj_impersonation_duplicate(src->impersonation)
                                            : nullptr;
    dst->values = src->values ? vallist_dup(src->values) : nullptr;
}

void xfree_aftdinfo(aftdinfo *info)
{
    drop(&info->nfs_host);
    drop(&info->user);
    drop(&info->local_user);
    wipe(&info->password);
    vallist_free(info->values);
    info->values = nullptr;
    if (info->impersonation)
        qj_impersonation_end(&info->impersonation);
    info->impersonation = nullptr;
}

// Unlike the zvinfo copy, this one also carries the client information string. The descriptor
// number is shared with the source.
void xdup_gsinfo(gsinfo *dst, const gsinfo *src)
{
    *dst = gsinfo{};
    dst->cd = src->cd;
    dst->word = src->word;
    dst->connected_host = dup(src->connected_host);
    dst->hosts = src->hosts ? vallist_dup(src->hosts) : nullptr;
    dst->storage_unit = dup(src->storage_unit);
    dst->devpath = dup(src->devpath);
    dst->user = dup(src->user);
    dst->password = dup(src->password);
    dst->client_info = dup(src->client_info);
}

void xfree_gsinfo(gsinfo *info)
{
    drop(&info->user);
    wipe(&info->password);
    drop(&info->connected_host);
    vallist_free(info->hosts);
    info->hosts = nullptr;
    drop(&info->storage_unit);
    drop(&info->devpath);
    drop(&info->client_info);
}

void xfree_skvinfo(skvinfo *info)
{
    drop(&info->user);
    wipe(&info->password);
    drop(&info->host);
    drop(&info->devpath);
    vallist_free(info->options);
    info->options = nullptr;
}
