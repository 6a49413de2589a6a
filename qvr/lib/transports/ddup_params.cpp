// A client's dedup settings from the server's resources, and locating the agent program.
#include "qvr/lib/transports/ddup_params.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

// Turns the server's resources into the settings of an agent session and finds the agent program
// on this host. Resource lookups go through query, which treats a missing database and a failed
// query alike as no result. ddup_read_params_in picks the node, reads its login, merges the node's
// attributes with the session's, derives the path and label from the merged list, and finally
// resolves the agent through agent_in_path and execpath_ex. The session list is replaced only as
// the last step, so a failed call leaves the caller's list as it was.
constexpr int kMaxResults = 134217727;
constexpr size_t kPathMax = 4096;

// The arguments are chosen from the back: b selects the two-argument form, so a caller that gives
// b must give a as well.
void post(int number, int code, const char *text, const char *a = nullptr, const char *b = nullptr)
{
    errinfo *e = b   ? msg_create(number, code, text, ARGDESC_STRING, a, ARGDESC_STRING, b)
                 : a ? msg_create(number, code, text, ARGDESC_STRING, a)
                     : msg_create(number, code, text);
    if (e) {
        msg_post(10, e);
        msg_free(e);
    }
}

// The text is passed as an argument to "%s", so a percent sign in it is not taken as a format.
errinfo *fail(const char *text)
{
    return msg_create(0, 0, "%s", ARGDESC_STRING, text);
}

const char *first(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

bool nonempty(const char *s)
{
    return s && *s;
}

// Each attribute of source replaces the one of that name in *target.
void merge_into(attr **target, const attr *source)
{
    for (const attr *a = source; a; a = a->next)
        attrlist_setlist(target, a->name, a->values);
}

// Builds the query from type, name and group, and the selection from the attribute names wanted. A
// null name or group leaves that condition out, while an empty string is still added as a value.
// The caller frees the result; what must hold exactly one %s, as it is the format for the error
// text.
reslist *query(resdb *db, const char *type, const char *name, const char *group,
               std::initializer_list<const char *> selection, const char *what)
{
    if (!db)
        return nullptr;
    attr *q = nullptr;
    attrlist_add(&q, "type", type);
    if (name)
        attrlist_add(&q, "name", name);
    if (group)
        attrlist_add(&q, "group", group);
    attr *sel = nullptr;
    for (const char *s : selection)
        attrlist_addempty(&sel, s, nullptr);
    reslist *out = nullptr;
    errinfo *e = resdb_query(db, q, sel, kMaxResults, &out);
    attrlist_free(q);
    attrlist_free(sel);
    if (e) {
        DPRINTF(1, what, e->text ? e->text : "");
        err_free(e);
        // A failed query may have left a partial list, so it is released before the caller is told
        // there is nothing.
        reslist_free(out);
        return nullptr;
    }
    return out;
}

// A failed connection is only logged and becomes null, which query accepts. Callers therefore see
// the same result as for a query that failed.
resdb *server_db(const char *server)
{
    resdb *db = nullptr;
    if (errinfo *e = qvr_resdb_connect(server ? server : qvr_getserverhost(), &db)) {
        DPRINTF(1, "Cannot connect to the resource database: %s\n", e->text ? e->text : "");
        err_free(e);
        return nullptr;
    }
    return db;
}

// "De-duplication command path": absolute entries only; the first one that
// holds the agent.
errinfo *agent_in_path(const char *paths, const char *name, std::string *out)
{
    if (!paths || !*paths)
        return msg_create(87368, 52000,
                          "Unable to locate file in a path: the path is missing or empty.");
    if (!name || !*name)
        return msg_create(87369, 52000,
                          "Unable to locate file in a path: the file name is missing or empty.");
    if (strlen(paths) >= kPathMax || strlen(name) >= kPathMax)
        return msg_create(
            87370, 52000,
            "Unable to locate file in a path: the length of the path or the file name "
            "exceeds the maximum size [%d characters] allowed.",
            ARGDESC_INT, std::to_string(kPathMax).c_str());
    const std::string all = paths;
    for (size_t at = 0; at <= all.size();) {
        // For "/a:b:/c/" and the name dvagent, this tries /a/dvagent, skips b as relative, then
        // tries /c/dvagent. The position moves past the colon before any continue, so a skipped
        // entry cannot stall the loop.
        size_t end = all.find(':', at);
        if (end == std::string::npos)
            end = all.size();
        std::string entry = all.substr(at, end - at);
        at = end + 1;
        if (entry.empty() || entry[0] != '/')
            continue;
        if (entry.back() != '/')
            entry += '/';
        entry += name;
        struct stat st;
        // Only a regular file is asked for here; whether it can be executed is tested later, in
        // execpath_ex.
        if (stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            *out = entry;
            return nullptr;
        }
    }
    return msg_create(87372, 12000, "Cannot find file '%s' in path '%s'.", ARGDESC_FILE, name,
                      ARGDESC_STRING, paths);
}

// stat follows symbolic links, so a link to an executable regular file passes. The file type is
// tested as well because directories normally carry execute permission too.
bool executable_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The dedup service's own idea of its binaries directory.
std::string service_bindir()
{
    FILE *p = popen("service dvsvc dirs | grep bindir |cut -d'=' -f2 2>&1", "r");
    if (!p)
        return {};
    // Only the first line of output is used. It starts out empty, and a command that prints
    // nothing gives an empty directory, which find_origin_ex treats as not found.
    char line[kPathMax] = "";
    const bool got = fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    if (!got)
        return {};
    std::string dir = line;
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r'))
        dir.pop_back();
    // The size test keeps a lone quote from counting as both the opening and the closing one. A
    // line "/opt/x/bin" in quotes becomes /opt/x/bin.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
        dir = dir.substr(1, dir.size() - 2);
    return dir;
}

}  // namespace

