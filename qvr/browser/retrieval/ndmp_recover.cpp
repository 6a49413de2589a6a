// NDMP recovers through the external NDMP recover program.
#include "qvr/browser/retrieval/ndmp_recover.h"
#include "liblocal/text/qjyesno.h"
#include "qvr/browser/retrieval/recover_list.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

struct ndmp_item {
    ndmp_item *next;
    std::string path;
    uint64_t record_id;
    uint64_t node;
};

struct ndmp_group {
    ndmp_group *next;
    browse_entry *prefix_entry;
    std::string prefix;
    ss_t *saveset;  // owned
    ndmp_item *items;
    int path_style;  // 0 keep, 1 slash form, 2 backslash form
    bool prefix_read;
};

struct ndmp_child {
    ndmp_child *next;
    ndmp_group *group;
    int pipe[2];
    pid_t pid;
    std::string request_file;
    int directory_item;
};

enum class variant { plain, ndar, ddar, dirs };

void free_items(ndmp_item *i)
{
    while (i) {
        ndmp_item *n = i->next;
        delete i;
        i = n;
    }
}

void free_group(ndmp_group *g)
{
    if (!g)
        return;
    free_items(g->items);
    if (g->saveset) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), g->saveset);
        free(g->saveset);
    }
    delete g;
}

bool truthy(const char *v)
{
    // Lower case only: "Yes" is off.
    static const char *const yes[] = {"y", "yes", nullptr};
    return qj_yesno(v, qj_yesno_words{yes, nullptr, true}) == QJ_WORD_YES;
}

// A client name makes a file name in a fixed directory: one component only.
bool plain_client(const char *client)
{
    return client && *client && !strchr(client, '/') && strcmp(client, ".") != 0 &&
           strcmp(client, "..") != 0;
}

bool marker_on(const char *client, const char *env, const char *stem, int msgnum,
               const char *too_long, const char *who)
{
    if (const char *v = getenv(env))
        return truthy(v);
    if (!plain_client(client))
        return false;
    const char *dir = find_qvrdebugdir();
    std::string path = std::string(dir ? dir : "") + "/" + stem + client;
    if (path.size() >= RECOVER_PATH_MAX) {
        msg_print(msgnum, 0, MSG_STDOUT, too_long);
        return false;
    }
    DPRINTF(2, "%s checking :%s\n", who, path.c_str());
    return qj_access(path.c_str(), 0) == 0;
}

const char *first_value(const ss_t *ss, const char *name)
{
    const attr *a = ss ? attrlist_find(ss->ss_al, name) : nullptr;
    return a && a->values ? a->values->text : nullptr;
}

fs_entry_data *fsdata(const browse_entry *ep)
{
    return entry_fsdata(ep);
}

uint64_t file_id(const browse_entry *ep)
{
    const fs_entry_data *d = fsdata(ep);
    return d ? d->fileid : 0;
}

struct collector {
    browse_entry *root;
    ndmp_group *groups = nullptr;
    bool root_seen = false;

    // The group of the save set saved at savetime, made from the save set taken out of
    // `ndmp_ss_cache` (or asked of the server when the cache lacks it).
    ndmp_group *group_of(time_t savetime)
    {
        for (ndmp_group *g = groups; g; g = g->next)
            if (g->saveset && g->saveset->ss_time == savetime)
                return g;
        ss_t *ss = nullptr;
        for (ss_lst **link = &retrieval_get()->ndmp_ss_cache; *link; link = &(*link)->next)
            if ((*link)->ss && (*link)->ss->ss_time == savetime) {
                ss_lst *n = *link;
                *link = n->next;
                ss = n->ss;
                free(n);
                break;
            }
        if (!ss)
            ss = fetchss_time(recover_state_get()->client, savetime, FALSE);
        if (!ss)
            return nullptr;
        auto *g = new ndmp_group{};
        g->saveset = ss;
        g->next = groups;
        groups = g;
        return g;
    }

    // The group's prefix and path style from its save set, and the prefix's entry.
    void ndmp_group_prefix(ndmp_group *g)
    {
        g->prefix_read = true;
        const char *prefix = first_value(g->saveset, "*PREFIX");
        const char *fs = first_value(g->saveset, "*FILESYSTEM");
        if (!prefix)
            return;
        g->prefix = prefix;
        auto style = [](const char *v) { return v[0] == '/' ? 1 : 2; };
        if (fs && style(prefix) != style(fs))
            g->path_style = style(fs);
        char browse[RECOVER_PATH_MAX];
        indexbr_from_index_path(prefix, browse, sizeof browse);
        g->prefix_entry = lookupentry_conv(browse, 0, 0);
    }

