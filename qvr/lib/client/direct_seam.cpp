#include "qvr/lib/client/direct_seam.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <strings.h>

#include "liblocal/qjaddr.h"
#include "liblocal/qjalloc.h"
#include "liblocal/qjexit.h"
#include "liblocal/qjhostid.h"
#include "liblocal/qjnamecache.h"
#include "liblocal/qjsocket.h"
#include "liblocal/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

constexpr size_t kPathMax = 12288;

std::atomic<resdb *> Clientname_db{nullptr};
std::atomic<zv_certificate_fn> Certificate_supplier{nullptr};
std::atomic<qvr_dir_path_fn> Qvr_dir_path_fn{nullptr};
char Qvr_dir_path[kPathMax];

bool resolves(const std::string &text)
{
    if (text.find("::") != std::string::npos)
        return qj_inet_isvalidipv6addr(text.c_str(), 1) != 0;
    return qj_inet_isvalidhost(text.c_str()) || qj_inet_isvalidaddr(text.c_str());
}

// text cut before position cut, with one ']' just before the cut dropped.
std::string before(const std::string &text, size_t cut)
{
    std::string head = text.substr(0, cut);
    if (!head.empty() && head.back() == ']')
        head.pop_back();
    return head;
}

std::string pointer_text(const void *p)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

}  // namespace

// Weak: the device layer's own definition wins where it is linked.
__attribute__((weak)) char *device_host(const char *devfull)
{
    DPRINTF(3, "device_host(), devfull: %s\n", devfull ? devfull : "NULL");
    if (!devfull || strncasecmp(devfull, "rd=", 3) != 0)
        return nullptr;
    std::string text = devfull + 3;
    size_t colons = std::count(text.begin(), text.end(), ':');
    size_t last = text.rfind(':');
    // A Windows path "C:\dir": keep the drive letter, drop the directory.
    if (colons > 1 && last + 1 < text.size() && text[last + 1] == '\\' &&
        (last + 2 >= text.size() || text[last + 2] != '\\')) {
        text.resize(last);
        --colons;
    }
    char *answer = nullptr;
    if (colons > 1) {
        if (text[0] == '[')
            text.erase(0, 1);
        std::string host;
        for (size_t cut = text.rfind(':'); cut != std::string::npos;
             cut = cut == 0 ? std::string::npos : text.rfind(':', cut - 1)) {
            host = before(text, cut);
            if (resolves(host) || cut == text.find(':'))
                break;
        }
        answer = xstrdup(host.c_str());
    } else if (colons == 1) {
        std::string host = before(text, text.find(':'));
        if (!host.empty() && host[0] == '[')
            host.erase(0, 1);
        if (qj_inet_isvalidaddr(host.c_str()) || qj_inet_isvalidhost(host.c_str()))
            answer = xstrdup(host.c_str());
    }
    DPRINTF(3, "device_host: devhost returned = %s\n", answer ? answer : "NULL");
    return answer;
}

errinfo *get_attr_v(const attr *list, const char *name, char **value)
{
    const attr *a = name ? attrlist_find(list, name) : nullptr;
    if (!a || !a->values)
        return msg_create(662, 32017, "Attribute '%s' is missing or corrupted", ARGDESC_ATTRIBUTE,
                          name ? name : "");
    if (value)
        *value = const_cast<char *>(a->values->text);
    return nullptr;
}

void set_clientname_db(resdb *db) { Clientname_db.store(db, std::memory_order_release); }

resdb *get_clientname_db() { return Clientname_db.load(std::memory_order_acquire); }