attr *ddup_client_res_attrs_in(resdb *db, const char *group, const char *client,
                               const char *ss_name, const char *node)
{
    reslist *res = query(db, "QVR client", client, group,
                         {"name", "De-duplication backup", "backup command", "save set",
                          "De-duplication node"},
                         "RAP query failed for client de-duplication attributes: %s\n");
    if (!res)
        return nullptr;
    const reslist *pick = res;
    // A single result is taken without comparing node or save set. With several, node decides
    // whenever it is given, and ss_name is looked at only when node is empty; if neither is given
    // the first entry is taken without a message.
    if (res->next && (nonempty(ss_name) || nonempty(node))) {
        pick = nullptr;
        for (const reslist *r = res; r && !pick; r = r->next) {
            const attr *a = r->res.attrs;
            if (nonempty(node) ? attrlist_hasattr(a, "De-duplication node", node)
                               : attrlist_hasattr(a, "save set", ss_name))
                pick = r;
        }
        if (!pick) {
            post(57777, 12000, "Multiple client instances of %s, using the first entry\n",
                 client ? client : "");
            pick = res;
        }
    }
    // The attributes are copied before the list is freed, because pick points into res.
    attr *out = attrlist_dup(pick->res.attrs);
    attr_delete(&out, "save set");
    attr_delete(&out, "De-duplication client name");
    reslist_free(res);
    return out;
}

attr *get_ddup_client_res_attrs(const char *server, const char *group, const char *client,
                                const char *ss_name, const char *node)
{
    return ddup_client_res_attrs_in(server_db(server), group, client, ss_name, node);
}

reslist *ddup_node_res_in(resdb *db)
{
    return query(db, "QVR De-duplication Node", nullptr, nullptr,
                 {"name", "Replication node", "Domain", "remote user", "password"},
                 "RAP query failed for de-duplication node resources: %s\n");
}

reslist *get_ddup_node_res(const char *server)
{
    return ddup_node_res_in(server_db(server));
}

