// The incremental image recovery: the chain from the media database, the
// recover stream of its newest member, the other members' files opened on
// the device, and the merge onto the target.
#include "mysql/restore/image_chain_recover.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/image_cksum.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/app/krix_appid.h"
#include "mysql/restore/image_clone_select.h"
#include "mysql/restore/image_options.h"
#include "mysql/restore/image_volume_restore.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/clones/clone_choice.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/mmdb/consolidation.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

constexpr int kSessionAttempts = 4;
constexpr int kStartAttempts = 31;
constexpr int kPauseMs = 30000;
constexpr int32_t kAppId = 1;
constexpr size_t kPathSize = 12288;

const char *text_of(const char *text)
{
    return text ? text : "";
}

const char *client_name()
{
    recover_state *rs = recover_state_get();
    return rs->client && rs->client[0] ? rs->client : rs->local_host;
}

std::string id_text(const qjui_t &id)
{
    char text[QJUI_STRING_SIZE] = "";
    qjui_to_string(&id, text, 0);
    return text;
}

// Step 2: the recover session, at most four attempts while not cancelled.
errinfo *open_session(const char *server)
{
    recover_state *rs = recover_state_get();
    errinfo *last = nullptr;
    for (int attempt = 1; attempt <= kSessionAttempts && !rs->cancel; ++attempt) {
        err_free(last);
        last = rebindqvr();
        if (!last)
            return nullptr;
        qvr_exit();
        if (attempt == kSessionAttempts)
            break;
        msg_print(84413, 0, MSG_STDERR,
                  "Failed to initialize save session with QVR server %s: %s\n", ARGDESC_STRING,
                  text_of(server), ARGDESC_STRING, text_of(last->text));
        msg_print(5766, 0, MSG_STDERR, "waiting %u seconds then retrying\n", ARGDESC_UINT, "30");
        qj_sleep_ms(kPauseMs);
    }
    if (!last)
        return msg_create(67841, 0, "An interrupt was received.\n");
    DPRINTF(3, "BBB image recovery: qvr_init failed '%s', ERR_TYPE=%d, ERR_SEVERITY=%d\n",
            last->text ? last->text : "?", last->code / 10000, (last->code / 1000) % 10);
    err_print(last);
    msg_print(72706, 0, MSG_STDERR, "Cannot open save session with %s\n", ARGDESC_STRING,
              text_of(server));
    return last;
}

// Step 5: the chain in chain order (full first), ending at the chosen save
// set; the save set alone when the query fails or the save set has no
// level. Takes chosen.
errinfo *chain_of(ss_t *chosen, bbb_options *o, std::vector<ss_t *> &chain)
{
    ssr_rslt *result = nullptr;
    errinfo *e = nullptr;
    if (chosen->ss_level != -2) {
        std::string name = text_of(o->saveset_name);
        name.push_back('\0');  // room for the separator the query may put back
        std::vector<char> buffer(name.begin(), name.end());
        int64_t latest_full = 0;
        char *matched = nullptr;
        // Without a save time the query would run on to the newest backup.
        const int64_t end = o->save_time > 0 ? o->save_time : chosen->ss_time;
        e = get_consolidation_savesets(client_name(), buffer.data(), 0, end, 1, 0, &latest_full,
                                       &matched, &result);
        std::free(matched);
        if (e) {
            msg_post(MSG_STDERR, e);
            err_free(e);
        }
    }
    if (!e && result && result->list) {
        for (ss_lst *l = result->list; l; l = l->next) {
            // A later backup is not part of this save set's volume.
            if (l->ss->ss_time > chosen->ss_time)
                continue;
            chain.push_back(l->ss);
            l->ss = nullptr;
        }
        // Newest sector wins only when members come oldest first.
        std::stable_sort(chain.begin(), chain.end(),
                         [](const ss_t *a, const ss_t *b) { return a->ss_time < b->ss_time; });
    }
    ssr_rslt_free(result);
    if (chain.empty()) {
        chain.push_back(chosen);
        return nullptr;
    }
    const bool ends_at_it = std::memcmp(&chain.back()->ss_ssid, &chosen->ss_ssid,
                                        sizeof chosen->ss_ssid) == 0;
    ss_rec_free(chosen);
    if (ends_at_it)
        return nullptr;
    for (ss_t *member : chain)
        ss_rec_free(member);
    chain.clear();
    return msg_create(0, 0,
                      "The backup chain found for the save set '%s' does not end at that save "
                      "set.\n",
                      ARGDESC_STRING, text_of(o->ssid));
}

