// Client ids and names, index save-set names by id and index start times, as the media database answers them.
#include "qvr/lib/sessions/mmdb/mmdb_clientid.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/indexpath.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

// Translates between client names and client ids, rewrites index save-set names between the two
// forms, and finds the time an index backup starts from. Name-to-id work funnels through
// get_client_id, which tries the thread's client cache and the text itself before asking the media
// database. The reverse direction goes through get_client_name_from_id into ssid_to_name.
// get_index_stime feeds the id-form index name to is_anchored_by_full, then walks again under the
// index path, carrying the search time and result from one walk to the next.
char *get_client_id_str(const char *name, char *buffer)
{
    if (!buffer)
        return nullptr;
    if (valid_clientid_qjui_str(name, nullptr)) {
        // Copies a fixed length rather than up to the terminator, so it relies on the check above
        // accepting only full-length id text.
        memcpy(buffer, name, QJUI_LONG_LEN + 1);
        return buffer;
    }
    qjui_t id;
    if (!get_client_id(name, &id))
        return nullptr;
    return qjui_to_string(&id, buffer, 2);
}

int get_client_id(const char *name, qjui_t *id)
{
    if (!name || !id)
        return 0;
    cc_t *cc = get_cc_t_varp();
    const bool current = cc_is_current_client(cc, name) != 0;
    // A zero id in the cache counts as not yet known: control falls through, and a successful
    // look-up below stores the id, so the next call for the current client ends here.
    if (current && !qjui_is_zeroid(&cc->cc_clientid)) {
        *id = cc->cc_clientid;
        return 1;
    }
    if (valid_clientid_qjui_str(name, id))
        return 1;
    client_id_map query{};
    // The query only borrows name, so it must not go through the XDR free, which would release the
    // caller's string.
    query.client_name = const_cast<char *>(name);
    client_id_map *map = nullptr;
    errinfo *err = mmdb_client_id_map_lookup(&query, &map);
    if (!err && map) {
        *id = map->client_id;
        if (current)
            cc->cc_clientid = map->client_id;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_map), map);
        free(map);
        return 1;
    }
    if (map) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_map), map);
        free(map);
    }
    if (err) {
        err_print(err);
        err_free(err);
    }
    *id = Zero_qjui;
    return 0;
}

errinfo *get_client_name_from_id(const qjui_t *id, char **name)
{
    if (!id || !name)
        return mdb_assert_err("get_client_name_from_id");
    *name = nullptr;
    client_id_map query{};
    query.client_id = *id;
    client_id_map *map = nullptr;
    if (errinfo *err = mmdb_client_id_map_lookup(&query, &map))
        return err;
    if (!map) {
        char text[QJUI_STRING_SIZE];
        return msg_create(86785, 85003, "Cannot get client ID map for client ID '%s'.",
                          ARGDESC_STRING, qjui_to_string(id, text, 2));
    }
    *name = map->client_name;
    // Detaches the string now owned by the caller; otherwise the XDR free below would release it
    // and leave *name dangling.
    map->client_name = nullptr;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_map), map);
    free(map);
    return nullptr;
}
namespace {

char *ssid_to_name(const char *name, bool copy_when_unchanged)
{
    if (!name)
        return nullptr;
    auto unchanged = [&] { return copy_when_unchanged ? xstrdup(name) : nullptr; };
    const char *colon = std::strchr(name, ':');
    if (!colon)
        return unchanged();
    const size_t pos = static_cast<size_t>(colon - name);
    if (pos >= 5 && !ssname_may_be_index(colon - 5))
        return unchanged();
    qjui_t id{};
    char *end = nullptr;
    if (string_to_qjui(colon + 1, &id, &end) != 4 || !end)
        return unchanged();
    char *client = nullptr;
    if (errinfo *err = get_client_name_from_id(&id, &client)) {
        err_print(err);
        err_free(err);
        std::free(client);
        return unchanged();
    }
    // A map without a name is reported as success with an absent string, so the error test alone
    // is not enough.
    if (!client)
        return unchanged();
    // Keeps everything before the colon and after the id: "<9>index:" plus the id of client mars
    // becomes "<9>index:mars", with any text after the id appended.
    std::string out(name, pos);
    out += ':';
    out += client;
    out += end;
    std::free(client);
    return xstrdup(out.c_str());
}

}  // namespace

char *get_index_ss_name(const char *client, char *buf)
{
    char id[QJUI_STRING_SIZE];
    if (!get_client_id_str(client, id))
        return nullptr;
    std::snprintf(buf, QVR_INDEX_PATH_SIZE, "index:%s", id);
    return buf;
}

