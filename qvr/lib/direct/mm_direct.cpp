// Client Direct negotiation with the media daemon (see mm_direct.h).
#include "qvr/lib/direct/mm_direct.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjstring.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/fsys/m_iface_zv.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

template <typename A>
xdrproc_t xp(bool_t (*f)(XDR *, A *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

const char Sep = '/';

const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values && a->values->text[0] ? a->values->text : nullptr;
}

std::string this_host()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

void free_info(mm_device_info *info)
{
    __qjmo_xdr_free(xp(xdr_mm_device_info), info);
}

// The server-independent device information.
errinfo *device_info_si(attr *attributes, mm_device_info *info, const ssid_t *ssid)
{
    std::memset(info, 0, sizeof *info);
    const char *path = value_of(attributes, "Server independent device path");
    const char *disable = value_of(attributes, "Disable DFA-ZV");
    if (disable && std::strcmp(disable, "False") == 0) {
        const char *host = value_of(attributes, "hosts");
        const char *user = value_of(attributes, "username");
        const char *pass = value_of(attributes, "password");
        if (!path)
            return msg_create(106851, 55000,
                              "The device path on the Stovane host was not specified "
                              "during a server independent backup.\n");
        if (!host)
            return msg_create(102114, 55000,
                              "The name of the Stovane host was not specified during "
                              "a server independent backup.\n");
        if (!user)
            return msg_create(103065, 55000, "The Stovane login username is invalid.\n");
        if (!pass)
            return msg_create(103677, 55000, "The Stovane login password is invalid.\n");
        const char *auth = value_of(attributes, "auth index");
        std::string first = auth ? auth : this_host();
        if (auth)
            for (char &c : first)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        info->di_text[0] = strdup(first.c_str());
        info->di_text[1] = strdup(path);
        info->di_text[2] = strdup(host);
        info->di_text[3] = strdup("Stovane");
        info->di_text[4] = strdup("disk");
        info->di_text[7] = strdup(user);
        info->di_text[8] = strdup(pass);
        info->di_num[0] = 262144;
        info->di_num[1] = 2097152000;
        info->di_num[4] = 131072;
        char buffer[4096];
        if (errinfo *e = zv_mi_get_ss_path2(attributes, buffer, sizeof buffer, 0)) {
            free_info(info);
            return e;
        }
        info->di_text2[0] = strdup(buffer);
        info->di_text2[1] = strdup(host);
        info->di_text2[2] = strdup(path);
        return nullptr;
    }
    if (!path)
        return msg_create(102164, 55000,
                          "The location of the AFTD was not specified during a server "
                          "independent backup.\n");
    char idtext[128];
    static const ssid_t none{};
    qjui_to_string(ssid ? ssid : &none, idtext, 1);
    const std::string file = std::string(path) + "/" + idtext;
    if (file.size() >= 4096)
        return msg_create(102173, 15000 + ENAMETOOLONG,
                          "The server independent DFA device file '%s' could not be created.\n",
                          ARGDESC_FILE, file.c_str());
    // Never through a link, and the mode set on the descriptor: the process
    // umask is not touched (other threads create files too).
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0 || fchmod(fd, 0700) != 0) {
        const int err = errno;
        if (fd >= 0)
            close(fd);
        return msg_create(102173, 15000 + err,
                          "The server independent DFA device file '%s' could not be created.\n",
                          ARGDESC_FILE, file.c_str());
    }
    close(fd);
    const std::string me = this_host();
    info->di_text[0] = strdup(me.c_str());
    info->di_text[1] = strdup(path);
    info->di_text[2] = strdup(me.c_str());
    info->di_text[3] = strdup("adv_file");
    info->di_text[4] = strdup("disk");
    info->di_num[0] = 131072;
    info->di_num[1] = 2097152000;
    info->di_num[4] = 131072;
    info->di_text2[0] = strdup(file.c_str());
    return nullptr;
}

