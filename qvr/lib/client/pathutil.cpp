// Path and text utilities: remote mounts, ${name} substitution, resource names, patterns.
#include "qvr/lib/client/pathutil.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

namespace {

constexpr size_t kPathMax = 12288;
constexpr size_t kMaxVarName = 64;
constexpr uint64_t kMaxResult = 2147483647u;

bool exists(const std::string &path)
{
    qj_stat_t sb;
    return qj_lstat(path.c_str(), &sb) == 0;
}

// The absolute form of path: its longest existing leading part resolved,
// then the part that does not exist yet; empty when resolving fails.
std::string absolute_path(const std::string &path)
{
    std::string head = path;
    std::string rest;
    while (!exists(head)) {
        size_t cut = head.rfind('/');
        if (cut == std::string::npos || cut == 0) {
            head.clear();
            break;
        }
        rest.insert(0, head.substr(cut));
        head.resize(cut);
    }
    auto buf = std::make_unique<char[]>(kPathMax);
    std::string base;
    if (!head.empty()) {
        if (!fullpath2(head.c_str(), buf.get(), kPathMax, 0))
            return {};
        base = buf.get();
    } else {
        if (path[0] == '/') {
            base = "/";
        } else {
            if (!fullpath2(".", buf.get(), kPathMax, 0))
                return {};
            base = std::string(buf.get()) + "/";
        }
        rest = path;
    }
    while (!base.empty() && base.back() == '/' && !rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    std::string full = base + rest;
    if (full.size() >= kPathMax)
        full.resize(kPathMax - 1);
    return full;
}

}  // namespace

int qvr_rpath(char **path, char **host, int verbose)
{
    if (!path || !*path || !**path)
        return 0;
    std::string abs = absolute_path(*path);
    if (abs.empty())
        return 0;

    std::string table = qj_syspath("/etc/mtab");
    FILE *mt = qj_setmntent(table.c_str(), "r");
    if (!mt) {
        msg_print(86927, 55000, 2, "Unable to open mount table '%s'.\n", ARGDESC_FILE, "/etc/mtab");
        return 0;
    }
    size_t best = 0;
    std::string source;
    while (qj_mntent *m = qj_getmntent(mt)) {
        size_t n = preflen(abs.c_str(), m->mnt_dir);
        if (n > 0 && n >= best) {
            best = n;
            source = m->mnt_fsname ? m->mnt_fsname : "";
        }
    }
    qj_endmntent(mt);
    if (best == 0)
        return 0;

    std::string rhost, rdir;
    size_t colon = source.rfind(':');
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (colon != std::string::npos) {
        rhost = source.substr(0, colon);
        rdir = source.substr(colon + 1);
    } else if (source.size() >= 2 && sep(source[0]) && sep(source[1])) {
        for (char &c : source)
            if (c == '\\')
                c = '/';
        size_t slash = source.find('/', 2);
        rhost = source.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        rdir = slash == std::string::npos ? "" : source.substr(slash + 1);
    } else {
        return 0;
    }
    std::string below = abs.substr(best);
    std::string remote = rdir;
    if (!below.empty() && below[0] != '/')
        remote += "/";
    remote += below;

    if (verbose == 1)
        msg_print(4181, 1000, 0, "Path %s is within %s:%s\n", ARGDESC_FILE, abs.c_str(),
                  ARGDESC_HOST, rhost.c_str(), ARGDESC_FILE, rdir.c_str());
    else if (verbose)
        msg_print(4182, 1000, 0, "Path %s is within %s:%s (remote path %s)\n", ARGDESC_FILE,
                  abs.c_str(), ARGDESC_HOST, rhost.c_str(), ARGDESC_FILE, rdir.c_str(),
                  ARGDESC_FILE, remote.c_str());

    char *primary = get_primaryhostname(rhost.c_str());
    *path = xstrdup(remote.c_str());
    if (host)
        *host = primary ? primary : xstrdup(rhost.c_str());
    else
        free(primary);
    return 1;
}

int cifs_connect()
{
    return 0;
}

void cifs_disconnect(const char *) {}

int qvr_sub_str_vars(const char *text, const attr *variables, char *buffer, size_t size)
{
    if (!text)
        return 0;
    uint64_t total = 0;
    size_t written = 0;
    bool writing = buffer && size > 0;
    if (writing)
        buffer[0] = '\0';
    auto emit = [&](const char *piece, size_t n) {
        total += n;
        if (!writing)
            return;
        if (written + n + 1 > size) {
            writing = false;
            return;
        }
        memcpy(buffer + written, piece, n);
        written += n;
        buffer[written] = '\0';
    };

    const char *p = text;
    for (;;) {
        const char *open = strstr(p, "${");
        if (!open) {
            emit(p, strlen(p));
            break;
        }
        if (open > p && open[-1] == '\\') {
            emit(p, static_cast<size_t>(open - 1 - p));
            emit("${", 2);
            p = open + 2;
            continue;
        }
        emit(p, static_cast<size_t>(open - p));
        std::string name;
        const char *q = open + 2;
        for (;;) {
            if (*q == '\0')
                return -1;
            if (q[0] == '\\' && q[1] == '}') {
                name += '}';
                q += 2;
                continue;
            }
            if (*q == '}')
                break;
            name += *q++;
        }
        if (name.size() > kMaxVarName)
            return -2;
        const attr *a = attrlist_find(variables, name.c_str());
        if (a && a->values)
            emit(a->values->text, strlen(a->values->text));
        p = q + 1;
    }
    total += 1;
    if (total > kMaxResult)
        return -3;
    return static_cast<int>(total);
}

const char *qvr_sub_str_vars_error_mlit(int code, size_t size)
{
    if (code < -3)
        return "946:Unknown error code";
    if (code == -3)
        return "98473:Result too large";
    if (code == -2)
        return "98472:Variable name too long";
    if (code == -1)
        return "98471:Unterminated variable name";
    if (static_cast<size_t>(code) > size)
        return "98474:Result too large for buffer";
    return nullptr;
}

size_t qvr_fsname_from_resname(const char *name, char *buffer, size_t size)
{
    size_t n = name ? strlen(name) : 0;
    if (!buffer || size == 0)
        return n;
    size_t copy = n < size - 1 ? n : size - 1;
    for (size_t i = 0; i < copy; ++i)
        buffer[i] = name[i] == ':' ? '!' : name[i];
    buffer[copy] = '\0';
    return n;
}

int get_keyvalue(const char *text, char **key, char **value)
{
    if (!text || !key || !value)
        return 0;
    const char *eq = strchr(text, '=');
    if (!eq || eq == text)
        return 0;
    size_t klen = static_cast<size_t>(eq - text);
    while (klen > 1 && qj_isspace(static_cast<unsigned char>(text[klen - 1])))
        --klen;
    const char *v = eq + 1;
    while (*v && qj_isspace(static_cast<unsigned char>(*v)))
        ++v;
    if (!*v)
        return 0;
    *key = static_cast<char *>(xmalloc(klen + 1));
    memcpy(*key, text, klen);
    (*key)[klen] = '\0';
    *value = xstrdup(v);
    return 1;
}

int match_string_with_wildcard(const char *pattern, const char *text)
{
    if (!pattern || !text)
        return 0;
    const char *star = strchr(pattern, '*');
    if (!star)
        return strcasecmp(pattern, text) == 0;
    size_t lead = static_cast<size_t>(star - pattern);
    if (strncasecmp(text, pattern, lead) != 0)
        return 0;
    const char *trail = star + 1;
    size_t tlen = strlen(trail);
    if (tlen == 0)
        return 1;
    size_t n = strlen(text);
    return n >= lead + tlen && strcasecmp(text + n - tlen, trail) == 0;
}
