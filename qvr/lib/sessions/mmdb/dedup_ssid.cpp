// Node-side backups of dedup save sets: labels, node resources and the label lists.
#include "qvr/lib/sessions/mmdb/dedup_ssid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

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
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

int32_t Dedup_append_attempts = 6;

namespace {

constexpr size_t LABEL_MAX = 12287;

errinfo *fail(int msgnum, int code, const char *text)
{
    return msg_create(msgnum, code, text);
}

errinfo *fail_s(int msgnum, int code, const char *text, const std::string &a)
{
    return msg_create(msgnum, code, text, ARGDESC_STRING, a.c_str());
}

void unexpected(const char *what)
{
    QJ_UNEXPECTED("qvr/lib/sessions/mmdb/dedup_ssid", what);
}

// A non-empty first value of the save set's attribute, else absent.
const char *ss_value(const ss_t *ss, const char *name)
{
    const attr *a = ss ? attrlist_find(ss->ss_al, name) : nullptr;
    return a && a->values && a->values->text[0] ? a->values->text : nullptr;
}

std::string ssid_text(const ss_t *ss)
{
    char buf[128] = "";
    qjui_to_strn(&ss->ss_ssid, buf, sizeof buf, 2);
    return buf;
}

void print_s(int msgnum, int code, const char *text, const std::string &a,
             const std::string &b = "")
{
    msg_print(msgnum, code, 0, text, ARGDESC_STRING, a.c_str(), ARGDESC_STRING, b.c_str());
}

bool bypass_file()
{
    const char *dir = find_qvrdebugdir();
    char path[4096];
    std::snprintf(path, sizeof path, "%s%c%s", dir ? dir : "", '/', "skip_check_dedupe_node");
    FILE *f = std::fopen(path, "r");
    if (!f)
        return false;
    std::fclose(f);
    DPRINTF(2, "File '%s' found. Bypassing RAP error for missing Dedupe Node resource. \n", path);
    return true;
}

std::string cut(std::string s)
{
    if (s.size() > LABEL_MAX)
        s.resize(LABEL_MAX);
    return s;
}

// Domain, time, session id and client name of a save set, or false (the
// missing attribute printed).
struct Parts {
    std::string domain, time, session, client;
};

bool label_parts(const ss_t *ss, Parts *p, int session_msg)
{
    const std::string id = ssid_text(ss);
    const char *domain = ss_value(ss, "*Domain");
    if (!domain) {
        print_s(86659, 35012,
                "De-duplication save-set ID '%s' de-duplication domain attribute does not "
                "exist.\n",
                id);
        return false;
    }
    const char *time = ss_value(ss, "*De-Dup dvsnap time");
    if (!time) {
        print_s(86660, 35012,
                "De-duplication save-set ID '%s' de-duplication time attribute does not exist.\n",
                id);
        return false;
    }
    const char *session = ss_value(ss, "*De-Dup session id");
    if (!session) {
        print_s(session_msg, 35012,
                session_msg == 86665
                    ? "De-duplication save-set ID '%s' de-duplication session attribute does not "
                      "exist.\n"
                    : "De-duplication save-set ID %s de-duplication session attribute does not "
                      "exist.\n",
                id);
        return false;
    }
    p->domain = domain;
    p->time = time;
    p->session = session;
    return true;
}

bool client_part(const ss_t *ss, Parts *p)
{
    const std::string id = ssid_text(ss);
    const char *path = ss_value(ss, "*Client path");
    if (!path) {
        print_s(86662, 35012,
                "De-duplication save-set ID '%s' client path attribute does not exist.\n", id);
        return false;
    }
    const char *slash = std::strrchr(path, '/');
    if (!slash) {
        print_s(86663, 35012,
                "De-duplication save-set ID '%s' client path attribute '%s' is incorrect.\n", id,
                path);
        return false;
    }
    p->client = slash + 1;
    return true;
}

void print_no_host(const ss_t *ss)
{
    print_s(86658, 35012,
            "De-duplication save-set ID '%s' de-duplication server host attribute does not "
            "exist.\n",
            ssid_text(ss));
}

errinfo *query_nodes(resdb *rdb, const char *name, std::initializer_list<const char *> selection,
                     int max, reslist **out)
{
    attr *q = nullptr;
    attrlist_add(&q, "type", DEDUP_NODE_TYPE);
    if (name)
        attrlist_add(&q, "name", name);
    attr *sel = nullptr;
    for (const char *s : selection)
        attrlist_addempty(&sel, s, nullptr);
    errinfo *e = resdb_query(rdb, q, sel, max, out);
    attrlist_free(q);
    attrlist_free(sel);
    return e;
}

}  // namespace

