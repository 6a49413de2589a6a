// Session attributes, the recover destination and the record and environment
// queries of the recover session.
#include "qvr/browser/recover_session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "messages/debug.h"
#include "qvr/browser/indexbr.h"
#include "qvr/browser/recover_list.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/asm/modules/asm_xlate.h"
#include "qvr/lib/direct/dev_hosts.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Keeps the attributes that describe the recover session and decides where recovered files go. The
// attribute functions edit or search one list in the browse library's state, while the client,
// server and relocation directory live in the run state. set_recover_destination looks at the
// server and client to choose its path, so they have to be set first, and it stores a directory
// only after its checks pass.
void remove_attr(attr **list, const char *name)
{
    for (attr **link = list; *link; link = &(*link)->next)
        if (strcmp((*link)->name, name) == 0) {
            attr *gone = *link;
            *link = gone->next;
            // Cut off first, so that freeing this node as a list of its own leaves the rest alone.
            gone->next = nullptr;
            attrlist_free(gone);
            return;
        }
}

// The buffer is allocated once at full size and reused. The longest text that fits is 12287
// characters plus the terminator; a refusal leaves the old text untouched.
bool store_relocate(recover_state *rs, const char *dir)
{
    if (strlen(dir) >= static_cast<size_t>(RECOVER_PATH_MAX))
        return false;
    if (!rs->relocate_dir) {
        rs->relocate_dir = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
        if (!rs->relocate_dir)
            return false;
    }
    qj_strlcpy(rs->relocate_dir, dir, RECOVER_PATH_MAX);
    return true;
}

}  // namespace

void session_reset()
{
    // Each pointer is cleared after its free because recover_state_reset frees the run state's
    // fields again.
    recover_state *rs = recover_state_get();
    indexbr_state *st = indexbr_get();
    free(rs->client);
    rs->client = nullptr;
    free(rs->server);
    rs->server = nullptr;
    attrlist_free(st->session_attrs);
    st->session_attrs = nullptr;
    attrlist_free(rs->extra_attrs);
    rs->extra_attrs = nullptr;
}

void session_set_jobid()
{
    char text[16];
    snprintf(text, sizeof text, "%u", get_Qvrjobid());
    session_attr_set("job id", text);
}

void session_attr_set(const char *name, const char *value)
{
    if (!name)
        return;
    attr **list = &indexbr_get()->session_attrs;
    if (!value)
        remove_attr(list, name);
    else
        attrlist_set(list, name, value);
}

void session_attr_addlist(const char *name, const val *values)
{
    if (name)
        attrlist_addlist(&indexbr_get()->session_attrs, name, values);
}

// Gives the first value only. The text belongs to the list, so removing the attribute or resetting
// the session leaves the pointer dangling.
const char *session_attr_get(const char *name)
{
    const attr *a = name ? attrlist_find(indexbr_get()->session_attrs, name) : nullptr;
    return a && a->values ? a->values->text : nullptr;
}

int set_recover_destination(const char *dir)
{
    recover_state *rs = recover_state_get();
    retrieval_state *rt = retrieval_get();
    std::string given = dir ? dir : "";
    bool ndmp = false;
    // Any answer other than 1 counts as not NDMP.
    if (!rs->server_independent && !get_qvr_t_varp()->server_independent)
        ndmp = is_client_ndmp(rs->server, rs->client) == 1;
    if (ndmp && dir) {
        // With "hostb::/vol/x" the target becomes "hostb" and the directory "/vol/x".
        size_t sep = given.find("::");
        if (sep != std::string::npos) {
            free(rs->recover_target);
            rs->recover_target = strdup(given.substr(0, sep).c_str());
            given.erase(0, sep + 2);
        }
    }
    if (given.size() >= static_cast<size_t>(RECOVER_PATH_MAX))
        return -1;
    std::string canon(given.size() + 1, '\0');
    // Here the path is stored as given apart from its separators: it is neither made absolute nor
    // tested for writing.
    if (rs->directed || (!asm_is_native_recover() && !ndmp)) {
        if (dir)
            canon_dirsep(given.c_str(), canon.data(), '/');
        return store_relocate(rs, dir ? canon.c_str() : "") ? 0 : -1;
    }
    if (!dir) {
        // Emptied, not freed, so an empty text as well as a null pointer means the original
        // location.
        if (rs->relocate_dir)
            rs->relocate_dir[0] = '\0';
        DPRINTF(2, "Recovering files into their original location\n");
        return 0;
    }
    std::string joined = given;
    // A relative "out" under the browse directory "/home/a" becomes "/home/a/out".
    if (given[0] != '/') {
        const char *base = rs->browse_dir;
        if (qvr_mast_execd() && !ndmp)
            base = find_qvrtmpdir();
        joined = std::string(base ? base : "") + "/" + given;
    }
    if (joined.size() >= static_cast<size_t>(RECOVER_PATH_MAX))
        return -1;
    canon.assign(joined.size() + 1, '\0');
    canon_dirsep(joined.c_str(), canon.data(), '/');
    // Drops the padding NULs, which would otherwise make the comparison with the old path below
    // always differ.
    canon.resize(strlen(canon.c_str()));
    // The directory the write test made for the old destination goes only once the
    // new one passed it, so that a refused change keeps a destination that exists.
    const std::string old = rs->relocate_dir ? rs->relocate_dir : "";
    // Read before the write test, so that it still describes the old destination.
    const bool old_made = rt->relocdir_created != 0;
    if (!ndmp && check_dest_writable(canon.c_str()) != 0)
        return -1;
    if (!store_relocate(rs, canon.c_str()))
        return -1;
    // rmdir removes only an empty directory, so one that already holds files stays. NDMP skips the
    // write test, so the flag is cleared here.
    if (old_made && !old.empty() && old != canon && rmdir(old.c_str()) == 0 && ndmp)
        rt->relocdir_created = 0;
    DPRINTF(2, "Recovering files into %s\n", rs->relocate_dir);
    return 0;
}

// The environment is read once, at the first call; later changes to QVR_MAST have no effect.
bool qvr_mast_execd()
{
    static const bool on = [] {
        const char *v = getenv("QVR_MAST");
        return v && strstr(v, "qvrexecd") != nullptr;
    }();
    return on;
}

void record_dir_and_mtime(const saverec *sr, int *isdir, time_t *mtime)
{
    // Zeroed first, so a null record or a failed lookup yields 0 for both.
    if (isdir)
        *isdir = 0;
    if (mtime)
        *mtime = 0;
    if (!sr)
        return;
    uca *attrs = uca_alloc();
    if (!attrs)
        return;
    if (uca_get(sr, attrs)) {
        if (isdir)
            *isdir = uca_is_dir(attrs) ? 1 : 0;
        if (mtime)
            *mtime = static_cast<time_t>(uca_mtime(attrs));
    }
    uca_free(attrs);
}