// What the chain recovery holds, released at its end whatever happened.
struct chain_run {
    explicit chain_run(bbb_options *options) : o(options) {}
    chain_run(const chain_run &) = delete;
    chain_run &operator=(const chain_run &) = delete;
    bbb_options *o;
    sslist *list = nullptr;
    int members = 0;
    rlist_t *rlist = nullptr;
    rstart_reply reply{};
    XDR *xdrs = nullptr;
    std::vector<int> fds;
    fsys_t device{};
    bool bound = false;         // the server session is ours to close
    bool stream_bound = false;  // the media daemon handle is ours to end
    char *where[3] = {nullptr, nullptr, nullptr};
    ~chain_run()
    {
        for (int i = 0; i + 1 < static_cast<int>(fds.size()); ++i)
            if (fds[static_cast<size_t>(i)] >= 0) {
                err_free(fsys_close(&device, fds[static_cast<size_t>(i)]));
                fds[static_cast<size_t>(i)] = -1;
            }
        // The last slot's file belongs to the recover stream: the detach closes it.
        if (xdrs)
            xdrimmediate_detach(xdrs);
        for (char *&w : where) {
            std::free(w);
            w = nullptr;
        }
        qvr_t *t = get_qvr_t_varp();
        if (stream_bound && t->qvr_mm_handle) {
            rstatus_reply status{};
            const recstream_info *granted = reply.rs_streams;
            if (errinfo *e = mm_rend(&t->qvr_mm_handle, static_cast<uint32_t>(granted->v2),
                                     &status))
                err_free(e);
            else
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &status);
            mm_exit(&t->qvr_mm_handle);
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &reply);
        free_rlist(rlist);
        free_sslist(list);
        if (bound)
            qvr_exit();
    }
};

// Step 7: the first entry alone, at most 31 attempts while no stream comes.
errinfo *start_stream(chain_run &c, const char *host)
{
    qvr_t *t = get_qvr_t_varp();
    rlist_t *rest = c.rlist->next;
    c.rlist->next = nullptr;
    errinfo *result = nullptr;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &c.reply);
        c.reply = rstart_reply{};
        attrlist_free(t->recover_attrs);
        t->recover_attrs = nullptr;
        attrlist_set(&t->recover_attrs, "DFA only", "Yes");
        if (errinfo *e = qvr_rstart(c.rlist, 1, &c.reply)) {
            DPRINTF(3, "bbb_start_recover_ssets: qvr_rstart failed for %s:%s: %s\n", host,
                    text_of(c.o->ssid), e->text ? e->text : "?");
            msg_print(102554, 0, MSG_STDERR,
                      "Unable to start recover session with server for save set %s.\n",
                      ARGDESC_STRING, text_of(c.o->ssid));
            result = e;
            break;
        }
        const bool refused = c.reply.rs_err.text && c.reply.rs_err.text[0];
        if (refused)
            err_print(&c.reply.rs_err);
        if (c.reply.rs_streams || refused)
            break;
        msg_print(139548, 0, MSG_STDOUT,
                  "Failed to get recover stream info from server. Will retry %d times to get "
                  "it.\n",
                  ARGDESC_INT, std::to_string(kStartAttempts - 1 - attempt).c_str());
        if (attempt + 1 < kStartAttempts)
            qj_sleep_ms(kPauseMs);
    }
    c.rlist->next = rest;
    if (!result && !c.reply.rs_streams)
        result = msg_create(139549, 0, "Failed to get recover stream info from server..");
    return result;
}

