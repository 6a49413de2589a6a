// Snapshot type capabilities, a save set's snapshot type, a volume's snapshots, their purge.
#include "qvr/lib/snap/snap_subr_caps.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjsocket.h"
#include "messages/attrtext.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/snap/snap_subr_catalog.h"
#include "qvr/lib/snap/snap_subr_filter.h"
#include "qvr/lib/snap/snap_subr_pit.h"
#include "qvr/lib/snap/snap_subr_run.h"

namespace {

// Returns a copy, so nothing refers to the local buffer afterwards. If the lookup yields null, the
// literal "localhost" is used, which means the result is usable as a host name in either case.
std::string localhost()
{
    char b[256];
    const char *h = qj_getlocalhost(b, sizeof b);
    return h ? h : "localhost";
}

// Returns null both when the attribute is missing and when it has no values. The text still
// belongs to the list, so it must not be freed or used after the list is gone. Further values of
// the attribute are ignored.
const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// The kind decides both how the number is interpreted and how many bytes set_cap writes.
enum cap_kind { TECH, FLAG, COUNT };
// Ties a key in the tool's output to a field of snap_caps. The kind must suit the field's width:
// TECH and FLAG write 4 bytes, COUNT writes 8, so a wrong kind would overwrite a neighbouring
// field or fill only half of this one.
struct cap_key {
    const char *key;
    cap_kind kind;
    size_t offset;
};
// Table order decides: the first key contained in a line's text wins.
const cap_key Cap_keys[] = {
    {"SCM_Tech", TECH, offsetof(snap_caps, technology)},
    {"SCM_Rollback", FLAG, offsetof(snap_caps, rollback)},
    {"SCM_BlockRemap", FLAG, offsetof(snap_caps, block_remap)},
    {"SCM_EBRollback", FLAG, offsetof(snap_caps, eb_rollback)},
    {"SCM_SNAPPERSRC", COUNT, offsetof(snap_caps, per_source)},
    {"SCM_SNAPPERSYS", COUNT, offsetof(snap_caps, per_system)},
    {"SCM_2HOSTACCESS", FLAG, offsetof(snap_caps, two_host)},
};

void set_cap(snap_caps *caps, const cap_key &k, long long n)
{
    // The field is reached by its byte offset, which lets one table drive fields of different
    // types. memcpy then stores a value of exactly the width chosen by the kind.
    char *base = reinterpret_cast<char *>(caps) + k.offset;
    switch (k.kind) {
    case TECH: {
        // 1 and 2 are kept and any other number becomes 3, so 0, 7 and -1 all store 3.
        const int32_t v = n == 1 ? 1 : n == 2 ? 2 : 3;
        memcpy(base, &v, sizeof v);
        break;
    }
    case FLAG: {
        // Any number other than 0 counts as set, so 5 is stored as 1.
        const int32_t v = n != 0;
        memcpy(base, &v, sizeof v);
        break;
    }
    case COUNT: {
        const int64_t v = n;
        memcpy(base, &v, sizeof v);
        break;
    }
    }
}

std::string idstr(const qjui_t &id)
{
    char b[QJUI_STRING_SIZE];
    return qjui_to_string(&id, b, 0);
}

}  // namespace

namespace {

// Reads lines such as "SCM_SNAPPERSRC: 8", which stores 8 in per_source. Fields whose key does not
// appear keep the value the caller gave them, so the caller should set defaults first.
void read_caps(FILE *f, snap_caps *caps)
{
    char line[1024];
    long long number = 0;
    while (fgets(line, sizeof line, f)) {
        // fgets keeps the newline, so an empty line shows up as a lone newline character.
        if (line[0] == '\n')
            continue;
        char *colon = strchr(line, ':');
        // The line is cut at its first colon, so the key search below sees only the text before it
        // and a key name in the value part cannot match.
        if (colon) {
            *colon = '\0';
            char *end = nullptr;
            // strtoll reports overflow through errno but does not clear it on success, so an old
            // error would otherwise make a good number look bad.
            errno = 0;
            const long long n = strtoll(colon + 1, &end, 10);
            // If end has not moved, there were no digits after the colon.
            if (end != colon + 1 && errno == 0)
                number = n;
        }
        for (const cap_key &k : Cap_keys)
            if (strstr(line, k.key)) {
                set_cap(caps, k, number);
                // Stops at the first match, so one line sets at most one field.
                break;
            }
    }
}

}  // namespace

