// Device access strings, full device names and appliance device paths (see
// dev_access.h).
#include "qvr/lib/fsys/dev_access.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/device_host.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

constexpr int CODE_ACCESS = 15022;

errinfo *access_error(int msgnum, const char *format)
{
    return msg_create(msgnum, CODE_ACCESS, format);
}

}  // namespace

errinfo *get_dev_access_info(const char *access, dev_access_info *out, int remote)
{
    std::memset(out, 0, sizeof *out);
    if (!access || !*access)
        return msg_create(86774, CODE_ACCESS,
                          "Unable to get the device access information: the device access path "
                          "is missing or empty, expecting 'host%spath'.",
                          ARGDESC_STRING, ":");
    const std::string s = access;
    if (!remote) {
        if (s.size() >= DEV_ACCESS_PATH_SIZE)
            return msg_create(77735, 50001,
                              "Device path `%s' is too long: expecting less than %d characters",
                              ARGDESC_STRING, access, ARGDESC_INT, inttostr(DEV_ACCESS_PATH_SIZE));
        qj_strlcpy(out->path, access, sizeof out->path);
        return nullptr;
    }
    const std::string first = s.substr(0, s.find(':'));
    if (!first.empty() && first.back() == ' ')
        return msg_create(191527, CODE_ACCESS,
                          "Unable to obtain the device access information. The device access "
                          "host '%s' is incorrect. A space is not supported in the host name. "
                          "Expecting 'host%spath'.",
                          ARGDESC_STRING, first.c_str(), ARGDESC_STRING, ":");
    size_t sep = s.rfind(':');
    if (sep != std::string::npos && sep + 1 < s.size() && s[sep + 1] == '\\')
        sep = sep == 0 ? std::string::npos : s.rfind(':', sep - 1);
    if (sep == std::string::npos)
        return msg_create(86775, CODE_ACCESS,
                          "Unable to get the device access information: device access path '%s' "
                          "is incorrect : expecting 'host%spath'.",
                          ARGDESC_STRING, access, ARGDESC_STRING, ":");
    const std::string host = s.substr(0, sep);
    const std::string path = s.substr(sep + 1);
    if (host.empty())
        return access_error(86776, "Unable to get the device access information: the host name "
                                   "is missing or empty.");
    if (host.size() >= DEV_ACCESS_HOST_SIZE)
        return msg_create(86777, CODE_ACCESS,
                          "Unable to get the device access information: host name '%s' is too "
                          "long, expecting less than %d characters.",
                          ARGDESC_HOST, host.c_str(), ARGDESC_INT, inttostr(DEV_ACCESS_HOST_SIZE));
    if (path.empty())
        return access_error(86778, "Unable to get the device access information: the device path "
                                   "is missing or empty.");
    if (path.size() >= DEV_ACCESS_PATH_SIZE)
        return msg_create(86779, CODE_ACCESS,
                          "Unable to get the device access information: device path '%s' is too "
                          "long, expecting less than %d characters.",
                          ARGDESC_STRING, path.c_str(), ARGDESC_INT,
                          inttostr(DEV_ACCESS_PATH_SIZE));
    qj_strlcpy(out->host, host.c_str(), sizeof out->host);
    qj_strlcpy(out->path, path.c_str(), sizeof out->path);
    return nullptr;
}

errinfo *access_info_val(const char *host, const char *path, char **out)
{
    *out = nullptr;
    if (!path || !*path)
        return access_error(86773, "Unable to build the device access string: the device access "
                                   "path is missing or empty.");
    char local[256] = "";
    if (!host || !*host)
        host = qj_getlocalhost(local, sizeof local) ? local : "";
    const std::string text = std::string(path) + ":" + host;
    *out = xstrdup(text.c_str());
    return nullptr;
}