bool is_dedupss(const ss_t *ss)
{
    const char *v = ss_value(ss, "*De-duplication");
    return v && std::strcmp(v, "Yes") == 0;
}

errinfo *get_dedupss_label(const ss_t *ss, char **host, char **label)
{
    if (!is_dedupss(ss))
        return nullptr;
    if (!host || !label) {
        unexpected("invalid argument: NULL is not allowed");
        return fail(86664, 35017,
                    "Unable to generate a de-duplication label for cleanup use: the pointer for "
                    "the label or for the de-duplication server name is missing.\n");
    }
    *host = *label = nullptr;
    Parts p;
    if (!label_parts(ss, &p, 86665))
        return nullptr;
    const char *dhost = ss_value(ss, "*De-duplication host");
    if (!dhost) {
        print_no_host(ss);
        return nullptr;
    }
    if (!client_part(ss, &p))
        return nullptr;
    const std::string l = cut(ssid_text(ss) + "=" + p.domain + ":" + p.client + ":" + p.time + ":" +
                              p.session);
    *label = strdup(l.c_str());
    *host = strdup(dhost);
    if (!*label || !*host) {
        std::free(*label);
        std::free(*host);
        *host = *label = nullptr;
        return err_set(1, 12);
    }
    return nullptr;
}

errinfo *get_replicatess_labels(resdb *rdb, const ss_t *ss, attr **labels)
{
    if (!is_dedupss(ss))
        return nullptr;
    if (!labels) {
        unexpected("invalid argument: labels is NULL");
        return fail(86656, 35017,
                    "Unable to generate replicate de-duplication label for cleanup use for "
                    "replication: the label list pointer is missing.");
    }
    if (!rdb) {
        unexpected("invalid argument: rdb is NULL");
        return fail(86657, 35017,
                    "Unable to generate replicate de-duplication label for cleanup use for "
                    "replication: the resource database handle is missing.");
    }
    const char *dhost = ss_value(ss, "*De-duplication host");
    if (!dhost) {
        print_no_host(ss);
        return nullptr;
    }
    val *nodes = nullptr;
    if (const char *r = ss_value(ss, "*Replication host")) {
        vallist_add(&nodes, r);
    } else {
        DPRINTF(3, "de-duplication ssid %s replication server host attribute doesn't exist.\n",
                ssid_text(ss).c_str());
        if (errinfo *e = get_replicate_server_list(rdb, dhost, &nodes)) {
            vallist_free(nodes);
            return e;
        }
    }
    Parts p;
    if (label_parts(ss, &p, 86661) && client_part(ss, &p)) {
        const std::string l = cut(ssid_text(ss) + "=/REPLICATE/" + dhost + p.domain + ":" +
                                  p.client + ":" + p.time + ":" + p.session);
        for (const val *v = nodes; v; v = v->next)
            if (v->text[0])
                attrlist_add(labels, v->text, l.c_str());
    }
    vallist_free(nodes);
    return nullptr;
}

errinfo *get_dedup_cleanup_labels(resdb *rdb, const ss_t *ss, attr **labels)
{
    char *host = nullptr, *label = nullptr;
    errinfo *e = get_dedupss_label(ss, &host, &label);
    if (!e)
        e = get_replicatess_labels(rdb, ss, labels);
    if (!e && host && label && labels)
        attrlist_add(labels, host, label);
    std::free(host);
    std::free(label);
    if (e && labels) {
        attrlist_free(*labels);
        *labels = nullptr;
    }
    return e;
}

errinfo *get_dedup_server_list(resdb *rdb, val **names)
{
    if (!rdb)
        return fail(86650, 35017,
                    "Unable to get a list for all de-duplication servers: the resource database "
                    "handle is missing.");
    reslist *found = nullptr;
    errinfo *e = query_nodes(rdb, nullptr, {"name"}, 134217727, &found);
    for (reslist *r = found; !e && r; r = r->next) {
        const attr *a = attrlist_find(r->res.attrs, "name");
        if (a && a->values && a->values->text[0] && names) {
            val **slot = names;
            while (*slot)
                slot = &(*slot)->next;
            vallist_add(slot, a->values->text);
        }
    }
    reslist_free(found);
    return e;
}