errinfo *setup_request(mm_handle *h, dfa_setup_info *req, attr *attributes, dfa_setup_reply *answer)
{
    if (!h)
        return mm_no_handle();
    if (mm_server_independent()) {
        if (!value_of(attributes, "Server independent device path"))
            return msg_create(106852, 55000,
                              "The device path on the Stovane host was not specified "
                              "during a server independent operation.\n");
        char buffer[4096];
        if (errinfo *e = zv_mi_get_ss_path2(attributes, buffer, sizeof buffer, 0))
            return e;
        answer->device_path = strdup(buffer);
        return nullptr;
    }
    if (!h->client)
        return mm_no_handle();
    auto no_file = [&]() {
        __qjmo_xdr_free(xp(xdr_dfa_setup_reply), answer);
        DPRINTF(3, "mm_direct_file_setup failed - no direct file\n");
        return msg_create(86916, 54000, "Direct file setup failed, no direct file.");
    };
    dfa_setup_2_reply r2;
    if (!clntmm_direct_file_setup_2_5(req, Sep, attributes, h->client, &r2)) {
        rpc_err why{};
        CLNT_GETERR(h->client, &why);
        if (why.re_status != RPC_PROCUNAVAIL ||
            !clntmm_direct_file_setup_5(req, Sep, attributes, h->client, answer))
            return clnt_geterrinfo(h->client, nullptr);
        if (!answer->device_path || !answer->device_path[0])
            return no_file();
        return nullptr;
    }
    if (r2.error.code != 0) {
        errinfo *e = err_dup(&r2.error);
        __qjmo_xdr_free(xp(xdr_dfa_setup_2_reply), &r2);
        return e;
    }
    answer->device_path = r2.device_path;
    answer->values = r2.values;
    r2.device_path = nullptr;
    r2.values = nullptr;
    __qjmo_xdr_free(xp(xdr_dfa_setup_2_reply), &r2);
    if (!answer->device_path || !answer->device_path[0])
        return no_file();
    return nullptr;
}

}  // namespace

errinfo *mm_direct_file_setup_save(mm_handle *h, const ssid_t *ssid, attr *attributes,
                                   dfa_setup_reply *answer)
{
    dfa_setup_info req{};
    req.mode = DFMODE_SAVE;
    if (ssid)
        req.u.ssid = *ssid;
    return setup_request(h, &req, attributes, answer);
}

errinfo *mm_direct_file_setup_recover(mm_handle *h, uint32_t session, attr *attributes,
                                      dfa_setup_reply *answer)
{
    dfa_setup_info req{};
    req.mode = DFMODE_RECOVER;
    req.u.recover_id = session;
    return setup_request(h, &req, attributes, answer);
}

errinfo *mm_direct_file_save(mm_handle *h, const ssid_t *ssid, char **name)
{
    if (mm_server_independent())
        return msg_create(
            102172, 55000,
            "Direct file save is not supported during server independent operations.");
    if (!h || !h->client)
        return mm_no_handle();
    char *got = nullptr;
    if (!clntmm_direct_file_save_5(ssid, Sep, h->client, &got))
        return clnt_geterrinfo(h->client, nullptr);
    if (!got || !got[0]) {
        std::free(got);
        DPRINTF(3, "mm_direct_file_save failed - no direct file\n");
        return msg_create(86917, 54000, "Direct file save failed, no direct file.");
    }
    *name = got;
    return nullptr;
}

int32_t mm_direct_file_precommit(mm_handle *h, const ssid_t *ssid, uint64_t size, int progress)
{
    if (mm_server_independent()) {
        if (progress)
            return 1;
        // The stream ends with the no-more-files boolean unless a proxy ends it.
        const qvr_t *t = get_qvr_t_varp();
        const uint64_t expected = t->sc.sc_offset + (t->proxy_end ? 0 : 4);
        if (expected == size)
            return 1;
        errinfo *e = msg_create(155506, 55000,
                                "The backup written to the Stovane host is not complete. Expected "
                                "%lu bytes of data but saved %lu bytes.\n",
                                ARGDESC_UINT, std::to_string(expected).c_str(), ARGDESC_UINT,
                                std::to_string(size).c_str());
        err_print(e);
        err_free(e);
        return 0;
    }
    if (!h || !h->client)
        return 0;
    if (progress) {
        MM_DIRECT_FILE_PRECOMMIT_args a{*ssid, size, TRUE};
        const timeval zero{0, 0};
        CLNT_CALL(h->client, MM_DIRECT_FILE_PRECOMMIT, xp(xdr_MM_DIRECT_FILE_PRECOMMIT_args), &a,
                  __qjmo_xdr_void, nullptr, zero);
        return 1;
    }
    int32_t ok = 0;
    return clntmm_direct_file_precommit_5(ssid, size, FALSE, h->client, &ok) ? ok : 0;
}