// Step 9: the member's recover stream, a second attempt after a refusal.
errinfo *open_stream(chain_run &c)
{
    qvr_t *t = get_qvr_t_varp();
    recstream_info *granted = c.reply.rs_streams;
    const auto id = static_cast<uint32_t>(granted->v2);
    errinfo *e = mm_retrieve_rs_info(t->qvr_mm_handle, id, granted, &c.xdrs);
    if (!e)
        return nullptr;
    DPRINTF(1, "bbb_start_recover_ssets: mm_retrieve_rs_info failed.");
    DPRINTF(1, "Unable to retreive media information, error = %s\n", text_of(e->text));
    DPRINTF(1, "Disabling CIFS and trying via Zvlink.\n");
    err_free(e);
    c.xdrs = nullptr;
    e = mm_retrieve_rs_info(t->qvr_mm_handle, id, granted, &c.xdrs);
    if (!e)
        return nullptr;
    DPRINTF(1, "Unable to access the direct file via Zvlink.\n");
    err_print(e);
    c.xdrs = nullptr;
    if (errinfo *z = check_if_zvct_clone(c.o, retrieval_get()->Rhead, &c.reply)) {
        msg_post(MSG_STDERR, z);
        err_free(z);
    }
    return e;
}

// Step 14: every member after the newest, towards slot 0.
errinfo *open_members(chain_run &c, const char *device_path, int hashed)
{
    recover_state *rs = recover_state_get();
    int slot = c.members - 2;
    for (const rlist_t *entry = c.rlist->next; entry && slot >= 0; entry = entry->next, --slot) {
        if (rs->cancel)
            return msg_create(67841, 0, "An interrupt was received.\n");
        char path[kPathSize];
        const std::string id = id_text(entry->ssid);
        if (!bbb_get_direct_file_path(&entry->ssid, device_path, path, sizeof path, hashed))
            return msg_create(102560, 0,
                              "Unable to get save set path in the media from the media database "
                              "for save set %s.\n",
                              ARGDESC_STRING, id.c_str());
        const int fd = bbb_open_direct_file(path, &c.device);
        if (fd < 0)
            return msg_create(102559, 0,
                              "Unable to open file handle for block based backup save set %s.\n",
                              ARGDESC_STRING, id.c_str());
        c.fds[static_cast<size_t>(slot)] = fd;
    }
    return nullptr;
}

// Every member's file against the checksum its save set recorded, read
// whole before the merge touches the target: the direct files carry no
// stream CRC of their own. The list runs newest first, the slots full first.
errinfo *check_members(chain_run &c)
{
    int slot = c.members - 1;
    for (const sslist *node = c.list; node && slot >= 0; node = node->next, --slot) {
        const std::string id = node->ss ? id_text(node->ss->ss_ssid) : std::string("?");
        try {
            DfaFsysStream file(c.fds[static_cast<size_t>(slot)], 0, c.device);
            file.SetLength(file.GetSize());
            image_cksum_verify(&file, node->ss ? node->ss->ss_al : nullptr);
        } catch (const std::exception &e) {
            errinfo *err = msg_create(0, 0,
                                      "The image of block based backup save set %s cannot be "
                                      "recovered: %s\n",
                                      ARGDESC_STRING, id.c_str(), ARGDESC_STRING, e.what());
            msg_post(MSG_STDERR, err);
            return err;
        }
    }
    return nullptr;
}