char *ix_ssname_to_id(const char *name)
{
    if (!name)
        return nullptr;
    if (is_index_ssname_with_id(name, nullptr))
        return xstrdup(name);
    int level = 0;
    const char *client = nullptr;
    if (name[0] == '<') {
        int used = 0;
        // sscanf returns 1 as soon as the number is read, even if "index:" does not follow; only a
        // nonzero used proves the whole prefix matched. "<3>index:mars" gives level 3 and used 9,
        // leaving "mars".
        if (std::sscanf(name, "<%d>index:%n", &level, &used) == 1 && used > 0)
            client = name + used;
    } else if (std::strncmp(name, "index:", 6) == 0) {
        client = name + 6;
    }
    if (client) {
        // sscanf's %s skips leading blanks, then takes the text up to the next one.
        while (std::isspace(static_cast<unsigned char>(*client)))
            ++client;
        size_t n = 0;
        while (client[n] && !std::isspace(static_cast<unsigned char>(client[n])))
            ++n;
        char id[QJUI_STRING_SIZE];
        if (n > 0 && n < QVR_INDEX_PATH_SIZE) {
            const std::string part(client, n);
            if (get_client_id_str(part.c_str(), id)) {
                char out[QVR_INDEX_PATH_SIZE];
                // A level of 0 or below loses its prefix, so "<0>index:mars" comes out as plain
                // "index:" and the id.
                if (level > 0)
                    std::snprintf(out, sizeof out, "<%d>index:%s", level, id);
                else
                    std::snprintf(out, sizeof out, "index:%s", id);
                return xstrdup(out);
            }
        }
    }
    return xstrdup(name);
}

char *ix_ssid_to_name(const char *name)
{
    return ssid_to_name(name, true);
}

char *ix_ssid_to_name2(const char *name)
{
    return ssid_to_name(name, false);
}

int64_t get_asof_time(const ss_t *ss, int64_t *start)
{
    if (start)
        *start = 0;
    if (!ss)
        return 0;
    int64_t t = 0;
    if (!get_backup_time_from_ss(ss, 0, &t))
        t = 0;
    if (start && t != 0) {
        int64_t s = 0;
        *start = get_backup_time_from_ss(ss, 1, &s) ? s : 0;
    }
    return t;
}

int is_anchored_by_full(const char *client, int64_t *search, int64_t *result, const char *ssname,
                        int level, int64_t *start)
{
    for (;;) {
        ss_lst *list = fetchss_name(0, client, ssname, *search, level, 0);
        if (!list || !list->ss) {
            ss_lst_free_all(list);
            return 0;
        }
        const ss_t *ss = list->ss;
        // A save set counts only with bit 0x4 set, bits 0x400 and 0x10000 clear, a retention that
        // is not forever, and level 0 or a level number above the one asked for.
        const bool counts = ss->ss_level >= 0 && !(ss->ss_flags & (0x400u | 0x10000u)) &&
                            (ss->ss_flags & 0x4u) && ss->ss_retent != QJ_TIMEOFFSET_FOREVER &&
                            (ss->ss_level == 0 || ss->ss_level > level);
        if (counts) {
            // Only the first counting save set with a nonzero backup time sets the result; older
            // ones merely prove the chain. For level 5, meeting levels 3, 7 and 0 in turn skips 3,
            // takes the time from 7, and returns 1 at 0.
            if (*result == 0)
                *result = get_asof_time(ss, start);
            if (ss->ss_level == 0) {
                ss_lst_free_all(list);
                return 1;
            }
            level = 1;
        }
        // Read before the list is freed, because ss points into it.
        const int64_t next = ss->ss_time;
        ss_lst_free_all(list);
        // A save set not older than the search time would repeat forever.
        if (next >= *search)
            return 0;
        *search = next;
    }
}

int64_t get_index_stime(const char *client, const char *client_name, int level, int64_t search,
                        int64_t *start)
{
    if (start)
        *start = 0;
    if (level == -1)
        return qj_time(nullptr);
    if (level == 0)
        return 0;
    char name[QVR_INDEX_PATH_SIZE];
    if (!get_index_ss_name(client_name, name))
        return 0;
    int64_t result = 0;
    if (is_anchored_by_full(client, &search, &result, name, level, start))
        return result;
    if (start)
        *start = 0;
    if (!get_index_path(client_name, name, 1))
        return 0;
    // The walk lowers only its own copy of level, so an earlier hit is carried over here by hand;
    // the second walk then continues from where search stopped.
    if (result != 0)
        level = 1;
    if (is_anchored_by_full(client, &search, &result, name, level, start))
        return result;
    // A result found without reaching a full is discarded: the answer is 0, not the partial time.
    if (start)
        *start = 0;
    return 0;
}