// Copies the values under the names used in the media database, so "Domain" becomes "*Domain".
// Attributes that are not present are left out, and with none of the four the result is null.
attr *get_ddup_mdbattrs(const attr *attrs)
{
    static const char *const map[][2] = {{"De-duplication backup", "*De-duplication"},
                                         {"De-duplication node", "*De-duplication host"},
                                         {"Replication node", "*Replication host"},
                                         {"Domain", "*Domain"}};
    attr *out = nullptr;
    for (const auto &m : map)
        if (const attr *a = attrlist_find(attrs, m[0]))
            attrlist_setlist(&out, m[1], a->values);
    return out;
}

attr *get_known_ddup_attrs(const attr *attrs)
{
    attr *out = nullptr;
    for (const char *n :
         {"*De-duplication", "*De-duplication host", "*Replication host", "*Domain"})
        if (const attr *a = attrlist_find(attrs, n))
            attrlist_setlist(&out, n, a->values);
    return out;
}

// Stops at the first save set marked "Yes", so the copy describes that one even if later entries
// are marked too. Save sets that cannot be fetched are skipped, and *out is not written when 0 is
// returned.
int is_ddup_recover(const rlist_t *list, attr **out)
{
    for (const rlist_t *l = list; l; l = l->next) {
        ss_t *ss = fetchsss_id(&l->ssid, 0);
        if (!ss)
            continue;
        const bool dedup = attrlist_hasattr(ss->ss_al, "*De-duplication", "Yes");
        if (dedup && out)
            *out = attrlist_dup(ss->ss_al);
        ss_rec_free(ss);
        if (dedup)
            return 1;
    }
    return 0;
}