char *device_path(const char *devfull, char *buffer, size_t length)
{
    DPRINTF(3, "device_path: devfull = '%s'\n", devfull ? devfull : "NULL");
    if (!length)
        return buffer;
    buffer[0] = '\0';
    if (!devfull)
        return buffer;
    if (strncasecmp(devfull, "rd=", 3) != 0) {
        qj_strlcpy(buffer, devfull, length);
        return buffer;
    }
    char *host = device_host(devfull);
    std::string rest = devfull + 3;
    size_t at = 0;
    if (host) {
        if (!rest.empty() && rest[0] == '[')
            at = 1;
        at += std::strlen(host);
        free(host);
        if (rest.compare(at, 3, "]:[") == 0)
            at += 3;
        else if (rest.compare(at, 2, "]:") == 0 || rest.compare(at, 2, ":[") == 0)
            at += 2;
        else if (rest.compare(at, 1, ":") == 0)
            at += 1;
    }
    std::string path = at <= rest.size() ? rest.substr(at) : std::string();
    if (host) {
        const size_t close = path.rfind(']');
        if (close != std::string::npos)
            path.erase(close, 1);
    }
    qj_strlcpy(buffer, path.c_str(), length);
    DPRINTF(3, "exit: device_path(), devpath: %s\n", buffer);
    return buffer;
}

char *device_full(const char *path, const char *host)
{
    std::string out;
    if (host && *host) {
        out = "rd=";
        if (qj_inet_isvalidipv6addr(host, 0))
            out += std::string("[") + host + "]";
        else
            out += host;
        out += ":";
    }
    if (path) {
        const int n = qj_inet_parseipv6addr(path);
        if (n > 0 && static_cast<size_t>(n) <= std::strlen(path))
            out += std::string("[") + std::string(path, n) + "]" + (path + n);
        else
            out += path;
    }
    DPRINTF(3, "device_full(), devfull: %s.\n", out.c_str());
    return xstrdup(out.c_str());
}

char *get_zv_hostname_for_connect(const zvinfo *info)
{
    if (info->fc) {
        const std::string h = std::string("ZFC-") + (info->fc_service ? info->fc_service : "");
        DPRINTF(4, "Connecting to fibre channel host %s\n", h.c_str());
        return xstrdup(h.c_str());
    }
    return xstrdup(info->host ? info->host : "");
}

errinfo *zv_verify_device_path(const fsys_t *handle)
{
    auto *info = static_cast<zvinfo *>(handle->info);
    zv_ce *ce = nullptr;
    if (errinfo *err = zv_connection_begin(info, info, &ce))
        return err;
    const char *su = info->storage_unit ? info->storage_unit : "";
    qj_stat_t st{};
    errinfo *answer = qx_zvcl_stat(ce->cd, su, &st);
    const int code = answer ? answer->code : 0;
    const int number = code % 1000;
    if (answer && ((code / 10000 == 29 && number == 34) || number == 103 || number == 4)) {
        DPRINTF(1, "zv_verify_device_path: stat for device path '%s' failed: %s. To retry.\n",
                *su ? su : "?", answer->text ? answer->text : "");
        msg_free(answer);
        char *host = get_zv_hostname_for_connect(info);
        int32_t cd = -1;
        answer = qx_zvcl_connect(&cd, host, info->user ? info->user : "",
                                 info->password ? info->password : "");
        free(host);
        if (!answer) {
            msg_free(qx_zvcl_disconnect(cd));
            answer = qx_zvcl_stat(ce->cd, su, &st);
        }
    }
    return zv_connection_end(info, info, ce, answer);
}

errinfo *zv_log_to_zvos(const char *text, zvinfo *info)
{
    if (!info) {
        CLIENT *client = get_qvr_t_varp()->sc.index_clnt;
        if (!client)
            return msg_create(171562, 55000, "zv_log_to_zvos: unable to get client information\n");
        zv_index_t *index = zv_client_index(client);
        if (!index)
            return msg_create(171563, 55000, "zv_log_to_zvos: unable to get ZV information\n");
        info = &index->zv;
    }
    zv_ce *ce = nullptr;
    if (errinfo *err = zv_connection_begin(info, info, &ce))
        return err;
    errinfo *answer = qx_zvcl_log_to_zvos(ce->cd, text);
    if (answer)
        DPRINTF(1, "zv_log_to_zvos: unable to send log to zv\n");
    return zv_connection_end(info, info, ce, answer);
}