int32_t mm_direct_file_more_room(mm_handle *h, const ssid_t *ssid, uint64_t size)
{
    if (mm_server_independent() || !h || !h->client)
        return 0;
    int32_t ok = 0;
    return clntmm_direct_file_more_room_5(ssid, size, h->client, &ok) ? ok : 0;
}

namespace {

// The recover of a server-independent session reads the device path that
// Client Direct kept for the session; nothing is asked of a daemon.
errinfo *retrieve_si(uint32_t session, dirct_file_rlist_t *answer)
{
    const char *path = value_of(dfa_get_rs_attrs(session), "Server independent device path");
    if (!path || !*path)
        return msg_create(102164, 55000,
                          "The location of the AFTD was not specified during a server "
                          "independent backup.\n");
    const rlist_t *list = dfa_get_rs_rlist(session);
    if (!list)
        return msg_create(103066, 55000, "The recover stream information is missing.");
    rlist_t first{list->chunks, list->savetime, list->ssid, 0, nullptr};
    auto *copy = static_cast<rlist_t *>(__qjmo_xdr_dup(xp(xdr_rlist_t), &first, sizeof(rlist_t)));
    char *empty = static_cast<char *>(std::calloc(1, 1));
    if (!copy || !empty) {
        if (copy) {
            __qjmo_xdr_free(xp(xdr_rlist_t), copy);
            std::free(copy);
        }
        std::free(empty);
        return err_set(1, ENOMEM);
    }
    *answer = dirct_file_rlist_t{};
    answer->dr_id = session;
    answer->dr_ssid = list->ssid;
    answer->dr_path = empty;
    answer->dr_list = copy;
    return nullptr;
}

}  // namespace

errinfo *mm_direct_file_retrieve(mm_handle *h, uint32_t session, dirct_file_rlist_t *answer)
{
    if (!h)
        return mm_no_handle();
    if (mm_server_independent())
        return retrieve_si(session, answer);
    if (!h->client)
        return mm_no_handle();
    if (!clntmm_direct_file_retrieve_5(session, Sep, h->client, answer))
        return clnt_geterrinfo(h->client, nullptr);
    if (!answer->dr_path || !answer->dr_path[0]) {
        __qjmo_xdr_free(xp(xdr_dirct_file_rlist_t), answer);
        DPRINTF(3, "mm_direct_file_retrieve failed - no direct file\n");
        return msg_create(86918, 54000, "Direct file retrieve failed, no direct file.");
    }
    return nullptr;
}

void mm_direct_file_retrieve_bcnt(mm_handle *h, uint32_t session, uint64_t bytes)
{
    if (!h || !h->client || mm_server_independent())
        return;
    MM_DIRECT_FILE_RETRIEVE_BCNT_args a{session, bytes};
    const timeval zero{0, 0};
    CLNT_CALL(h->client, MM_DIRECT_FILE_RETRIEVE_BCNT, xp(xdr_MM_DIRECT_FILE_RETRIEVE_BCNT_args),
              &a, __qjmo_xdr_void, nullptr, zero);
}