// Returns 0 once the file could be opened, even if it held no known key, and 1 otherwise. Success
// therefore does not mean that a capability was found.
int fetch_snapcap_from_op(const char *path, snap_caps *caps)
{
    if (!caps) {
        DPRINTF(2, "Invalid parameter: snap_caps is NULL.\n");
        return 1;
    }
    // A null path takes the same error branch as a file that cannot be opened. The "e" in the mode
    // closes the descriptor on exec, so child programs do not inherit it.
    FILE *f = path ? fopen(path, "re") : nullptr;
    if (!f) {
        DPRINTF(0, "fetch_snapcap_from_op: Error opening logfile [%s]\n", path ? path : "");
        return 1;
    }
    read_caps(f, caps);
    fclose(f);
    return 0;
}

// Runs qvrsnapck with the type on the given host, lets it write to a temporary log and parses that
// log into caps. Returns null on success; otherwise the caller owns the error record. A null host
// means the local one, and a null type is passed as an empty argument.
errinfo *getcapabilities_for_snaptype(const char *host, const char *type, snap_caps *caps)
{
    if (!caps)
        return msg_create(4263, 15022, "Invalid parameter: snap_caps is NULL.\n");
    const std::string h = host ? host : localhost();
    const std::string t = type ? type : "";
    // Has to be freed on each way out from here on, including the failure to create the file.
    char *log = gen_logname(h.c_str());
    if (!log)
        return err_set(1, ENOMEM);
    const int fd = qj_mkstemp(log);
    if (fd < 0) {
        // errno is saved first because the calls that build the message may change it. The number
        // is also added to the code: an errno of 2 gives 15002.
        const int e = errno;
        errinfo *err = msg_create(92145, 15000 + e, "Cannot create log file [%s]: %s", ARGDESC_FILE,
                                  log, ARGDESC_ERRSTR, strerror(e));
        free(log);
        return err;
    }
    // argv needs writable char pointers, which string literals do not provide. The strings own the
    // storage and must outlive the command, and the closing null entry marks the end of the
    // arguments.
    std::string words[] = {"qvrsnapck", "-q", t};
    char *argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
    int status = 0;
    errinfo *e = run_snapcmd(argv, h.c_str(), nullptr, nullptr, Vflag, Debug, SNAPCMD_CHECK_LOG, fd,
                             nullptr, &status);
    if (e) {
        DPRINTF(2, "Process %s failed to query [%s] SCM capabilities.\n", "qvrsnapck", t.c_str());
    } else {
        // The log sits in the shared temporary directory: it is read back
        // through the descriptor it was made with, never opened again by name.
        const int copy = lseek(fd, 0, SEEK_SET) == 0 ? dup(fd) : -1;
        FILE *f = copy >= 0 ? fdopen(copy, "r") : nullptr;
        if (!f) {
            // If fdopen failed, no stream owns the duplicate and it must be closed here. After a
            // successful fdopen, fclose does it.
            if (copy >= 0)
                close(copy);
            e = msg_create(92146, 55000, "Unable to fetch [%s] SCM capabilities from log file [%s]",
                           ARGDESC_STRING, t.c_str(), ARGDESC_FILE, log);
        } else {
            read_caps(f, caps);
            fclose(f);
        }
    }
    // Success and failure of the command both arrive here, so descriptor, file and name are
    // cleaned up in one place.
    close(fd);
    unlink(log);
    free(log);
    return e;
}

