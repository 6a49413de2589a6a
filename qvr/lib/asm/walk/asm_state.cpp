// The walker's side of the thread block: accessors, name buffers, alias pairs, recover errors.
#include "qvr/lib/asm/walk/asm_state.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "liblocal/core/qjalloc.h"
#include "qvr/lib/asm/walk/asm_hlink.h"
#include "qvr/lib/asm/walk/asm_registry.h"

namespace {

// Truncating copy that always terminates dst: size 4 turns "abcdef" into "abc". The size must be
// at least 1, since size - 1 would wrap at 0, and the two buffers must not overlap.
void copy_cut(char *dst, const char *src, size_t size)
{
    size_t n = std::strlen(src);
    if (n >= size)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Every program that links the walker frees its part of the blocks.
[[maybe_unused]] const bool Release_set = (asm_t_set_release(asm_walker_release), true);

}  // namespace

// Runs through the hook that Release_set installs at program start. Pointers are cleared after
// they are freed, so a second release of the same block does not free them again.
void asm_walker_release(asm_t *a)
{
    if (!a)
        return;
    std::free(a->lastchdir);
    a->lastchdir = nullptr;
    alias_list_free(a->mntpairs);
    a->mntpairs = nullptr;
    std::free(a->pwoverride);
    a->pwoverride = nullptr;
    if (a->mbs_in)
        XDR_DESTROY(a->mbs_in);
    if (a->mbs_out)
        XDR_DESTROY(a->mbs_out);
    a->mbs_in = a->mbs_out = nullptr;
    protoreset_block(a);
    hlink_list_free(a->hlinks);
    a->hlinks = nullptr;
    std::free(a->Mapfrom);
    std::free(a->Mapto);
    a->Mapfrom = a->Mapto = nullptr;
}

asm_t *getAsmVarp()
{
    return get_asm_t_varp();
}

// Stores a private copy of the record, or clears the override when given null.
void setoverride(const asm_pwoverride *record)
{
    asm_t *a = get_asm_t_varp();
    // Passing the stored record back must return here, because the free below would destroy it
    // before it is copied.
    if (record == a->pwoverride)
        return;
    std::free(a->pwoverride);
    a->pwoverride = nullptr;
    if (record) {
        a->pwoverride = static_cast<asm_pwoverride *>(xmalloc(sizeof *record));
        *a->pwoverride = *record;
    }
}

// Copies a chosen set of settings from another block into the calling thread's own; the fields not
// named here keep their values.
void set_asm_recv_state(const asm_t *src)
{
    asm_t *a = get_asm_t_varp();
    if (!src || src == a)
        return;
    a->Mode = src->Mode;
    a->Nflg = src->Nflg;
    a->CCflag = src->CCflag;
    a->Asm_trace = src->Asm_trace;
    a->Perm = src->Perm;
    // Only the pointer is copied, so both blocks then use the same mutex, the one
    // asm_incr_recover_errors locks.
    a->Interactlock = src->Interactlock;
    a->Iflg = src->Iflg;
    // The override is duplicated rather than shared, because each block frees its own. A source
    // without one leaves the present override in place.
    if (src->pwoverride)
        setoverride(src->pwoverride);
}

// Like the accessors after it, this hands out the address of the field in the calling thread's
// block, so a write through it changes that thread's setting.
char *getMode()
{
    return &get_asm_t_varp()->Mode;
}
uint32_t *getNflg()
{
    return &get_asm_t_varp()->Nflg;
}
uint32_t *getBflg()
{
    return &get_asm_t_varp()->Bflg;
}
uint32_t *getAAflg()
{
    return &get_asm_t_varp()->AAflag;
}
uint32_t *getCCflg()
{
    return &get_asm_t_varp()->CCflag;
}
uint32_t *getmntptflg()
{
    return &get_asm_t_varp()->mntptflg;
}
uint32_t *getXflg()
{
    return &get_asm_t_varp()->Xflg;
}
int64_t *getWhen()
{
    return &get_asm_t_varp()->When;
}
uint32_t *getEflg()
{
    return &get_asm_t_varp()->Eflg;
}
uint32_t *getVssFlg()
{
    return &get_asm_t_varp()->Vssflg;
}
uint32_t *getFatal()
{
    return &get_asm_t_varp()->Fatal;
}
uint32_t *getHflg()
{
    return &get_asm_t_varp()->Hflg;
}
uint32_t *getIgnorefid()
{
    return &get_asm_t_varp()->Ignorefid;
}
uint32_t *getIgnor()
{
    return &get_asm_t_varp()->Ignor;
}
pthread_mutex_t **getInteractlock()
{
    return &get_asm_t_varp()->Interactlock;
}
FILE **getCfp()
{
    return &get_asm_t_varp()->Cfp;
}
int32_t *getPerm()
{
    return &get_asm_t_varp()->Perm;
}
// While the pointer stored here is null, asm_incr_recover_errors counts nothing.
uint64_t **getRecovererrp()
{
    return &get_asm_t_varp()->Recovererrp;
}
// asm_walker_release passes this string and the Mapto one to free, so whatever is stored must come
// from malloc or be null.
char **getMapfrom()
{
    return &get_asm_t_varp()->Mapfrom;
}
uint32_t *getMapfromlen()
{
    return &get_asm_t_varp()->Mapfromlen;
}
char **getMapto()
{
    return &get_asm_t_varp()->Mapto;
}
uint32_t *getMaptolen()
{
    return &get_asm_t_varp()->Maptolen;
}
// Returns the field's value, not its address, unlike getMode and its neighbours.
char *getIflg()
{
    return get_asm_t_varp()->Iflg;
}
char *getName()
{
    return get_asm_t_varp()->Name;
}
char *getHome()
{
    return get_asm_t_varp()->Home;
}
int getNameMaxSize()
{
    return ASM_NAME_MAX;
}
int getHomeMaxSize()
{
    return ASM_HOME_MAX;
}

// Copies the whole buffer, not just the string, because restoreNamebuf reads ASM_NAME_MAX bytes
// back. Returns null when memory runs out, which restoreNamebuf accepts and ignores.
char *dupNamebuf()
{
    char *copy = static_cast<char *>(std::malloc(ASM_NAME_MAX));
    if (copy)
        std::memcpy(copy, get_asm_t_varp()->Name, ASM_NAME_MAX);
    return copy;
}

void restoreNamebuf(char *copy, int free_it)
{
    if (!copy)
        return;
    std::memcpy(get_asm_t_varp()->Name, copy, ASM_NAME_MAX);
    get_asm_t_varp()->Name[ASM_NAME_MAX - 1] = '\0';
    if (free_it)
        std::free(copy);
}

// A given path is stored as it stands, cut to fit. With null, an empty Home is filled from the
// current directory and Home then gets a trailing slash if it lacks one: "/usr/src" becomes
// "/usr/src/", while "/" stays. Returns 0 only when getcwd fails.
int setHome(const char *path)
{
    asm_t *a = get_asm_t_varp();
    if (path) {
        copy_cut(a->Home, path, ASM_HOME_MAX);
        return 1;
    }
    if (!a->Home[0]) {
        // The size is one short so that the slash below still fits behind the longest result.
        if (!getcwd(a->Home, ASM_HOME_MAX - 1)) {
            a->Home[0] = '\0';
            return 0;
        }
    }
    size_t n = std::strlen(a->Home);
    // The slash and the terminator take two bytes; a Home that already fills the buffer is left
    // without the slash.
    if (n > 0 && a->Home[n - 1] != '/' && n + 1 < static_cast<size_t>(ASM_HOME_MAX)) {
        a->Home[n] = '/';
        a->Home[n + 1] = '\0';
    }
    return 1;
}

void set_acl_passthrough(uint32_t value)
{
    get_asm_t_varp()->acl_passthrough = value;
}

// The count goes up even when there is no mutex or locking it fails; the unlock happens only after
// a successful lock.
void asm_incr_recover_errors()
{
    asm_t *a = get_asm_t_varp();
    if (!a->Recovererrp)
        return;
    const bool locked = a->Interactlock && pthread_mutex_lock(a->Interactlock) == 0;
    ++*a->Recovererrp;
    if (locked)
        pthread_mutex_unlock(a->Interactlock);
}

void alias_list_free(alias_mnt_pair *list)
{
    while (list) {
        alias_mnt_pair *next = list->next;
        std::free(list->alias_mnt);
        std::free(list->orig_mnt);
        std::free(list);
        list = next;
    }
}

// Keeps the list ordered by falling alias length, so that the first match in swapAliasInfo is the
// longest: "/mnt/a/b" stands before "/mnt/a". The first pair for an original mount wins, and later
// ones are ignored.
void setAliasInfo(const char *alias_mnt, const char *orig_mnt)
{
    if (!alias_mnt || !orig_mnt)
        return;
    asm_t *a = get_asm_t_varp();
    for (alias_mnt_pair *p = a->mntpairs; p; p = p->next)
        if (strcasecmp(p->orig_mnt, orig_mnt) == 0)
            return;
    const size_t len = std::strlen(alias_mnt);
    // Walking the link fields rather than the nodes lets the insert work the same at the head, in
    // the middle and at the end.
    alias_mnt_pair **slot = &a->mntpairs;
    for (; *slot; slot = &(*slot)->next) {
        const size_t l = std::strlen((*slot)->alias_mnt);
        if (l < len)
            break;
        // An equal alias has equal length, so it is met here before the search stops at a shorter
        // one.
        if (l == len && strcasecmp((*slot)->alias_mnt, alias_mnt) == 0)
            return;
    }
    auto *n = static_cast<alias_mnt_pair *>(std::calloc(1, sizeof(alias_mnt_pair)));
    if (!n)
        return;
    n->alias_mnt = strdup(alias_mnt);
    n->orig_mnt = strdup(orig_mnt);
    if (!n->alias_mnt || !n->orig_mnt) {
        // The node came zeroed and is not linked yet, so this frees just it and whichever string
        // was duplicated.
        alias_list_free(n);
        return;
    }
    n->next = *slot;
    *slot = n;
}

int useAlias()
{
    return get_asm_t_varp()->mntpairs ? 1 : 0;
}

// Returns path itself when there are no pairs or it is "/", otherwise the thread block's swapbuf,
// which the next such call overwrites and the caller must not free. The path must not lie in
// swapbuf, as the copies do not allow overlap.
char *swapAliasInfo(const char *path)
{
    asm_t *a = get_asm_t_varp();
    if (!path)
        return nullptr;
    if (!a->mntpairs || std::strcmp(path, "/") == 0)
        return const_cast<char *>(path);
    for (alias_mnt_pair *p = a->mntpairs; p; p = p->next) {
        const size_t l = std::strlen(p->alias_mnt);
        if (std::strcmp(path, p->alias_mnt) == 0) {
            copy_cut(a->swapbuf, p->orig_mnt, ASM_NAME_MAX);
            return a->swapbuf;
        }
        // The separator test keeps alias "/mnt" from matching "/mnt2/x".
        if (std::strncmp(path, p->alias_mnt, l) == 0 && (path[l] == '/' || path[l] == '\\')) {
            // The rest of the path starts with its separator, so joining it to "/" would double
            // it. Alias "/snap" for "/" turns "/snap/etc" into "/etc"; for "/data" it gives
            // "/data/etc".
            if (std::strcmp(p->orig_mnt, "/") == 0) {
                copy_cut(a->swapbuf, path + l, ASM_NAME_MAX);
            } else {
                copy_cut(a->swapbuf, p->orig_mnt, ASM_NAME_MAX);
                const size_t o = std::strlen(a->swapbuf);
                // The first copy leaves o at most ASM_NAME_MAX - 1, so at least one byte remains
                // for the terminator.
                copy_cut(a->swapbuf + o, path + l, ASM_NAME_MAX - o);
            }
            return a->swapbuf;
        }
    }
    copy_cut(a->swapbuf, path, ASM_NAME_MAX);
    return a->swapbuf;
}