errinfo *find_dedup_server_name(resdb *rdb, const char *host, int *found, char **name)
{
    if (!rdb)
        return fail(86636, 35017,
                    "Unable to find a configured de-duplication server name: the resource "
                    "database handle is missing.");
    if (!found) {
        unexpected("invalid argument: found is NULL");
        return fail(86637, 35017,
                    "Unable to find a configured de-duplication server name: the result pointer "
                    "is missing.");
    }
    if (!host || !*host)
        return fail(86638, 35017,
                    "Unable to find a configured de-duplication server name: the server name is "
                    "missing or empty.");
    *found = 0;
    val *names = nullptr;
    errinfo *e = get_dedup_server_list(rdb, &names);
    for (const val *v = names; !e && v; v = v->next) {
        if (similarnames(v->text, host)) {
            if (name)
                *name = strdup(v->text);
            *found = 1;
            break;
        }
    }
    vallist_free(names);
    return e;
}

errinfo *get_replicate_server_list(resdb *rdb, const char *host, val **list)
{
    if (!rdb)
        return fail(86648, 35017,
                    "Unable to get a list for all replication servers: the resource database "
                    "handle is missing.");
    int found = 0;
    char *name = nullptr;
    if (errinfo *e = find_dedup_server_name(rdb, host, &found, &name))
        return e;
    if (!found) {
        if (!bypass_file()) {
            DPRINTF(1,
                    "Failed to get the Replication Node(s) list because de-duplication node "
                    "resources not configured for de-duplication host: \n %s\n",
                    host ? host : "");
            return fail_s(86644, 35012,
                          "De-duplication node resources not configured for de-duplication "
                          "host: \n %s\n",
                          host ? host : "");
        }
        msg_print(86649, 51000, 0,
                  "Allowing Corvane to proceed with the requested Dedupe operation.\n");
    }
    reslist *res = nullptr;
    errinfo *e = query_nodes(rdb, name, {"Replication node"}, 134217727, &res);
    std::free(name);
    if (!e && res) {
        const attr *a = attrlist_find(res->res.attrs, "Replication node");
        if (a && a->values && a->values->text[0] && list) {
            val **slot = list;
            while (*slot)
                slot = &(*slot)->next;
            for (const val *v = a->values; v; v = v->next) {
                vallist_add(slot, v->text);
                slot = &(*slot)->next;
            }
        }
    }
    reslist_free(res);
    return e;
}

errinfo *get_dedup_node_credentials(resdb *rdb, const char *node, char **user, char **password)
{
    if (!rdb)
        return fail(86634, 35017,
                    "Unable to get de-duplication server user name and password: the resource "
                    "database handle is missing.");
    if (!node || !*node)
        return fail(86635, 35017,
                    "Unable to get de-duplication server user name and password: the "
                    "de-duplication server name is missing or empty.");
    reslist *res = nullptr;
    errinfo *e = query_nodes(rdb, node, {"remote user", "password"}, 1, &res);
    if (!e && !res)
        e = fail_s(69537, 35017, "Unable to retrieve user/password for de-duplication node '%s'",
                   node);
    if (!e) {
        auto take = [&](const char *attribute, char **out) {
            const attr *a = attrlist_find(res->res.attrs, attribute);
            if (out && a && a->values && a->values->text[0])
                *out = strdup(a->values->text);
        };
        take("remote user", user);
        take("password", password);
    } else {
        if (user) {
            std::free(*user);
            *user = nullptr;
        }
        if (password) {
            std::free(*password);
            *password = nullptr;
        }
    }
    reslist_free(res);
    return e;
}

errinfo *check_dedup_node(resdb *rdb, const val *hosts)
{
    val *names = nullptr;
    if (errinfo *e = get_dedup_server_list(rdb, &names))
        return e;
    std::string missing;
    bool full = false;
    for (const val *h = hosts; h; h = h->next) {
        bool known = false;
        for (const val *n = names; n && !known; n = n->next)
            known = similarnames(n->text, h->text) != 0;
        if (known || full)
            continue;
        const std::string piece = std::string(h->text) + " ";
        if (missing.size() + piece.size() > LABEL_MAX)
            full = true;
        else
            missing += piece;
    }
    const bool any = !missing.empty() || full;
    vallist_free(names);
    if (!any)
        return nullptr;
    msg_print(83921, 1000, 0,
              "De-duplication node resources not configured for following de-duplication "
              "hosts:  %s\n",
              ARGDESC_STRING, missing.c_str());
    if (!bypass_file()) {
        DPRINTF(1,
                "Check Dedupe Node(s) failed because de-duplication node resources not "
                "configured for de-duplication hosts: \n %s\n",
                missing.c_str());
        return fail_s(83922, 35012,
                      "De-duplication node resources not configured for de-duplication hosts: "
                      "\n %s\n",
                      missing);
    }
    msg_print(83920, 1000, 0, "Allowing Corvane to proceed with the requested Dedupe operation.\n");
    return nullptr;
}

