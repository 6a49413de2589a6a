// Session attributes, the recover destination and the record and environment
// queries of the recover session.
#include "qvr/browser/retrieval/recover_session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pwd.h>
#include <unistd.h>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/shell/ls_format.h"
#include "qvr/lib/asm/modules/asm_xlate.h"
#include "liblocal/data/qjrandom.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/direct/dev_hosts.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

void remove_attr(attr **list, const char *name)
{
    for (attr **link = list; *link; link = &(*link)->next)
        if (strcmp((*link)->name, name) == 0) {
            attr *gone = *link;
            *link = gone->next;
            gone->next = nullptr;
            attrlist_free(gone);
            return;
        }
}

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

const char *text_of(const errinfo *e)
{
    const char *t = e ? render_structext(nullptr, &e->structext) : nullptr;
    return t && *t ? t : (e && e->text ? e->text : "");
}

void set_text(char **slot, const char *value)
{
    if (*slot && value && strcmp(*slot, value) == 0)
        return;
    free(*slot);
    *slot = value ? strdup(value) : nullptr;
}

}  // namespace

errinfo *recover_session_init(const char *client, const char *server, char *path, int name_space,
                              int single_stream)
{
    recover_state *rs = recover_state_get();
    indexbr_state *st = indexbr_get();
    if (!st->user_name[0]) {
        const passwd *pw = getpwuid(getuid());
        if (pw && pw->pw_name)
            qj_strlcpy(st->user_name, pw->pw_name, sizeof st->user_name);
        else
            qj_strlcpy(st->user_name, get_localized_form(16225, nullptr, "<unknown user>"),
                       sizeof st->user_name);
    }
    qj_ts_srand(0);
    if (client) {
        set_text(&rs->client, client);
    } else {
        set_text(&rs->client, nullptr);
        if (!rs->local_host[0])
            gethostname(rs->local_host, sizeof rs->local_host - 1);
        char resolved[RECOVER_PATH_MAX] = {};
        const char *host = qvr_findindex(rs->local_host, path ? resolved : nullptr, rs->verbose);
        set_text(&rs->client, host);
        if (path && resolved[0])
            qj_strlcpy(path, resolved, RECOVER_PATH_MAX);
    }
    if (rs->client) {
        if (server) {
            set_text(&rs->server, server);
        } else {
            char *found = qvr_findserver(rs->client, rs->local_host, rs->verbose);
            set_text(&rs->server, found);
            free(found);
        }
    }
    if (!rs->client || !rs->server)
        return err_set(1, ENOMEM);
    if (rs->multistream && !check_dfa_access(rs->server, rs->client)) {
        msg_print(191051, 0, MSG_STDERR,
                  "Request for multistream recovery cannot be fulfilled for client %s due to "
                  "'%s' attribute setting.\n",
                  ARGDESC_STRING, rs->client, ARGDESC_STRING, "Client direct");
        rs->multistream = 0;
    }
    rs->namespace_ = name_space;
    st->single_stream = single_stream;
    errinfo *e = browse_session_start(rs->server);
    if (!e)
        return nullptr;
    std::string text = text_of(e);
    size_t nl = text.rfind('\n');
    if (nl != std::string::npos)
        text[nl] = ' ';
    msg_print(53362, 0, MSG_STDERR, "Cannot start session with server %s: %s\n", ARGDESC_STRING,
              rs->server, ARGDESC_STRING, text.c_str());
    set_text(&rs->client, nullptr);
    set_text(&rs->server, nullptr);
    return e;
}

errinfo *browse_session_start(const char *server)
{
    recover_state *rs = recover_state_get();
    indexbr_state *st = indexbr_get();
    if (rs->server_independent)
        get_qvr_t_varp()->server_independent = 1;
    session_attr_set("split recover enabled", rs->multistream ? "Yes" : "No");
    if (errinfo *e = qvr_init(server))
        return e;
    const int64_t limit = st->retrieve_mode || rs->namespace_ == 3 ? 0x7FFFFFFF : 0;
    return qvr_start(rs->client, st->user_name, static_cast<uint32_t>(rs->namespace_), CTX_BROWSE,
                     0, limit, nullptr, nullptr, 0, &st->session_attrs, 0, 0,
                     &st->session_index_mode);
}