// Steps 8 to 16 over a chain whose recover list is built.
errinfo *recover_chain(chain_run &c, const char *server, const char *host)
{
    bbb_options *o = c.o;
    qvr_t *t = get_qvr_t_varp();
    msg_print(178940, 0, MSG_STDOUT,
              "Contacting the server '%s' to obtain the recover stream information for the save "
              "set '%s' with save set ID '%s' for the client '%s'.\n",
              ARGDESC_STRING, text_of(server), ARGDESC_STRING, text_of(o->saveset_name),
              ARGDESC_STRING, text_of(o->ssid), ARGDESC_STRING, client_name());
    if (errinfo *e = start_stream(c, host))
        return e;
    msg_print(178941, 0, MSG_STDOUT,
              "Authenticating to the server '%s' to connect to the device for the recovery of the "
              "save set '%s' with save set ID '%s' for the client '%s'.\n",
              ARGDESC_STRING, text_of(server), ARGDESC_STRING, text_of(o->saveset_name),
              ARGDESC_STRING, text_of(o->ssid), ARGDESC_STRING, client_name());
    if (errinfo *e = qvr_bind_recov_mm(c.reply.rs_streams, 1, server, host, 1)) {
        msg_print(178942, 0, MSG_STDERR, "Unable to bind to media. Error: %s.\n", ARGDESC_STRING,
                  text_of(e->text));
        return e;
    }
    c.stream_bound = true;
    if (errinfo *e = open_stream(c))
        return e;
    const drfile_info_t *description = c.xdrs ? dfr_record_of(c.xdrs) : nullptr;
    if (!description)
        return msg_create(
            134489, 0,
            "Device is not configured for '%s'. Recovery of block based backup enabled save sets "
            "requires device properties to be configured for '%s'. Please ensure a CIFS / NFS "
            "share is updated in the '%s' field along with '%s' and '%s'",
            ARGDESC_STRING, "Client direct", ARGDESC_STRING, "Client direct", ARGDESC_STRING,
            "device access information", ARGDESC_STRING, "remote user", ARGDESC_STRING, "password");
    msg_print(178943, 0, MSG_STDOUT,
              "Contacting the server '%s' to obtain the device location for the recovery of the "
              "save set '%s' with the save set ID '%s' for the client '%s'.\n",
              ARGDESC_STRING, text_of(server), ARGDESC_STRING, text_of(o->saveset_name),
              ARGDESC_STRING, text_of(o->ssid), ARGDESC_STRING, client_name());
    errinfo *e = mm_get_device_and_host(t->qvr_mm_handle, &c.where[0], &c.where[1], &c.where[2]);
    if (e || !c.where[1] || !c.where[1][0]) {
        DPRINTF(1, "bbb_start_recover_ssets: mm_get_device_and_host failed.");
        if (!e)
            e = msg_create(0, 0, "The storage node named no device path.");
        msg_print(179968, 0, MSG_STDERR,
                  "Unable to obtain the media location information. Error: %s.\n", ARGDESC_STRING,
                  text_of(e->text));
        return e;
    }
    int hashed = 0;
    // A scale-out unit alone is accepted: its files are reached by the hashed form.
    if (!bbb_direct_file_device(description, &c.device, &hashed) || description->fd < 0) {
        DPRINTF(1, "bbb_start_recover_ssets: device information set to NULL");
        return msg_create(102558, 0,
                          "Unable to retreive AFTD save set information from the device.\n");
    }
    c.fds.assign(static_cast<size_t>(c.members), -1);
    c.fds.back() = description->fd;
    msg_print(178945, 0, MSG_STDOUT,
              "Opening the file handles for the block based save sets for the recovery on the "
              "client '%s'.\n",
              ARGDESC_STRING, client_name());
    if ((e = open_members(c, c.where[1], hashed)))
        return e;
    if ((e = check_members(c)))
        return e;
    msg_print(178946, 0, MSG_STDOUT,
              "Loading the DestructiveRecover library and performing the image recovery without "
              "mounting the save set '%s' with the save set ID '%s' on to the target '%s' for the "
              "client '%s'.\n",
              ARGDESC_STRING, text_of(o->saveset_name), ARGDESC_STRING, text_of(o->ssid),
              ARGDESC_STRING, text_of(o->target), ARGDESC_STRING, client_name());
    if (!do_bbb_ssc(c.fds.data(), c.members, o, &c.device)) {
        e = msg_create(127288, 0, "Merge of block based backup chain failed.");
        msg_post(MSG_STDERR, e);
        return e;
    }
    msg_print(102567, 0, MSG_STDERR, "Merge of block based backup chain complete.\n");
    return nullptr;
}

}  // namespace