// A mode of 0 is a save and any other value a recover. A save looks up its node under the client
// resource's names, a recover under the starred media-database names stored with the save set.
errinfo *ddup_read_params_in(resdb *db, int mode, attr **session, ddup_params *out)
{
    const bool recover = mode != 0;
    const attr *attrs = *session;
    if (const char *c = first(attrs, "name"))
        out->client = c;
    // The node this session talks to.
    const char *node = nullptr;
    if (!recover) {
        node = first(attrs, "De-duplication node");
    } else if (out->from_replication) {
        node = first(attrs, "*Replication host");
    } else {
        node = first(attrs, "*De-duplication host");
    }
    if (!nonempty(node)) {
        post(60133, 35012, "De-dup node field in the client resource is empty\n");
        return fail("DVCTL initialization failed");
    }
    // Copied into a string of its own, so that the match below and its message do not depend on
    // the attribute list.
    const std::string node_name = node;
    reslist *nodes = ddup_node_res_in(db);
    const reslist *match = nullptr;
    // A node resource may list several names; the first resource with a name that similarnames
    // accepts is used. A null list, as after a failed connection, ends in the same 61850 message
    // as an unknown node.
    for (const reslist *r = nodes; r && !match; r = r->next)
        for (const val *v = attrlist_find(r->res.attrs, "name")
                                ? attrlist_find(r->res.attrs, "name")->values
                                : nullptr;
             v && !match; v = v->next)
            if (similarnames(v->text, node_name.c_str()))
                match = r;
    if (!match) {
        post(61850, 15000, "De-dup node resource not found for %s\n", node_name.c_str());
        reslist_free(nodes);
        return fail("DVCTL initialization failed");
    }
    const attr *node_attrs = match->res.attrs;
    if (const char *u = first(node_attrs, "remote user"))
        out->user = u;
    if (const char *pw = first(node_attrs, "password")) {
        // When decryption gives nothing, the password is left unset here and the read goes on. The
        // decrypted buffer is overwritten before it is freed so that the plain text does not
        // remain in released memory.
        if (char *plain = rapdecrypt(pw, Rap_builtin_legacy_key)) {
            out->password = plain;
            explicit_bzero(plain, strlen(plain));
            free(plain);
        }
    }
    // Caching is on unless the attribute says "No", so an absent attribute means on.
    out->cache = !attrlist_hasattr(attrs, "De-duplication cache enabled", "No");
    if (out->cache) {
        if (const char *tag = first(attrs, "De-duplication cache tag")) {
            const char *ssname = first(attrs, "saveset name");
            // The tag is the usual value, but a save set whose name starts with the five
            // characters OSSR_ uses its own name. Without a tag the path is not set at all,
            // whatever the name is.
            out->backup_path = ssname && strncmp(ssname, "OSSR_", 5) == 0 ? ssname : tag;
        }
    }
    // atoi gives 0 for text that does not begin with a number.
    if (const char *cs = first(attrs, "De-duplication chunk size"))
        out->chunk_size = atoi(cs);
    out->conforming = attrlist_hasattr(attrs, "De-duplication xdrdata-conforming-stream", "Yes")
                          ? 1
                          : 0;
    DPRINTF(1, out->conforming ? "De-dup is using xdrdata stream in --- conforming mode\n"
                               : "De-dup is using xdrdata stream in *** non-conforming mode\n");

    // The session attributes: the node's, then the caller's.
    attr *merged = nullptr;
    // Later merges win. A recover starts from the node's attributes and lets the session's replace
    // them. A save starts from the session's list, adds the node's values under their starred
    // names, then the client's, so a "Domain" on the client overrides the one on the node.
    if (recover) {
        merge_into(&merged, node_attrs);
        merge_into(&merged, attrs);
    } else {
        attr *a = get_ddup_mdbattrs(node_attrs), *b = get_ddup_mdbattrs(attrs);
        merged = attrlist_dup(attrs);
        merge_into(&merged, a);
        merge_into(&merged, b);
        attrlist_free(a);
        attrlist_free(b);
    }
    // match and node_attrs point into this list and must not be used after it is freed; the steps
    // below read from merged.
    reslist_free(nodes);

    // What INIT names: the node, the path on it, the save set's label.
    const char *dhost = first(merged, "*De-duplication host");
    // A recover from the replica talks to the replication host, while dhost keeps the original
    // node, whose name is still needed for the path below.
    const char *server = recover && out->from_replication ? first(merged, "*Replication host")
                                                          : dhost;
    if (nonempty(server))
        out->server = server;
    const char *cpath = first(merged, "*Client path");
    if (!recover) {
        const char *domain = first(merged, "*Domain");
        // With the domain /clients and the client host1 the path is /clients/host1; without a
        // domain it is /host1. It is also stored as "*Client path", the attribute from which a
        // recover reads its path.
        out->path = std::string(domain ? domain : "") + "/" + out->client;
        attrlist_set(&merged, "*Client path", out->path.c_str());
        qjui_t id;
        qvr_get_ssid(&id);
        char b[QJUI_STRING_SIZE];
        out->label = qjui_to_string(&id, b, 2);
    } else if (out->from_replication) {
        // The replica's path has the original node's name in front of the client path: node1 and
        // /clients/host1 give /REPLICATE/node1/clients/host1.
        out->path = std::string("/REPLICATE/") + (dhost ? dhost : "") + (cpath ? cpath : "");
    } else if (cpath) {
        out->path = cpath;
    }

    // The agent program.
    std::string program = "dvagent";
    if (const attr *cmd = attrlist_find(merged, "De-duplication command path");
        cmd && cmd->values) {
        if (errinfo *e = agent_in_path(cmd->values->text, "dvagent", &program)) {
            msg_post(10, e);
            msg_free(e);
            attrlist_free(merged);
            return fail("DVCTL initialization failed");
        }
    }
    char where[12288];
    out->agent = execpath_ex(program.c_str(), where, sizeof where);
    const char *logs = find_qvrdeduplogsdir();
    const char *cache = find_qvrdedupcachedir();
    out->logs_dir = logs ? logs : "";
    out->cache_dir = cache ? cache : "";

    // The old list is freed only now, since attrs pointed into it until here; pointers the caller
    // took from it earlier are no longer valid.
    attrlist_free(*session);
    *session = merged;
    return nullptr;
}