errinfo *rebindqvr()
{
    ctxstatus_v2 status{};
    errinfo *e = qvr_end(&status);
    if (status.cs_stat.status == 1)
        msg_print(136141, 0, MSG_STDERR,
                  "Unable to shutdown existing recover session before rebinding to QVR server: "
                  "%s\n",
                  ARGDESC_STRING, text_of(&status.cs_stat.err));
    err_free(e);
    XDR f{};
    f.x_op = XDR_FREE;
    xdr_ctxstatus_v2(&f, &status);
    return browse_session_start(recover_state_get()->server);
}

void session_reset()
{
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
    if (!rs->server_independent && !get_qvr_t_varp()->server_independent)
        ndmp = is_client_ndmp(rs->server, rs->client) == 1;
    if (ndmp && dir) {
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
    if (rs->directed || (!asm_is_native_recover() && !ndmp)) {
        if (dir)
            canon_dirsep(given.c_str(), canon.data(), '/');
        return store_relocate(rs, dir ? canon.c_str() : "") ? 0 : -1;
    }
    if (!dir) {
        if (rs->relocate_dir)
            rs->relocate_dir[0] = '\0';
        DPRINTF(2, "Recovering files into their original location\n");
        return 0;
    }
    std::string joined = given;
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
    canon.resize(strlen(canon.c_str()));
    // The directory the write test made for the old destination goes only once the
    // new one passed it, so that a refused change keeps a destination that exists.
    const std::string old = rs->relocate_dir ? rs->relocate_dir : "";
    const bool old_made = rt->relocdir_created != 0;
    if (!ndmp && check_dest_writable(canon.c_str()) != 0)
        return -1;
    if (!store_relocate(rs, canon.c_str()))
        return -1;
    if (old_made && !old.empty() && old != canon && rmdir(old.c_str()) == 0 && ndmp)
        rt->relocdir_created = 0;
    DPRINTF(2, "Recovering files into %s\n", rs->relocate_dir);
    return 0;
}

void print_marked(const browse_entry *ep, int how)
{
    const char *p = ep ? entrypath(ep) : nullptr;
    if (!p)
        return;
    std::string path = p;
    if (how == 1) {
        const browse_entry *root = recover_state_get()->browse_root;
        if (root && (root->e_flags & E_NDMP)) {
            std::string plain(path.size() * 4 + 1, '\0');
            size_t len = 0;
            if (qj_mbts_to_mbs(plain.data(), path.c_str(), plain.size(), &len) == 0)
                path = plain.c_str();
        }
        char index[RECOVER_PATH_MAX];
        char when[600];
        if (!indexbr_to_index_path(path.c_str(), index, sizeof index))
            return;
        printf("%s @ %s\n", index, i18n_date_time(ep->e_savetime, when, sizeof when));
    } else if (how == 2) {
        char *argv[] = {const_cast<char *>("ll"), path.data(), nullptr};
        ls_one(2, argv);
    }
}

int list_marked(browse_entry *ep, int how)
{
    recover_state *rs = recover_state_get();
    if (!ep || rs->cancel)
        return 0;
    int count = 0;
    if (ep->e_flags & E_MARKED) {
        print_marked(ep, how);
        count++;
    }
    if (!entry_isdir(ep))
        return count;
    for (browse_entry *c = ep->e_child; c && !rs->cancel; c = c->e_next)
        if (c->e_flags & E_MARKED) {
            print_marked(c, how);
            count++;
        }
    // A child directory was printed above: its walk lists only what lies below it.
    for (browse_entry *c = ep->e_child; c && !rs->cancel; c = c->e_next) {
        if (!entry_isdir(c))
            continue;
        const uint32_t marked = c->e_flags & E_MARKED;
        c->e_flags &= ~E_MARKED;
        count += list_marked(c, how);
        c->e_flags |= marked;
    }
    return count;
}

int directed_recover_enabled(const char *client)
{
    resdb *db = nullptr;
    if (errinfo *e = qvr_ladb_net(client, &db)) {
        DPRINTF(1, "Failed to query directed recover enabledness for client %s client: %s\n",
                client ? client : "", text_of(e));
        err_free(e);
        return 0;
    }
    attr *query = attrlist_build("type", "QVRLA", nullptr, nullptr);
    attr *show = attrlist_build("disable directed recover", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *e = resdb_query(db, query, show, 1, &found);
    int enabled = 0;
    if (!e && found)
        enabled = attrlist_hasattr(found->res.attrs, "disable directed recover", "No") ? 1 : 0;
    err_free(e);
    reslist_free(found);
    attrlist_free(query);
    attrlist_free(show);
    err_free(db->ops->close(db));
    return enabled;
}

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