sslist *alloc_setup_one_sslist(ss_t *ss, int64_t clone_id, sslist *next)
{
    if (!ss) {
        msg_print(117949, 0, MSG_STDERR, "NULL param to alloc_setup_one_sslist\n");
        return nullptr;
    }
    auto *node = static_cast<sslist *>(std::calloc(1, sizeof(sslist)));
    if (!node) {
        ss_rec_free(ss);
        return nullptr;
    }
    *node = sslist{next, ss, clone_id};
    return node;
}

void free_sslist(sslist *list)
{
    while (list) {
        sslist *next = list->next;
        if (list->ss)
            ss_rec_free(list->ss);
        std::free(list);
        list = next;
    }
}

rlist_t *bbb_rlist_entry_for_ssid(int64_t clone_id, const qjui_t *ssid)
{
    const std::string id = ssid ? id_text(*ssid) : "";
    ss_t *ss = ssid ? fetchss_id(ssid, 1) : nullptr;
    if (!ss) {
        msg_print(95313, 0, MSG_STDERR, "Unable to find saveset %s\n", ARGDESC_STRING, id.c_str());
        return nullptr;
    }
    if (clone_id != 0 && !find_clone(ss, clone_id)) {
        msg_print(32525, 0, MSG_STDERR,
                  "nonexistant cloneid %s for saveset(ss_name) %s on host(ss_host) %s with ssid %s",
                  ARGDESC_STRING, std::to_string(clone_id).c_str(), ARGDESC_STRING,
                  text_of(ss->ss_name), ARGDESC_STRING, text_of(ss->ss_host), ARGDESC_STRING,
                  id.c_str());
        ss_rec_free(ss);
        return nullptr;
    }
    auto *entry = static_cast<rlist_t *>(std::calloc(1, sizeof(rlist_t)));
    auto *chunks = static_cast<rchnk_t *>(std::calloc(1, sizeof(rchnk_t)));
    auto *range = static_cast<clist_t *>(std::calloc(1, sizeof(clist_t)));
    if (!entry || !chunks || !range) {
        std::free(entry);
        std::free(chunks);
        std::free(range);
        ss_rec_free(ss);
        return nullptr;
    }
    *range = clist_t{0, ss->ss_size, 0};
    chunks->rc_list.rc_len = 1;
    chunks->rc_list.rc_val = range;
    entry->chunks = chunks;
    entry->savetime = ss->ss_time;
    entry->ssid = ss->ss_ssid;
    entry->cloneid = clone_id;
    DPRINTF(2, "Savetime: %s, ssid: %s.\n", std::to_string(ss->ss_time).c_str(), id.c_str());
    ss_rec_free(ss);
    return entry;
}

rlist_t *bbb_build_rlist_from_sslist(const sslist *list, int count)
{
    if (!list || count <= 0) {
        msg_print(102543, 0, MSG_STDERR, "The save set list is empty.\n");
        return nullptr;
    }
    rlist_t *head = nullptr, **tail = &head;
    for (int n = 0; list && n < count; list = list->next, ++n) {
        if (!list->ss)
            continue;
        rlist_t *entry = bbb_rlist_entry_for_ssid(list->clone_id, &list->ss->ss_ssid);
        if (!entry)
            continue;
        *tail = entry;
        tail = &entry->next;
    }
    return head;
}

char *bbb_get_direct_file_path(const qjui_t *ssid, const char *device_path, char *buffer,
                               size_t size, int hashed)
{
    if (!ssid || !device_path || !buffer || size == 0)
        return nullptr;
    ss_t *ss = fetchss_id(ssid, 1);
    if (!ss) {
        msg_print(3884, 0, MSG_STDERR, "No save-set found in media database for [%s].\n",
                  ARGDESC_STRING, id_text(*ssid).c_str());
        return nullptr;
    }
    const char *value = attrlist_getvalue(ss->ss_al, "*VHDX_PATH");
    std::string file;
    if (value && *value) {
        const char *slash = std::strrchr(value, '\\');
        file = slash ? slash + 1 : value;
    }
    ss_rec_free(ss);
    // The name is one save-set id: nothing that leaves the device's folders.
    qjui_t id{};
    char *end = nullptr;
    if (file.empty() || file.find('/') != std::string::npos || file == "." || file == ".." ||
        string_to_qjui(file.c_str(), &id, &end) < 0 || (end && *end))
        return nullptr;
    int n = -1;
    if (hashed) {
        char client[54] = "";
        uint32_t h = 0;
        mm_direct_file_compute_hashes_gs(&id, nullptr, client, sizeof client, &h, nullptr);
        n = std::snprintf(buffer, size, "%s/%s/%02d/%s", device_path, client, static_cast<int>(h),
                          file.c_str());
    } else {
        uint32_t h1 = 0, h2 = 0;
        mm_direct_file_compute_hashes(&id, &h1, &h2);
        n = std::snprintf(buffer, size, "%s/%02d/%02d/%s", device_path, static_cast<int>(h1),
                          static_cast<int>(h2), file.c_str());
    }
    if (n < 0 || static_cast<size_t>(n) >= size)
        return nullptr;
    return buffer;
}