errinfo *append_dedup_labels(resdb *rdb, const char *host, const char *attribute, const val *labels)
{
    if (!rdb)
        return fail(86642, 35017,
                    "Unable to append new or done label list for a given de-duplication server: "
                    "the resource database handle is missing.");
    if (!host || !*host)
        return fail(86643, 35017,
                    "Unable to append new or done label list for a given de-duplication server: "
                    "the server name is missing.");
    int found = 0;
    char *name = nullptr;
    if (errinfo *e = find_dedup_server_name(rdb, host, &found, &name))
        return e;
    if (!found) {
        DPRINTF(1,
                "Append label(s) failed because de-duplication node resources not configured "
                "for following de-duplication hosts: \n %s\n",
                host);
        return fail_s(86644, 35012,
                      "De-duplication node resources not configured for de-duplication host: "
                      "\n %s\n",
                      host);
    }
    reslist *res = nullptr;
    errinfo *e = query_nodes(rdb, name, {attribute}, 1, &res);
    std::free(name);
    if (!e && !res)
        e = msg_create(60206, 35017, "Unable to retrieve backup %s for de-duplication node '%s'",
                       ARGDESC_STRING, attribute, ARGDESC_STRING, host);
    if (!e) {
        // Only the one attribute travels, so that append adds just these values.
        attrlist_free(res->res.attrs);
        res->res.attrs = nullptr;
        attrlist_setlist(&res->res.attrs, attribute, labels);
        e = rdb->ops->append(rdb, &res->res);
    }
    reslist_free(res);
    return e;
}

namespace {

bool sequence_mismatch(const errinfo *e)
{
    return e && e->code >= 30000 && e->code <= 39999 && e->code % 1000 == 18;
}

errinfo *append_retrying(resdb *rdb, const char *host, const char *attribute, const val *labels,
                         bool repost)
{
    const int attempts = Dedup_append_attempts > 0 ? Dedup_append_attempts : 6;
    errinfo *e = nullptr;
    for (int n = 1;; ++n) {
        e = append_dedup_labels(rdb, host, attribute, labels);
        if (!e)
            return nullptr;
        msg_post(0, e);
        if (!sequence_mismatch(e) || n >= attempts)
            return e;
        if (repost)
            msg_post(0, e);
    }
}

}  // namespace

errinfo *insert_new_labels(resdb *rdb, const char *host, const val *labels)
{
    return append_retrying(rdb, host, DEDUP_SCHEDULED, labels, true);
}

errinfo *insert_done_labels(resdb *rdb, const char *host, const val *labels)
{
    return append_retrying(rdb, host, DEDUP_DELETED, labels, false);
}

errinfo *merge_dedup_labels(resdb *rdb, const char *host)
{
    if (!rdb)
        return fail(86645, 35017,
                    "Unable to merge new or done label list for a given de-duplication server: "
                    "the resource database handle is missing.");
    if (!host || !*host)
        return fail(86646, 35017,
                    "Unable to merge new or done label list for a given de-duplication server: "
                    "the de-duplication server name is missing or empty.");
    int found = 0;
    char *name = nullptr;
    if (errinfo *e = find_dedup_server_name(rdb, host, &found, &name))
        return e;
    if (!found) {
        DPRINTF(1,
                "Merge dedupe label(s) failed because de-duplication node resources not "
                "configured for following de-duplication hosts: \n %s\n",
                host);
        return fail_s(86647, 35012,
                      "De-duplication node resources not configured for following "
                      "de-duplication hosts: \n %s\n",
                      host);
    }
    // The whole resource, so that an update that replaces it keeps the rest.
    attr *q = nullptr;
    attrlist_add(&q, "type", DEDUP_NODE_TYPE);
    attrlist_add(&q, "name", name);
    reslist *res = nullptr;
    errinfo *e = resdb_query(rdb, q, nullptr, 1, &res);
    attrlist_free(q);
    std::free(name);
    if (!e && !res)
        e = fail_s(60207, 35017, "Unable to retrieve backup for de-duplication node '%s'", host);
    if (!e) {
        attr *sched = attrlist_find(res->res.attrs, DEDUP_SCHEDULED);
        attr *done = attrlist_find(res->res.attrs, DEDUP_DELETED);
        if (done && done->values && done->values->text[0]) {
            val *list = sched ? vallist_dup(sched->values) : nullptr;
            clean_dedup_ssid_done(&list, done->values);
            attrlist_setlist(&res->res.attrs, DEDUP_SCHEDULED, list);
            vallist_free(list);
            attrlist_setlist(&res->res.attrs, DEDUP_DELETED, nullptr);
        }
        e = rdb->ops->update(rdb, &res->res);
    }
    reslist_free(res);
    return e;
}