val *vallistbyaddr(const struct sockaddr *address, vallistbyaddr_name_fn callback)
{
    if (!address)
        return nullptr;
    socklen_t len;
    if (address->sa_family == AF_INET)
        len = sizeof(sockaddr_in);
    else if (address->sa_family == AF_INET6)
        len = sizeof(sockaddr_in6);
    else
        return nullptr;
    char host[1025] = "";
    char service[32] = "";
    if (qj_getnameinfo_nice(address, len, host, sizeof host, service, sizeof service, 8, callback,
                            1) != 0 ||
        !*host)
        return nullptr;
    val *list = nullptr;
    val *tail = nullptr;
    if (char *client = clientname(host)) {
        vallist_append(&list, &tail, client);
        free(client);
    }
    vallist_append(&list, &tail, host);
    return list;
}

errinfo *get_zv_certificate(const char *type, const char *name, char *buffer, int length)
{
    char server[256] = "";
    if (!qj_get_qvr_server(server, sizeof server) || !*server)
        return nullptr;
    // The server host asks its own resources too: an appliance it connects to
    // is checked against the same stored root certificate.
    DPRINTF(5, "Using server name '%s' for retrieving ZV certificate\n.", server);
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db)) {
        DPRINTF(1, "Unable to retrieve ZV certificate from server '%s'. RAP db Error: %s.\n.",
                server, err->text ? err->text : "");
        return err;
    }
    attr *query = nullptr;
    const char *kind = type ? type : "";
    if (strcasecmp(kind, "QVR Stovane") == 0)
        query = attrlist_build("type", kind, nullptr, "name", name ? name : "", nullptr, nullptr);
    else if (strcasecmp(kind, "QVR Gridvane Shiftunit") == 0)
        query = attrlist_build("type", kind, nullptr, "Shiftunit name", name ? name : "", nullptr,
                               nullptr);
    attr *selection = attrlist_build("Root CA Certificate", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, selection, 1, &found);
    attrlist_free(query);
    attrlist_free(selection);
    err_free(db->ops->close(db));
    if (err) {
        DPRINTF(1, "Unable to retrieve ZV certificate from server '%s'. Query Error: %s.\n.",
                server, err->text ? err->text : "");
        reslist_free(found);
        return err;
    }
    if (found) {
        const char *cert = attrlist_getvalue(found->res.attrs, "Root CA Certificate");
        if (cert) {
            int n = static_cast<int>(strlen(cert));
            if (buffer && n < length)
                memcpy(buffer, cert, n + 1);
            else
                err = msg_create(204224, 46,
                                 "Certificate length (%d) is too large for the provided buffer "
                                 "of length (%d).",
                                 ARGDESC_INT, std::to_string(n).c_str(), ARGDESC_INT,
                                 std::to_string(length).c_str());
        }
        reslist_free(found);
    }
    return err;
}

void qx_zvcl_get_certificate(zv_certificate_fn supplier)
{
    if (!supplier) {
        DPRINTF(2, "qx_zvcl_get_certificate: get_zv_root_ca_certificate function pointer is "
                   "NULL.\n");
        return;
    }
    Certificate_supplier.store(supplier);
    DPRINTF(2,
            "qx_zvcl_get_certificate: Setting get_zv_root_ca_certificate function pointer to "
            "%s.\n",
            pointer_text(reinterpret_cast<const void *>(supplier)).c_str());
}

void qx_zvcl_get_qvr_dir_path(qvr_dir_path_fn callback)
{
    if (!callback) {
        DPRINTF(2, "qx_zvcl_get_qvr_dir_path: get_qvr_dir_path function pointer is NULL.\n");
        return;
    }
    Qvr_dir_path_fn.store(callback);
    const char *dir = callback();
    qj_strlcpy(Qvr_dir_path, dir ? dir : "", sizeof Qvr_dir_path);
    DPRINTF(2,
            "qx_zvcl_get_qvr_dir_path: Setting get_qvr_dir_path function pointer to %s. qvr "
            "directory is '%s'\n",
            pointer_text(reinterpret_cast<const void *>(callback)).c_str(), Qvr_dir_path);
}

zv_certificate_fn qx_zvcl_certificate_supplier() { return Certificate_supplier.load(); }

const char *qx_zvcl_qvr_dir_path() { return Qvr_dir_path; }