bool bbb_direct_file_device(const drfile_info_t *d, fsys_t *device, int *hashed)
{
    *hashed = 0;
    if (d->disk)
        *device = fsys_t{DEV_TYPE_ADV_FILE, d->disk};
    else if (d->zv)
        *device = fsys_t{DEV_TYPE_ZV, d->zv};
    else if (d->gs)
        *device = fsys_t{DEV_TYPE_GS, d->gs}, *hashed = 1;
    else if (d->skv)
        *device = fsys_t{DEV_TYPE_SKV, d->skv};
    else
        return false;
    return true;
}

int bbb_open_direct_file(const char *path, const fsys_t *device)
{
    if (!path || !device)
        return -1;
    int32_t fd = -1;
    if (errinfo *e = fsys_open(device, path, O_RDONLY, 0600, 0, &fd)) {
        DPRINTF(1, "Unable to open '%s': %s\n", path, text_of(e->text));
        err_free(e);
        return -1;
    }
    return fd;
}

errinfo *bbb_start_recover_ssets(bbb_options *options, const char *server)
{
    if (!options)
        return msg_create(178947, 0, "No save set ID was specified for recovery.\n\n");
    krix_app_keys_load();
    qjmo_authinit(server, nullptr, kAppId, krix_app_key(kAppId));
    if (errinfo *e = open_session(server))
        return e;
    chain_run c{options};
    c.bound = true;
    char host[256] = "";
    qj_gethostname(host, sizeof host);
    msg_print(163872, 0, MSG_STDOUT,
              "Querying the server '%s' for saveset list with client '%s' and ssid '%s'.\n",
              ARGDESC_STRING, text_of(server), ARGDESC_STRING, client_name(), ARGDESC_STRING,
              text_of(options->ssid));
    qjui_t id{};
    uint64_t clone = 0;
    if (!options->ssid || !ssid_parse(options->ssid, &id, &clone))
        return msg_create(124743, 0, "Unable to check saveset name %s.\n", ARGDESC_STRING,
                          text_of(options->saveset_name));
    ss_t *chosen = fetchss_id(&id, 1);
    if (!chosen)
        return msg_create(91206, 0, "No Saveset found with saveset ID %s\n", ARGDESC_STRING,
                          text_of(options->ssid));
    std::vector<ss_t *> chain;
    if (errinfo *e = chain_of(chosen, options, chain))
        return e;
    for (size_t i = 0; i < chain.size(); ++i) {
        sslist *node = alloc_setup_one_sslist(chain[i], 0, c.list);
        if (!node) {
            for (size_t k = i + 1; k < chain.size(); ++k)
                ss_rec_free(chain[k]);
            return msg_create(0, 0, "Unable to allocate memory\n");
        }
        c.list = node;
        ++c.members;
    }
    c.rlist = bbb_build_rlist_from_sslist(c.list, c.members);
    int entries = 0;
    for (const rlist_t *r = c.rlist; r; r = r->next)
        ++entries;
    // A member missing from the list would be merged as if it had never been.
    if (entries != c.members)
        return msg_create(95313, 0, "Unable to find saveset %s\n", ARGDESC_STRING,
                          text_of(options->ssid));
    return recover_chain(c, server, host);
}