errinfo *get_tls_rdb(resdb **rdb, const char *server)
{
    if (!server)
        server = qvr_getserverhost();
    resdb *db = nullptr;
    if (errinfo *e = qvr_resdb_connect(server, &db))
        return e;
    if (!db) {
        if (rdb)
            *rdb = nullptr;
        return fail(86669, 35020, "Cannot connect to resource database.");
    }
    if (rdb)
        *rdb = db;
    return nullptr;
}

errinfo *get_dedupvol_label_all(resdb *rdb, const vol_t *vol, attr **labels, int replicate)
{
    if (!labels) {
        unexpected("invalid argument: labels is NULL");
        return fail(86667, 35017,
                    "Unable to generate all de-duplication labels for cleanup use: the label "
                    "list pointer is missing.");
    }
    if (replicate && !rdb) {
        unexpected("invalid argument: rapdb handle is NULL");
        return fail(86668, 35017,
                    "Unable to generate all de-duplication labels for cleanup use: the resource "
                    "database handle is missing and it is true to get replication labels.");
    }
    *labels = nullptr;
    if (!vol || vol->v_ssids.ssids_t_len == 0)
        return nullptr;
    ss_lst *list = fetchss_ids(vol->v_ssids.ssids_t_len, vol->v_ssids.ssids_t_val, 1);
    if (!list)
        return mmdb_get_error();
    errinfo *e = nullptr;
    for (const ss_lst *l = list; l && !e; l = l->next) {
        const ss_t *ss = l->ss;
        if (!ss)
            continue;
        if (clone_exists(ss)) {
            DPRINTF(1, "Dedupe saveset %s not marked for deletion. Valid clone exists.\n",
                    ssid_text(ss).c_str());
            continue;
        }
        if (replicate) {
            e = get_dedup_cleanup_labels(rdb, ss, labels);
        } else {
            char *host = nullptr, *label = nullptr;
            e = get_dedupss_label(ss, &host, &label);
            if (!e && host && label)
                attrlist_add(labels, host, label);
            std::free(host);
            std::free(label);
        }
    }
    if (e) {
        attrlist_free(*labels);
        *labels = nullptr;
    }
    ss_lst_free_all(list);
    return e;
}

errinfo *get_dedupvol_label(const vol_t *vol, attr **labels)
{
    return get_dedupvol_label_all(nullptr, vol, labels, 0);
}

errinfo *get_dedupvolid_label(const qjui_t *volid, attr **labels)
{
    if (!volid)
        return nullptr;
    if (!labels) {
        unexpected("invalid argument: labels is NULL");
        return fail(86666, 35017,
                    "Unable to generate de-duplication labels for cleanup use: the label list "
                    "pointer is missing.\n");
    }
    vol_t *vol = nullptr;
    errinfo *e = get_volume(volid, &vol, 0, 1200);
    if (!e)
        e = get_dedupvol_label(vol, labels);
    if (vol)
        vol_rec_free(vol);
    return e;
}

errinfo *dedupe_ss_deletion_ok(const ss_t *ss, const char *server)
{
    if (!is_dedupss(ss))
        return nullptr;
    resdb *rdb = nullptr;
    if (errinfo *e = get_tls_rdb(&rdb, server))
        return e;
    attr *labels = nullptr;
    errinfo *e = get_dedup_cleanup_labels(rdb, ss, &labels);
    if (!e) {
        val *hosts = nullptr;
        for (const attr *a = labels; a; a = a->next)
            vallist_add(&hosts, a->name);
        e = check_dedup_node(rdb, hosts);
        vallist_free(hosts);
    }
    attrlist_free(labels);
    return e;
}