// Null means that the save set is a snapshot and has a *SnapVendor value. The value itself goes
// only to the debug output. The two error records tell a save set of the wrong kind from one that
// lacks the attribute.
errinfo *extract_snaptype_for_ss(const ss_t *ss, void *)
{
    if (!is_pitss(ss)) {
        const std::string id = ss ? idstr(ss->ss_ssid) : "";
        return msg_create(87004, 15022,
                          "Unable to extract snaptype: save-set [%s] passed is not a snap-set.",
                          ARGDESC_STRING, id.c_str());
    }
    if (const char *v = first_value(ss->ss_al, "*SnapVendor")) {
        if (Debug > 13 || (QjTrace & 0x2000))
            debugprintf_0("Value=%s\n", v);
        return nullptr;
    }
    return msg_create(4261, 15022, "Snap-set [%s] does not have snaptype information.\n",
                      ARGDESC_STRING, idstr(ss->ss_ssid).c_str());
}

// Splits the list into one chain per host by relinking its own nodes, with nothing copied. Hosts
// are numbered by first appearance and nodes keep their order within a host: for hosts A, B, A,
// group 0 holds both A nodes, group 1 holds B, and count is 2. The caller frees the array with
// free, but the nodes remain those of the original list.
int divide_ss_by_hostname(ss_lst *list, ss_lst ***groups, int *count)
{
    if (!groups || !count)
        return -1;
    *groups = nullptr;
    *count = 0;
    std::vector<std::string> names;
    // The names are collected before any node is relinked, so running out of memory here leaves
    // the list as it was.
    try {
        for (const ss_lst *n = list; n; n = n->next) {
            // Records without a host are treated as having an empty name and so form a group of
            // their own.
            const std::string c = n->ss && n->ss->ss_host ? n->ss->ss_host : "";
            bool seen = false;
            for (const std::string &x : names)
                seen = seen || x == c;
            if (!seen)
                names.push_back(c);
        }
    } catch (const std::bad_alloc &) {
        errinfo *e = msg_create(92147, 15000 + ENOMEM,
                                "No memory to allocate for hostnames array, which is required "
                                "for cleanup of Snapshot Management save-sets.");
        err_print(e);
        err_free(e);
        return -1;
    }
    // The extra slot keeps the request above zero bytes for an empty list and leaves a null after
    // the last group.
    auto **heads = static_cast<ss_lst **>(calloc(names.size() + 1, sizeof(ss_lst *)));
    if (!heads)
        return -1;
    // With no more than one host there is nothing to split, so the list is handed over as it
    // stands. An empty list gives count 0.
    if (names.size() <= 1) {
        heads[0] = list;
        *groups = heads;
        *count = static_cast<int>(names.size());
        return 0;
    }
    // Each entry points at the link where the next node of that group goes: first the group's
    // head, later the next field of its last node. This appends without walking the chain.
    std::vector<ss_lst **> tails(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        tails[i] = &heads[i];
    for (ss_lst *n = list; n;) {
        // Must be read before the node's own link is cleared below, or the rest of the list would
        // be lost.
        ss_lst *next = n->next;
        const std::string c = n->ss && n->ss->ss_host ? n->ss->ss_host : "";
        size_t i = 0;
        while (i < names.size() && names[i] != c)
            ++i;
        if (i == names.size()) {
            DPRINTF(2, "divide_ss_by_hostname: This should not happen. Clients are "
                       "pre-calculated for save-sets of this volume. Earlier calculation is "
                       "faulty.");
            free(heads);
            return -1;
        }
        n->next = nullptr;
        *tails[i] = n;
        tails[i] = &n->next;
        n = next;
    }
    *groups = heads;
    *count = static_cast<int>(names.size());
    return 0;
}

// Takes over the volume list and frees it whatever the outcome. Only the first volume is looked
// at, and a null list yields null.
ss_lst *snap_ss_on_vollist(vol_lst *volumes)
{
    ss_lst *found = nullptr;
    if (volumes && volumes->vol && volumes->vol->v_ssids.ssids_t_len > 0)
        found = fetchcvr_ids(volumes->vol->v_ssids.ssids_t_len, volumes->vol->v_ssids.ssids_t_val,
                             1);
    // Comes after the fetch because the ids passed to it are stored inside the volume record.
    vol_lst_free_all(volumes);
    if (!found)
        return nullptr;
    // The filter gets the address of the head because the first record may be among those removed.
    // What it returns is freed at once; what remains in found goes to the caller, and may be
    // nothing.
    ss_lst_free_all(filter_conventional_ss(&found));
    return found;
}

// Errors are printed here and not passed on, so for the caller null may mean a missing name, a
// silent server, an unknown volume or a volume without snapshots.
ss_lst *snap_ss_on_volume(const char *server, const char *name)
{
    if (!name)
        return nullptr;
    mmdb_control(1);
    // The server has to be selected before the status check, and both come before the fetch, which
    // then asks that server.
    mmdb_server(server);
    if (mmdb_getstatus() < 0) {
        errinfo *e = msg_create(4266, 85002, "media database not responding on server [%s].\n",
                                ARGDESC_HOST, server ? server : "");
        err_print(e);
        err_free(e);
        return nullptr;
    }
    vol_lst *vols = fetchvol_name(name, 1);
    if (!vols) {
        errinfo *e = msg_create(4267, 85005, "No volume with name [%s] found in media database.\n",
                                ARGDESC_VOLUME, name);
        err_print(e);
        err_free(e);
        return nullptr;
    }
    // vols must not be used or freed after this call, which has taken it over.
    return snap_ss_on_vollist(vols);
}

// Deletes host by host, because each command addresses one client. Returns 0 if no deletion
// reported an error and -1 otherwise. The caller keeps the list, though its nodes may come back in
// a different order.
int purge_snap_ss(const char *server, ss_lst *list)
{
    if (!list) {
        errinfo *e = msg_create(4268, 12022, "No save-sets to purge..\n");
        err_print(e);
        err_free(e);
        return -1;
    }
    ss_lst **groups = nullptr;
    int count = 0;
    if (divide_ss_by_hostname(list, &groups, &count) != 0) {
        errinfo *e = msg_create(87006, 85002,
                                "Internal error while separating out save-sets per client.\n");
        err_print(e);
        err_free(e);
        return -1;
    }
    const std::string srv = server ? server : localhost();
    int rc = 0;
    for (int g = 0; g < count; ++g) {
        // The group's first record supplies the host, the vendor and the attributes tested below.
        const ss_t *ss = groups[g] ? groups[g]->ss : nullptr;
        if (!ss)
            continue;
        if (attrlist_hasattr(ss->ss_al, "*container set", "Yes") ||
            attrlist_hasattr(ss->ss_al, "*coverset child", "Yes"))
            continue;
        const char *client = ss->ss_host ? ss->ss_host : "";
        val *words = vallist_build("-s", srv.c_str(), nullptr);
        // Appending needs the last node, so the list just built is walked to its end once.
        val *tail = words;
        while (tail && tail->next)
            tail = tail->next;
        const char *vendor = first_value(ss->ss_al, "*SnapVendor");
        if (vendor && strcmp(vendor, "nas") == 0) {
            vallist_append(&words, &tail, "-c");
            vallist_append(&words, &tail, client);
        }
        if (Vflag)
            vallist_append(&words, &tail, "-v");
        vallist_append(&words, &tail, "-y");
        int n = 0;
        for (const val *v = words; v; v = v->next)
            ++n;
        attr *opts = nullptr;
        attrlist_setlist_nodup(&opts, "options", words);
        // The stored count is one more than the number of words: "-s", the server and "-y" make n
        // = 3 and a count of 4. It must be taken after the last append.
        attrlist_set(&opts, "options count", std::to_string(n + 1).c_str());
        if (Vflag)
            attrlist_print(stderr, opts);
        int status = 0;
        errinfo *e = delete_pit_ss(srv.c_str(), client, nullptr, Vflag, Debug, 0x1A, opts, 0,
                                   &status);
        // Releases the words too: they were handed to opts and are not freed separately.
        attrlist_free(opts);
        if (e) {
            printerr("%s\n", e->text ? e->text : "");
            errinfo *r = msg_create(87007, e->code, "Unable to delete save-sets on host [%s].\n",
                                    ARGDESC_HOST, client);
            err_print(r);
            err_free(r);
            err_free(e);
            // One failing host does not stop the others; the loop goes on and the failure is
            // remembered for the return value.
            rc = -1;
        }
    }
    // Back into one chain, so the caller's list frees every record.
    for (int g = 0; g + 1 < count; ++g) {
        // Links the end of each group to the head of the next. Hosts are numbered by first
        // appearance, so the caller's head is also the head of group 0 and reaches all nodes
        // again. For A, B, A the order is now A, A, B.
        ss_lst *t = groups[g];
        if (!t)
            continue;
        while (t->next)
            t = t->next;
        t->next = groups[g + 1];
    }
    // Frees only the array of heads, not the nodes.
    free(groups);
    return rc;
}

// Deletes the listed ids with a single command on one client. A null server or client means the
// local host, and a non-zero volume adds "-b".
int private_purge_snapvane_ss(const char *server, const char *client, const val *ids, int volume,
                              const attr *attributes)
{
    if (!ids) {
        errinfo *e = msg_create(4268, 12022, "No save-sets to purge..\n");
        err_print(e);
        err_free(e);
        return -1;
    }
    DPRINTF(2, "Inside private_purge_snapvane_ss...\n");
    const std::string me = localhost();
    const std::string srv = server ? server : me, cli = client ? client : me;
    val *words = vallist_build("-s", srv.c_str(), "-c", cli.c_str(), "-y", "-d", nullptr);
    val *tail = words;
    while (tail && tail->next)
        tail = tail->next;
    if (volume)
        vallist_append(&words, &tail, "-b");
    if (Vflag)
        vallist_append(&words, &tail, "-v");
    for (const val *v = ids; v; v = v->next) {
        // Each id gets its own "-S". Two ids without "-b" and "-v" give 6 + 4 = 10 words and a
        // stored count of 11.
        vallist_append(&words, &tail, "-S");
        vallist_append(&words, &tail, v->text);
    }
    int n = 0;
    for (const val *v = words; v; v = v->next)
        ++n;
    // The options are added to a copy, so the caller's attributes stay unchanged.
    attr *opts = attrlist_dup(attributes);
    attrlist_setlist_nodup(&opts, "options", words);
    attrlist_set(&opts, "options count", std::to_string(n + 1).c_str());
    if (Vflag) {
        // A second copy, for printing only: the password is masked there, while opts keeps the
        // real one for the command.
        attr *shown = attrlist_dup(opts);
        // Masks only an existing entry, so the printout does not show a password attribute that
        // was not given.
        if (attrlist_find(shown, "zv vdisk password"))
            attrlist_set(&shown, "zv vdisk password", "*****");
        attrlist_print(stderr, shown);
        attrlist_free(shown);
    }
    int status = 0;
    errinfo *e = delete_pit_ss(srv.c_str(), cli.c_str(), nullptr, Vflag, Debug, 0x0A, opts, -1,
                               &status);
    attrlist_free(opts);
    if (!e)
        return 0;
    // Takes over the code of e, so e can be freed only afterwards.
    errinfo *r = msg_create(87007, e->code, "Unable to delete save-sets on host [%s].\n",
                            ARGDESC_HOST, cli.c_str());
    err_print(r);
    err_free(r);
    err_free(e);
    return -1;
}

int purge_snapvane_ss(const char *server, const char *client, const val *ids)
{
    return private_purge_snapvane_ss(server, client, ids, 0, nullptr);
}

// Differs from the call for single save sets in adding "-b" and in passing the caller's attributes
// along.
int purge_snapvane_vol(const char *server, const char *client, const val *ids,
                       const attr *attributes)
{
    return private_purge_snapvane_ss(server, client, ids, 1, attributes);
}