errinfo *mm_get_device_info(mm_handle *h, attr *attributes, mm_device_info *info,
                            const ssid_t *ssid)
{
    if (!h)
        return mm_no_handle();
    if (mm_server_independent())
        return device_info_si(attributes, info, ssid);
    if (!h->client)
        return mm_no_handle();
    static const ssid_t none{};
    mm_device_info_reply r;
    if (!clntmm_get_device_info_5(ssid ? ssid : &none, attributes, h->client, &r))
        return clnt_geterrinfo(h->client, nullptr);
    errinfo *e = nullptr;
    if (r.status == MM_OK) {
        *info = r.u.ok;
        std::memset(&r.u.ok, 0, sizeof r.u.ok);
    } else {
        e = err_dup(&r.u.error);
    }
    __qjmo_xdr_free(xp(xdr_mm_device_info_reply), &r);
    return e;
}

errinfo *mm_get_device_info_v2(mm_handle *h, attr *attributes, mm_device_info_v2 *info,
                               const ssid_t *ssid)
{
    if (mm_server_independent()) {
        mm_device_info tmp{};
        if (errinfo *e = device_info_si(attributes, &tmp, ssid))
            return e;
        info->di = tmp;
        attrlist_free(info->di_attrs);
        info->di_attrs = nullptr;
        return nullptr;
    }
    if (!h || !h->client)
        return mm_no_handle();
    static const ssid_t none{};
    mm_device_info_reply_v2 r;
    if (!clntmm_get_device_info_2_5(ssid ? ssid : &none, attributes, h->client, &r))
        return clnt_geterrinfo(h->client, nullptr);
    errinfo *e = nullptr;
    if (r.status == MM_OK) {
        *info = r.u.ok;
        std::memset(&r.u.ok, 0, sizeof r.u.ok);
    } else {
        e = err_dup(&r.u.error);
    }
    __qjmo_xdr_free(xp(xdr_mm_device_info_reply_v2), &r);
    return e;
}

errinfo *mm_get_device_info_v3(mm_handle *h, MM_GET_DEVICE_INFO_3_args *request,
                               mm_device_info_reply_v3 *reply)
{
    if (mm_server_independent())
        return nullptr;
    if (!h || !h->client)
        return mm_no_handle();
    if (!clntmm_get_device_info_3_5(&request->ssids, request->attrs, h->client, reply))
        return clnt_geterrinfo(h->client, nullptr);
    if (reply->status == MM_OK)
        return nullptr;
    errinfo *e = err_dup(&reply->u.error);
    __qjmo_xdr_free(xp(xdr_mm_device_info_reply_v3), reply);
    return e;
}

void mm_direct_file_compute_hashes(const ssid_t *ssid, uint32_t *first, uint32_t *second)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", qjui_get_private(ssid));
    const uint32_t h = hashstr(text, 0);
    *first = h % 100;
    *second = (h / 100) % 100;
}

void mm_direct_file_compute_hashes_gs(const ssid_t *ssid, const ss_t *ss, char *client_text,
                                      size_t size, uint32_t *first, const char *client_name)
{
    ss_t *own = nullptr;
    if (!ss && ssid)
        ss = own = fetchcvr_id(ssid, 0);
    if (client_text && size > 0) {
        char text[QJUI_STRING_SIZE];
        if (ss) {
            qjui_to_string(&ss->ss_clientid, text, 2);
            qj_strlcpy(client_text, text, size);
        } else if (client_name) {
            qj_strlcpy(client_text, client_name, size < 54 ? size : 54);
        } else {
            const qjui_t none{};
            qjui_to_string(&none, text, 2);
            qj_strlcpy(client_text, text, size);
        }
    }
    if (first) {
        uint32_t second = 0;
        if (ssid)
            mm_direct_file_compute_hashes(ssid, first, &second);
        else
            *first = 0;
    }
    if (own) {
        __qjmo_xdr_free(xp(xdr_ss_t), own);
        std::free(own);
    }
}

errinfo *remove_ofrt_file()
{
    const char *dir = find_qvrmmdir();
    const std::string path = std::string(dir ? dir : "") + "/ofrt.prv";
    if (path.size() >= 12288 || (unlink(path.c_str()) != 0 && errno != ENOENT))
        return msg_create(196475, 12000 + errno, "Could not find file: %s\n", ARGDESC_FILE,
                          path.c_str());
    return nullptr;
}