// ---- the save-set id tree ----

char *copy_dedup_ssid(const char *label)
{
    if (!label)
        return nullptr;
    const char *eq = std::strchr(label, '=');
    const size_t n = eq ? static_cast<size_t>(eq - label) : std::strlen(label);
    char *key = strndup(label, n);
    if (!key)
        msg_print(86639, 15000 + ENOMEM, 0,
                  "Unable to allocate memory for de-duplication backup %s: %s\n", ARGDESC_STRING,
                  label, ARGDESC_STRING, std::strerror(ENOMEM));
    return key;
}

namespace {

dedup_ssid_node *as_node(btree_node *n)
{
    return reinterpret_cast<dedup_ssid_node *>(n);
}
const dedup_ssid_node *as_node(const btree_node *n)
{
    return reinterpret_cast<const dedup_ssid_node *>(n);
}

int compare_nodes(const btree_node *a, const btree_node *b)
{
    return std::strcmp(as_node(a)->key, as_node(b)->key);
}

int compare_key(const void *key, const btree_node *n)
{
    return std::strcmp(static_cast<const char *>(key), as_node(n)->key);
}

int swap_nodes(btree_node *a, btree_node *b)
{
    std::swap(as_node(a)->key, as_node(b)->key);
    std::swap(as_node(a)->label, as_node(b)->label);
    return 1;
}

void free_node(dedup_ssid_node *n)
{
    std::free(n->key);
    std::free(n->label);
    std::free(n);
}

}  // namespace

void build_dedup_ssid_btree(btree *tree, const val *labels)
{
    btree_init(tree, compare_nodes, compare_key, swap_nodes);
    for (const val *l = labels; l; l = l->next) {
        char *key = copy_dedup_ssid(l->text);
        if (!key) {
            msg_print(86640, 55000, 0,
                      "A problem has occurred for de-duplication backup %s, it has been "
                      "dropped.\n",
                      ARGDESC_STRING, l->text);
            continue;
        }
        if (btree_search(tree, key)) {
            std::free(key);
            continue;
        }
        auto *n = static_cast<dedup_ssid_node *>(std::calloc(1, sizeof(dedup_ssid_node)));
        char *copy = strdup(l->text);
        if (!n || !copy) {
            msg_print(86639, 15000 + ENOMEM, 0,
                      "Unable to allocate memory for de-duplication backup %s: %s\n",
                      ARGDESC_STRING, l->text, ARGDESC_STRING, std::strerror(ENOMEM));
            std::free(key);
            std::free(copy);
            std::free(n);
            continue;
        }
        n->key = key;
        n->label = copy;
        if (btree_insert(tree, &n->node) != 1)
            free_node(n);
    }
}

dedup_ssid_node *find_dedup_ssid_node(btree *tree, const char *key)
{
    return tree && key ? as_node(btree_search(tree, key)) : nullptr;
}

void free_dedup_ssid_btree(btree *tree)
{
    if (!tree)
        return;
    while (btree_node *n = btree_first(tree)) {
        btree_node *victim = n;
        if (btree_remove(tree, &victim) != 1)
            break;
        free_node(as_node(victim));
    }
}

bool clean_dedup_ssid_done(val **scheduled, const val *deleted)
{
    btree tree;
    build_dedup_ssid_btree(&tree, scheduled ? *scheduled : nullptr);
    if (scheduled) {
        vallist_free(*scheduled);
        *scheduled = nullptr;
    }
    bool all = true;
    for (const val *d = deleted; d; d = d->next) {
        char *key = copy_dedup_ssid(d->text);
        if (!key) {
            msg_print(86641, 52000, 0,
                      "De-duplication cleanup encountered an invalid de-duplication backup %s, it "
                      "has been dropped.\n",
                      ARGDESC_STRING, d->text);
            all = false;
            continue;
        }
        btree_node *n = btree_search(&tree, key);
        std::free(key);
        if (!n) {
            all = false;
            continue;
        }
        if (btree_remove(&tree, &n) == 1)
            free_node(as_node(n));
    }
    for (btree_node *n = btree_first(&tree); n && scheduled; n = btree_next(n))
        vallist_insert(scheduled, as_node(n)->label);
    free_dedup_ssid_btree(&tree);
    return all;
}