    // The entry's path below the group's prefix entry, each directory followed by "/".
    std::string item_path(const ndmp_group *g, const browse_entry *ep)
    {
        if (!g->prefix_entry || !g->prefix_entry->e_child)
            return ".";
        std::vector<const browse_entry *> chain;
        for (const browse_entry *e = ep; e && e != g->prefix_entry && e != root; e = e->e_parent)
            chain.push_back(e);
        std::string path;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            path += (*it)->e_name ? (*it)->e_name : "";
            if ((*it)->e_child)
                path += "/";
        }
        if (path.size() >= RECOVER_PATH_MAX)
            path.resize(RECOVER_PATH_MAX - 1);
        char conv[RECOVER_PATH_MAX];
        if (g->path_style == 1)
            return nt_from_index(path.c_str(), conv, sizeof conv);
        if (g->path_style == 2)
            return nt_to_index(path.c_str(), conv, sizeof conv);
        return path;
    }

    // The entry as a new first item of the group; false when it cannot be allocated.
    bool ndmp_add_item(ndmp_group *g, const browse_entry *ep)
    {
        auto *item = new (std::nothrow) ndmp_item{};
        if (!item) {
            fprintf(stderr, "%s\n", strerror(ENOMEM));
            return false;
        }
        item->path = item_path(g, ep);
        item->record_id = ep->e_recid;
        item->node = (ep->e_namespace == NS_NT || ep->e_namespace == NS_NT2) ? ep->e_recid
                                                                             : file_id(ep);
        item->next = g->items;
        g->items = item;
        return true;
    }

    // True when the entry is handled (taken into a group, or without a save set).
    bool ndmp_add_entry(browse_entry *ep)
    {
        ndmp_group *g = group_of(ep->e_savetime);
        if (!g)
            return true;
        if (!g->prefix_entry && !g->prefix_read)
            ndmp_group_prefix(g);
        return ndmp_add_item(g, ep);
    }

    bool walk(browse_entry *ep, variant v)
    {
        if (v == variant::dirs && ep->e_name && strcmp(ep->e_name, "/") == 0)
            root_seen = false;
        bool all = true;
        for (browse_entry *c = ep->e_child; c;) {
            browse_entry *next = c->e_next;
            if (recover_state_get()->cancel)
                return false;
            bool handled = false;
            const bool marked = (c->e_flags & E_MARKED) != 0;
            const bool ndmp = (c->e_flags & E_NDMP) != 0;
            const uint64_t id = file_id(c);
            switch (v) {
            case variant::ndar:
                if (c->e_child && marked && !entry_has_subdirs(c)) {
                    bool added = ndmp_add_entry(c);
                    bool below = walk(c, v);
                    handled = added || below;
                    break;
                }
                [[fallthrough]];
            case variant::plain:
            plain:
                if (c->e_child)
                    handled = walk(c, v);
                else if (ndmp && marked)
                    handled = ndmp_add_entry(c);
                break;
            case variant::ddar:
                if (entry_isdir(c) && marked && id != 0 && id != 2) {
                    handled = ndmp_add_entry(c);
                    break;
                }
                goto plain;
            case variant::dirs: {
                if (!ndmp && !c->e_child)
                    break;
                bool below = c->e_child ? walk(c, v) : true;
                bool added = false;
                if (id != 0 && id != 2 && ndmp && !root_seen) {
                    added = ndmp_add_entry(c);
                } else if (id == 0 || id == 2) {
                    const char *p = entrypath(c);
                    DPRINTF(2, "Backup Root found not inlcuded  for the recovery : %s\n",
                            p ? p : "");
                    root_seen = true;
                } else if (marked) {
                    const char *p = entrypath(c);
                    DPRINTF(2, "Different Backup files selected Including: %s\n", p ? p : "");
                    added = ndmp_add_entry(c);
                    root_seen = false;
                }
                handled = added || below;
                break;
            }
            }
            if (handled) {
                for (browse_entry **link = &ep->e_child; *link; link = &(*link)->e_next)
                    if (*link == c) {
                        *link = c->e_next;
                        break;
                    }
                c->e_next = nullptr;
                freeentries(&c->e_child);
                freeentry(c);
                entry_reset_hint(ep);
                ep->e_flags |= E_PARTIAL;
            } else {
                all = false;
            }
            c = next;
        }
        return all;
    }
};