errinfo *ddup_read_params(int mode, attr **session, ddup_params *out)
{
    return ddup_read_params_in(server_db(first(*session, "server")), mode, session, out);
}

char *find_origin_ex(const char *name)
{
    if (!name || !*name)
        return nullptr;
    std::string path;
    if (strchr(name, '/')) {
        path = name;
    } else {
        const char *env = getenv("PATH");
        // Adding the current directory at the end makes it the last place tried. Empty entries,
        // which a shell would read as the current directory, are skipped in the loop.
        std::string dirs = std::string(env ? env : "") + ":.";
        for (size_t at = 0; at <= dirs.size() && path.empty();) {
            size_t end = dirs.find(':', at);
            if (end == std::string::npos)
                end = dirs.size();
            std::string dir = dirs.substr(at, end - at);
            at = end + 1;
            if (dir.empty())
                continue;
            if (executable_file(dir + "/" + name))
                path = dir + "/" + name;
        }
        if (path.empty()) {
            const std::string dir = service_bindir();
            // The 2 covers the joining slash and the terminating null, which keeps the full path
            // within 12288 bytes.
            if (dir.empty() || dir.size() + strlen(name) + 2 > 12288)
                return nullptr;
            path = dir + "/" + name;
        }
    }
    char real[kPathMax];
    if (!realpath(path.c_str(), real))
        return nullptr;
    // realpath has already followed symbolic links, so the count belongs to the file itself, and a
    // symbolic link to it does not raise the count.
    struct stat st;
    if (stat(real, &st) == 0 && st.st_nlink > 1) {
        // The library does not end its host process: the agent is refused.
        post(84738, 55000,
             "Binary '%s' is resolved to hardlinks. Therefore it is unable to be executed.\n",
             real);
        return nullptr;
    }
    char *slash = strrchr(real, '/');
    if (!slash)
        return nullptr;
    *slash = '\0';
    // For a file directly under the root, cutting at the slash leaves an empty string, so "/" is
    // returned in its place.
    return strdup(real[0] ? real : "/");
}

const char *execpath_ex(const char *name, char *buffer, size_t size)
{
    if (!name || !*name || !buffer || size == 0)
        return name;
    char *dir = find_origin_ex(name);
    // Accepts a candidate only if it resolves, is executable and fits in the buffer with its
    // terminating null. The buffer is written only on success, so a failed try leaves nothing
    // behind.
    auto take = [&](const std::string &candidate) {
        char real[kPathMax];
        if (!realpath(candidate.c_str(), real) || !executable_file(real) || strlen(real) >= size)
            return false;
        memcpy(buffer, real, strlen(real) + 1);
        return true;
    };
    bool found = false;
    if (dir) {
        found = take(name[0] == '/' ? std::string(name) : std::string(dir) + "/" + name);
        // The order is the order of preference. From /opt/qvr/bin, "/../sbin/" leads to
        // /opt/qvr/sbin and "/../../lib/qvr/" to /opt/lib/qvr; only the last part of name is
        // appended.
        static const char *const suffixes[] = {"/../lib/qvr/",    "/../../lib/qvr/",
                                               "/../../bin/",     "/../../sbin/",
                                               "/../bin/",        "/../sbin/",
                                               "/../bin/qvr/",    "/../sbin/qvr/",
                                               "/../../bin/qvr/", "/../../sbin/qvr/"};
        const char *base = strrchr(name, '/') ? strrchr(name, '/') + 1 : name;
        for (const char *s : suffixes) {
            if (found)
                break;
            found = take(std::string(dir) + s + base);
        }
        free(dir);
    }
    if (!found) {
        DPRINTF(2, "using `%s' for execpath,\n", name);
        // A name longer than the buffer is cut to size - 1 characters.
        snprintf(buffer, size, "%s", name);
    }
    return buffer;
}