// The four collections: the groups (newest first) of the entries they take out of
// the tree below root.
ndmp_group *collect(browse_entry *root, variant v)
{
    collector c{root};
    c.walk(root, v);
    return c.groups;
}
ndmp_group *ndmp_collect(browse_entry *root)
{
    return collect(root, variant::plain);
}
ndmp_group *ndmp_collect_ndar(browse_entry *root)
{
    return collect(root, variant::ndar);
}
ndmp_group *ndmp_collect_ddar(browse_entry *root)
{
    return collect(root, variant::ddar);
}
ndmp_group *ndmp_collect_dirs(browse_entry *root)
{
    return collect(root, variant::dirs);
}

// The program's absolute path: the installation's bin directory, else PATH.
std::string program_path()
{
    if (const char *bin = qj_get_bindir()) {
        std::string p = std::string(bin) + "/qvrndmp_recover";
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    char out[4096];
    if (qj_locate_program("qvrndmp_recover", 0, out, sizeof out) == 0 && out[0] == '/')
        return out;
    return "";
}

bool encode_item(std::string &buf, const ndmp_item &item, const ndmp_group *g, int dir_item,
                 bool more)
{
    std::string one(item.path.size() +
                        (g->saveset && g->saveset->ss_host ? strlen(g->saveset->ss_host) : 0) + 64,
                    '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, one.data(), static_cast<int>(one.size()), XDR_ENCODE);
    char *path = const_cast<char *>(item.path.c_str());
    uint64_t rid = item.record_id, node = item.node;
    bool_t dir = dir_item ? TRUE : FALSE, next = more ? TRUE : FALSE;
    bool ok = __qjmo_xdr_string(&x, &path, RECOVER_PATH_MAX) && __qjmo_xdr_uint64_t(&x, &rid) &&
              __qjmo_xdr_uint64_t(&x, &node);
    if (ok && g->saveset) {
        int64_t t = g->saveset->ss_time;
        char *client = g->saveset->ss_host ? g->saveset->ss_host : const_cast<char *>("");
        ok = __qjmo_xdr_int64_t(&x, &t) && __qjmo_xdr_string(&x, &client, RECOVER_PATH_MAX);
    }
    ok = ok && __qjmo_xdr_bool(&x, &dir) && __qjmo_xdr_bool(&x, &next);
    if (ok)
        buf.append(one.data(), XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return ok;
}

bool write_all(int fd, const std::string &buf)
{
    size_t at = 0;
    while (at < buf.size()) {
        ssize_t n = write(fd, buf.data() + at, buf.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

void copy_output(int fd)
{
    if (fd < 0)
        return;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        fwrite(buf, 1, static_cast<size_t>(n), stderr);
    }
}

struct runner {
    ndmp_child *children = nullptr;
    int sequence = 0;
    errinfo *result = nullptr;

    // Why the last start failed: the run's result when a group is never started.
    errinfo *start_error = nullptr;

    void set_result(errinfo *e)
    {
        err_free(result);
        result = e;
    }

    // The step's message, printed and kept as the last start failure.
    template <typename... Args>
    void start_failed(int number, msg_format<msg_pairs<Args...>> format,
                      const Args &...args) requires msg_args<Args...>
    {
        msg_print(number, 0, MSG_STDERR, format, args...);
        err_free(start_error);
        start_error = msg_create(number, 4, format, args...);
    }

    // 0, or the errno value of the step that failed.
    int ndmp_start_child(ndmp_group *g, const char *target, const char *dest)
    {
        recover_state *rs = recover_state_get();
        auto *ch = new ndmp_child{};
        ch->pipe[0] = ch->pipe[1] = -1;
        ch->group = g;
        const char *tmp = find_qvrtmpdir();
        ch->request_file = std::string(tmp ? tmp : "/tmp") + "/ndmp_recover." +
                           std::to_string(static_cast<long>(getpid())) + "." +
                           std::to_string(sequence);
        int err = 0;
        int reqfd = -1;
        auto fail = [&](int e) {
            if (reqfd >= 0)
                close(reqfd);
            qj_shared_remove(ch->request_file.c_str(), 0);
            for (int &p : ch->pipe)
                if (p >= 0)
                    close(p);
            delete ch;
            return e ? e : EIO;
        };
        // The request names files to recover: nobody else may write or read it.
        int fd = -1;
        if (qj_shared_open(ch->request_file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, 0, &fd) !=
            0) {
            err = errno;
            start_failed(83580, "NDMP retrieval: Failed to create temporary file %s, (%s)\n",
                         ARGDESC_STRING, ch->request_file.c_str(), ARGDESC_ERRSTR, strerror(err));
            delete ch;
            return err;
        }
        if (pipe(ch->pipe) != 0) {
            err = errno;
            start_failed(83581, "Unable to create pipe to child ndmp recover process, %s\n",
                         ARGDESC_ERRSTR, strerror(err));
            close(fd);
            return fail(err);
        }
        // NDAR: one directory item a child, emptied in the group for the later ones.
        ndmp_item single{};
        bool one = false;
        if (use_ndar(rs->client))
            for (ndmp_item *i = g->items; i; i = i->next)
                if (!i->path.empty() && i->path.back() == '/') {
                    single = *i;
                    single.next = nullptr;
                    i->path.clear();
                    one = true;
                    break;
                }
        ch->directory_item = one ? 1 : 0;
        std::string bytes;
        for (const ndmp_item *i = one ? &single : g->items; i && !rs->cancel; i = i->next) {
            if (i->path.empty())
                continue;
            if (!encode_item(bytes, *i, g, ch->directory_item, i->next != nullptr))
                msg_print(83582, 0, MSG_STDERR, "NDMP retrieval: cannot encode filename %s\n",
                          ARGDESC_STRING, i->path.c_str());
        }
        bool written = write_all(fd, bytes);
        err = errno;
        close(fd);
        if (!written) {
            start_failed(0, "Failed to open XDR output stream %s\n", ARGDESC_ERRSTR, strerror(err));
            return fail(err);
        }
        if (qj_shared_open(ch->request_file.c_str(), O_RDONLY, 0, 0, &reqfd) != 0) {
            err = errno;
            start_failed(83583, "Couldn't open %s for reading, %s\n", ARGDESC_STRING,
                         ch->request_file.c_str(), ARGDESC_ERRSTR, strerror(err));
            return fail(err);
        }
        const std::string prog = program_path();
        std::vector<std::string> args = {prog.empty() ? "qvrndmp_recover" : prog, "-s"};
        const char *server = qvr_get_server();
        args.push_back(server ? server : (rs->server ? rs->server : ""));
        if (rs->volume_location && rs->volume_location[0]) {
            args.push_back("-J");
            args.push_back(rs->volume_location);
        }
        if (g->saveset && g->saveset->ss_host) {
            args.push_back("-c");
            args.push_back(g->saveset->ss_host);
        }
        args.push_back("-F");
        args.push_back("-m");
        args.push_back(dest && *dest ? dest : g->prefix);
        if (target && *target) {
            args.push_back("-R");
            args.push_back(target);
        }
        setenv("QVR_STD_MSG_FD", "", 1);
        setenv("QVR_JOB_PARENT_JOBID", std::to_string(get_qvr_t_varp()->jobid).c_str(), 1);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (!prog.empty()) {
            const int stdmap[3] = {reqfd, ch->pipe[1], ch->pipe[1]};
            pid = spawn(SPAWN_DEVNULL, argv.data(), nullptr, 0, stdmap, nullptr);
        }
        if (pid < 0) {
            err = errno ? errno : ENOENT;
            start_failed(16278, "NDMP retrieval: cannot launch qvrndmp_recover command\n");
            return fail(err);
        }
        close(reqfd);
        close(ch->pipe[1]);
        ch->pipe[1] = -1;
        fcntl(ch->pipe[0], F_SETFL, fcntl(ch->pipe[0], F_GETFL) | O_NONBLOCK);
        ch->pid = pid;
        ch->next = children;
        children = ch;
        return 0;
    }

    void ndmp_reap_child(pid_t pid)
    {
        for (ndmp_child **link = &children; *link; link = &(*link)->next) {
            ndmp_child *ch = *link;
            if (ch->pid != pid)
                continue;
            *link = ch->next;
            copy_output(ch->pipe[0]);
            qj_shared_remove(ch->request_file.c_str(), 0);
            close(ch->pipe[0]);
            if (!ch->directory_item)
                free_group(ch->group);
            delete ch;
            return;
        }
        msg_print(83584, 0, MSG_STDERR, "Pid %d is not for an qvrndmp_recover process?\n",
                  ARGDESC_STRING, std::to_string(pid).c_str());
    }
    bool ours(pid_t pid) const
    {
        for (const ndmp_child *c = children; c; c = c->next)
            if (c->pid == pid)
                return true;
        return false;
    }

    errinfo *ndmp_run_recovers(ndmp_group *groups, const char *target, const char *dest)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction old {};
        sigaction(SIGPIPE, &ignore, &old);
        recover_state *rs = recover_state_get();
        int limit = ndmp_recover_limit();
        int running = 0;
        bool stopped = false, signalled = false;
        ndmp_group *pending = groups;
        while (pending || children) {
            while (pending && !pending->items) {
                ndmp_group *n = pending->next;
                free_group(pending);
                pending = n;
            }
            if (rs->cancel && !signalled) {
                signalled = true;
                for (ndmp_child *c = children; c; c = c->next)
                    kill(c->pid, SIGINT);
            }
            if (!stopped && !rs->cancel && pending && running < limit) {
                ndmp_group *g = pending;
                ndmp_group *after = g->next;
                if (ndmp_start_child(g, target, dest) != 0) {
                    if (limit == 1)
                        stopped = true;
                    else
                        limit--;
                } else {
                    if (!children->directory_item) {
                        pending = after;
                        g->next = nullptr;
                    }
                    running++;
                    sequence++;
                }
            }
            for (ndmp_child *c = children; c; c = c->next)
                copy_output(c->pipe[0]);
            while (running > 0) {
                int status = 0;
                pid_t pid = waitchild(-1, &status, WNOHANG);
                if (pid < 0) {
                    msg_print(83579, 0, MSG_STDERR, "Error waiting for child processes?, %s\n",
                              ARGDESC_ERRSTR, strerror(errno));
                    stopped = true;
                    set_result(msg_create(144020, 4, "Error waiting for child processes.\n"));
                    // The children cannot be waited for: forget them.
                    while (ndmp_child *c = children) {
                        children = c->next;
                        close(c->pipe[0]);
                        qj_shared_remove(c->request_file.c_str(), 0);
                        if (!c->directory_item)
                            free_group(c->group);
                        delete c;
                    }
                    running = 0;
                    break;
                }
                if (pid == 0)
                    break;
                // Another child of this process (the wait takes any) neither
                // fails the run nor stands for one of ours still running; it
                // only gets its word.
                if (!ours(pid)) {
                    ndmp_reap_child(pid);
                    continue;
                }
                const int code = (status >> 8) & 0xff;
                if (code != 0) {
                    const std::string text = std::to_string(code);
                    msg_print(16279, 0, MSG_STDERR,
                              "NDMP retrieval: child failed with status of %d\n", ARGDESC_STRING,
                              text.c_str());
                    set_result(msg_create(16279, 4,
                                          "NDMP retrieval: child failed with status of %d\n",
                                          ARGDESC_STRING, text.c_str()));
                }
                ndmp_reap_child(pid);
                running--;
            }
            if ((rs->cancel || stopped) && !children)
                break;
            if (rs->cancel || stopped || (pending && running >= limit) || (!pending && children))
                qj_sleep_ms(1000);
        }
        // Files of a group never started were taken out of the tree unrecovered: the
        // run failed, whatever the children that did run said.
        bool unstarted = false;
        while (pending) {
            ndmp_group *n = pending->next;
            unstarted |= pending->items != nullptr;
            free_group(pending);
            pending = n;
        }
        if (unstarted && start_error)
            set_result(start_error);
        else
            err_free(start_error);
        start_error = nullptr;
        sigaction(SIGPIPE, &old, nullptr);
        return result;
    }
};

}  // namespace

bool use_ndar(const char *client)
{
    return marker_on(client, "QVR_NDMP_NDAR", "ndmp_ndar_", 84563,
                     "use_ndar: NDAR filename too long\n", "use_ndar");
}

bool use_ddar(const char *client)
{
    return marker_on(client, "QVR_NDMP_DDAR", "ndmp_ddar_", 185025,
                     "use_ddar: QVR_NDMP_DDAR filname too long\n", "use_ddar");
}

void load_ndmp_environment(const char *client)
{
    if (!plain_client(client))
        return;
    const char *dir = find_qvrdebugdir();
    const std::string path = std::string(dir ? dir : "") + "/ndmp_config/" + client;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st {};
    // Variables of a file anybody but root could change would steer the program.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH))) {
        DPRINTF(1, "Ignoring environment file %s: not root's or writable by others\n",
                path.c_str());
        close(fd);
        return;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return;
    }
    DPRINTF(3, "Loading environment variables from %s\n", path.c_str());
    std::vector<char> line(RECOVER_PATH_MAX);
    while (fgets(line.data(), static_cast<int>(line.size()), f)) {
        std::string s = line.data();
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        if (!s.empty() && s.back() == '\r')
            s.pop_back();
        size_t at = s.find_first_not_of(" \t");
        if (at == std::string::npos || s[at] == '#')
            continue;
        s.erase(0, at);
        char *save = nullptr;
        char *name = strtok_r(s.data(), "=", &save);
        char *value = name ? strtok_r(nullptr, "=", &save) : nullptr;
        if (!name || !value)
            continue;
        if (strncmp(name, "NDMP_", 5) != 0 && strncmp(name, "QVR_NDMP_", 9) != 0) {
            DPRINTF(1, "Ignoring %s in %s: not an NDMP variable\n", name, path.c_str());
            continue;
        }
        add_to_environment(name, value, 0);
    }
    fclose(f);
}

void restore_home_dir()
{
    const char *home = getHome();
    if (home && *home && qj_chdir(home) != 0)
        DPRINTF(0, "Cannot change dir to %s\n", home);
}

int ndmp_recover_limit()
{
    const char *v = getenv("NDMP_RECOVER_LIMIT");
    if (!v)
        return 2;
    int n = atoi(v);
    if (n < 1) {
        msg_print(83578, 0, MSG_STDERR,
                  "Environment variable NDMP_RECOVER_LIMIT contained unusable value %s, using %d\n",
                  ARGDESC_STRING, v, ARGDESC_STRING, "1");
        return 1;
    }
    return n;
}

errinfo *do_ndmp_retrieve(browse_entry *root)
{
    recover_state *rs = recover_state_get();
    if (!root)
        return msg_create(144019, 4, "Nothing to recover.\n");
    retrieval_state *st = retrieval_get();
    if (!st->ndmp_ss_cache)
        fprintf(stderr, "Error: do_ndmp_retrieve called without ss list being set up\n");
    load_ndmp_environment(rs->client);
    // A DDAR recover of save sets of which one has a level set is a plain one.
    bool leveled = false;
    for (const ss_lst *n = st->ndmp_ss_cache; n && !leveled; n = n->next)
        leveled = n->ss && n->ss->ss_level != 0;
    ndmp_group *groups = nullptr;
    if (use_ndar(rs->client)) {
        msg_print(84562, 0, MSG_STDERR, "Performing NDAR recover\n");
        groups = ndmp_collect_ndar(root);
    } else if (use_ddar(rs->client)) {
        if (leveled) {
            groups = ndmp_collect(root);
        } else {
            msg_print(52948, 0, MSG_STDERR, "Performing DDAR recover\n");
            groups = ndmp_collect_ddar(root);
        }
    } else if (getenv("QVR_NDMP_RECOVER_DIR")) {
        msg_print(52949, 0, MSG_STDERR, "Performing recover with directories included\n");
        groups = ndmp_collect_dirs(root);
    } else {
        groups = ndmp_collect(root);
    }
    if (!groups) {
        msg_print(16267, 0, MSG_STDERR, "Nothing to recover\n");
        if (root->e_child)
            freeentries(&root->e_child);
        free_ss_cache();
        return msg_create(144019, 4, "Nothing to recover.\n");
    }
    if (rs->cancel) {
        while (ndmp_group *g = groups) {
            groups = g->next;
            free_group(g);
        }
        free_ss_cache();
        return nullptr;
    }
    if (!rs->directed && rs->relocate_dir && rs->relocate_dir[0]) {
        char conv[RECOVER_PATH_MAX];
        indexbr_to_index_path(rs->relocate_dir, conv, sizeof conv);
        memcpy(rs->relocate_dir, conv, strlen(conv) + 1);
    }
    if (rs->noop_count) {
        msg_print(33529, 0, MSG_STDERR,
                  "'-n' option specified on recover : bypassing NDMP recover\n");
        while (ndmp_group *g = groups) {
            groups = g->next;
            free_group(g);
        }
        free_ss_cache();
        return nullptr;
    }
    runner r;
    errinfo *result = r.ndmp_run_recovers(groups, rs->recover_target, rs->relocate_dir);
    free_ss_cache();
    return result;
}
