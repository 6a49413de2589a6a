// The map-file cluster back end (type ZQ): the cluster product's map read and queried.
#include "qvr/lib/cluster/clu_mapfile.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/cluster/clu_hostmatch.h"
#include "qvr/lib/cluster/clu_lines.h"
#include "qvr/lib/cluster/clu_tool.h"

namespace {

constexpr size_t kPathBuf = 12288;
constexpr size_t kMinLineSize = 4096;

struct zq_elem {
    std::string fspath;
    std::string vhostname;
    std::string ipaddr;
};

struct zq_mnt {
    std::string fsname, dir, type, opts;
    qj_mntent ent{};
    size_t index = 0;
};

struct zq_state {
    int cluster_host = 0;
    std::string cluname, nodename, ifversion;
    bool use_local_list = false;
    std::vector<zq_elem> map;
    std::vector<std::string> local_vhost;
    std::vector<std::unique_ptr<zq_mnt>> mounts;  // reverse order of the table
    bool mounts_built = false;
    // Each non-empty path of the map -> its first element, for the owner
    // search; made once the map is read.
    std::unordered_map<std::string_view, size_t> first_of;
};

std::mutex Init_lock;
std::atomic<bool> Initialised{false};
zq_state State;  // written only while Init_lock is held before Initialised

std::mutex Small_lock;  // instance name and iterator
std::string Instname;
bool Iter_restart = true;
size_t Iter_pos = 0;
char Iter_name[256];

std::string map_program()
{
    return qj_syspath("/usr/sbin/zqmap");
}

std::string cache_path()
{
    const char *dir = find_qvrtmpdir();
    if (!dir || !*dir)
        return {};
    std::string p(dir);
    if (p.back() != '/')
        p += '/';
    return p + "zqmap.out";
}

size_t line_size()
{
    const char *v = qj_getenv("QVR_ZQMAP_LINE_SIZE");
    if (!v || !*v)
        return kMinLineSize;
    char *end = nullptr;
    errno = 0;
    const unsigned long n = strtoul(v, &end, 10);
    if (errno || *end || n < kMinLineSize)
        return kMinLineSize;
    return n;
}

std::string trunc(std::string s, size_t n)
{
    if (s.size() > n)
        s.resize(n);
    return s;
}

addrinfo tcp_canon_hints()
{
    addrinfo h{};
    h.ai_flags = AI_CANONNAME;
    h.ai_socktype = SOCK_STREAM;
    h.ai_protocol = IPPROTO_TCP;
    return h;
}

// Canonical name of host, or empty when it does not resolve.
std::string canonical(const std::string &host)
{
    const addrinfo hints = tcp_canon_hints();
    addrinfo *res = nullptr;
    if (host.empty() || qj_getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return {};
    std::string c = res->ai_canonname && *res->ai_canonname ? res->ai_canonname : host;
    qj_freeaddrinfo(res);
    return c;
}

void fully_expand_path(std::string &path)
{
    char out[kPathBuf];
    if (!path.empty() && fullpath2(path.c_str(), out, sizeof out, QJ_FULLPATH_FOLLOW)) {
        path = out;
    } else if (!path.empty() && path[0] != '/') {
        char cwd[kPathBuf];
        if (qj_getcwd(cwd, sizeof cwd))
            path = std::string(cwd) + "/" + path;
    }
    path = trunc(std::move(path), kPathBuf - 1);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
}

bool create_mntent_list(zq_state &s)
{
    if (s.mounts_built)
        return true;
    FILE *fp = qj_setmntent(qj_syspath("/etc/mtab").c_str(), "r");
    if (!fp)
        return false;
    std::deque<std::unique_ptr<zq_mnt>> list;
    while (qj_mntent *e = qj_getmntent(fp)) {
        if (!e->mnt_dir || !e->mnt_fsname || !e->mnt_type || strstr(e->mnt_type, "ignore") ||
            (e->mnt_opts && strstr(e->mnt_opts, "ignore")))
            continue;
        auto m = std::make_unique<zq_mnt>();
        m->fsname = e->mnt_fsname;
        m->dir = e->mnt_dir;
        m->type = e->mnt_type;
        m->opts = e->mnt_opts ? e->mnt_opts : "";
        m->ent.mnt_passno = e->mnt_passno;
        list.push_front(std::move(m));
    }
    qj_endmntent(fp);
    for (auto &m : list) {
        m->ent.mnt_fsname = m->fsname.data();
        m->ent.mnt_dir = m->dir.data();
        m->ent.mnt_type = m->type.data();
        m->ent.mnt_opts = m->opts.data();
        m->index = s.mounts.size();
        s.mounts.push_back(std::move(m));
    }
    s.mounts_built = true;
    return true;
}

bool validate_and_massage_fspath(zq_state &s, const std::string &path)
{
    if (!s.cluname.empty())
        return true;
    std::string p = path;
    fully_expand_path(p);
    qj_stat_t sb;
    if (qj_lstat(p.c_str(), &sb) != 0)
        return false;
    if (S_ISCHR(sb.st_mode))
        return true;
    if (!S_ISDIR(sb.st_mode) || !create_mntent_list(s))
        return false;
    for (const auto &m : s.mounts)
        if (m->dir == p)
            return true;
    return false;
}

bool add_fspath_vhost(zq_state &s, const std::string &host, const std::string &path)
{
    for (const zq_elem &e : s.map)
        if (!path.empty() && e.fspath == path && e.vhostname == host)
            return false;
    const addrinfo hints = tcp_canon_hints();
    addrinfo *res = nullptr;
    if (qj_getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    bool added = false;
    for (addrinfo *a = res; a; a = a->ai_next) {
        char text[64] = "";
        if (!a->ai_addr || !qj_inet_ntop(a->ai_addr, text, sizeof text))
            continue;
        s.map.push_back({path, host, trunc(text, 45)});
        added = true;
    }
    qj_freeaddrinfo(res);
    return added;
}

void add_owned_path(zq_state &s, const std::string &host, const std::string &path)
{
    if (!path.empty() && !validate_and_massage_fspath(s, path)) {
        DPRINTF(1, "%s is not a valid path\n", path.c_str());
        return;
    }
    const std::string canon = canonical(host);
    if (canon.empty()) {
        DPRINTF(1, "cannot resolve virtual host %s\n", host.c_str());
        return;
    }
    if (add_fspath_vhost(s, canon, path) && canon != host)
        add_fspath_vhost(s, host, path);
}

void add_local_vhost_names(zq_state &s, const std::string &host)
{
    const std::string canon = canonical(host);
    if (canon.empty())
        return;
    auto have = [&s](const std::string &n) {
        for (const std::string &x : s.local_vhost)
            if (x == n)
                return true;
        return false;
    };
    if (have(canon))
        return;
    s.local_vhost.push_back(canon);
    if (host != canon && !have(host))
        s.local_vhost.push_back(host);
}

void check_cluster_nodes(const std::string &value)
{
    size_t pos = 0;
    while ((pos = value.find_first_not_of(" \t", pos)) != std::string::npos) {
        const size_t end = value.find_first_of(" \t", pos);
        const std::string name = value.substr(pos, end == std::string::npos ? end : end - pos);
        pos = end;
        addrinfo hints{};
        addrinfo *res = nullptr;
        const int rc = qj_getaddrinfo(name.c_str(), nullptr, &hints, &res);
        if (rc == 0) {
            qj_freeaddrinfo(res);
            continue;
        }
        const int e = errno;
        msg_print(205501, 15000 + e, MSG_STDERR,
                  "Failed to get DNS information for cluster host '%s': %s\n", ARGDESC_STRING,
                  name.c_str(), ARGDESC_ERRSTR, gai_strerror(rc));
    }
}

// Applies a map text; false when a "clu_type" line names another type.
bool parse_map(zq_state &s, const std::string &text, size_t lsize)
{
    clu_text in{text};
    std::string line, name, host;
    std::vector<std::string> values;
    while (clu_read_map_line(in, line, lsize)) {
        if (line.empty() || line[0] == '#' || !clu_zq_split_line(line, &name, &values))
            continue;
        const std::string &v0 = values.front();
        if (name == "clu_type") {
            s.cluster_host = 1;
            if (v0 != "QVR_ZQ_TYPE")
                return false;
        } else if (name == "clu_name") {
            s.cluname = trunc(v0, 255);
        } else if (name == "nodename") {
            s.nodename = trunc(v0, 255);
        } else if (name == "interface version") {
            s.ifversion = trunc(v0, 63);
        } else if (name == "hostname") {
            host = trunc(v0, 255);
            sockaddr_storage ss{};
            if (qj_inet_getaf(host.c_str()) != 0 &&
                qj_inet_pton(host.c_str(), reinterpret_cast<sockaddr *>(&ss)) == 0) {
                char found[1025] = "";
                if (qj_getnameinfo(reinterpret_cast<sockaddr *>(&ss),
                                   qj_inet_getlen(reinterpret_cast<sockaddr *>(&ss)), found,
                                   sizeof found, nullptr, 0, NI_NAMEREQD) == 0 &&
                    found[0])
                    host = found;
            }
        } else if (name == "local") {
            s.use_local_list = true;
            if (v0 == "TRUE")
                add_local_vhost_names(s, host);
        } else if (name == "owned paths") {
            for (const std::string &raw : values) {
                char conv[kPathBuf];
                size_t len = 0;
                if (!raw.empty() && qj_mbs_to_mbts(conv, raw.c_str(), sizeof conv, &len) != 0)
                    break;
                add_owned_path(s, host, raw.empty() ? std::string() : std::string(conv));
                if (raw.empty())
                    break;
            }
        } else if (name == "clu_nodes") {
            check_cluster_nodes(v0);
        }
    }
    if (!s.use_local_list) {
        std::vector<std::string> hosts;
        for (const zq_elem &e : s.map)
            hosts.push_back(e.vhostname);
        for (const std::string &h : hosts)
            add_local_vhost_names(s, h);
    }
    return true;
}

// A cache file we may trust: a regular file of this user that only its owner
// may write, reached without a symbolic link. -1 when there is none.
int open_trusted_cache(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH))) {
        DPRINTF(1, "zqmap cache file %s is not trusted, ignored\n", path.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

bool read_fd(int fd, std::string *out)
{
    char buf[8192];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || out->size() > (8u << 20))
            return false;
        if (n == 0)
            return true;
        out->append(buf, static_cast<size_t>(n));
    }
}

bool get_zq_fspath_vhost_map(zq_state &s)
{
    const std::string prog = map_program();
    if (qj_access(prog.c_str(), X_OK) != 0) {
        DPRINTF(1, "No access to file %s: %s \n", prog.c_str(), strerror(errno));
        return false;
    }
    const size_t lsize = line_size();
    std::string text;
    const std::string cache = cache_path();
    const int fd = cache.empty() ? -1 : open_trusted_cache(cache);
    if (fd >= 0) {
        const bool locked = qj_lockfile(fd, 1) == 0;
        const bool ok = locked && read_fd(fd, &text);
        if (!locked)
            DPRINTF(1, "Error locking zqmap cache file: %s\n", strerror(errno));
        else
            qj_unlockfile(fd);
        close(fd);
        if (!ok)
            return false;
    } else if (!clu_run_tool({prog}, &text)) {
        DPRINTF(1, "Error popen'ing buffer %s: %s\n", prog.c_str(), "failed or timed out");
        return false;
    }
    return parse_map(s, text, lsize);
}

void ensure_init()
{
    if (!Initialised.load(std::memory_order_acquire))
        clu_init_zq();
}

void index_map(zq_state &s)
{
    s.first_of.clear();
    for (size_t i = 0; i < s.map.size(); ++i)
        if (!s.map[i].fspath.empty())
            s.first_of.emplace(s.map[i].fspath, i);  // keeps the first
}

// The element with the longest path that is the path itself or a prefix of it
// ending before a '/' (or is "/"); the first of the map among equal paths.
const zq_elem *search_by_max_fspath_zq(const std::string &path)
{
    if (path.empty() || State.first_of.empty())
        return nullptr;
    const std::string_view p(path);
    for (size_t k = p.size(); k >= 2; --k) {
        if (k != p.size() && p[k] != '/')
            continue;
        auto it = State.first_of.find(p.substr(0, k));
        if (it != State.first_of.end())
            return &State.map[it->second];
    }
    // Length 1: "/" owns every path; a one-character path may own itself.
    size_t best = State.map.size();
    auto root = State.first_of.find("/");
    if (root != State.first_of.end())
        best = root->second;
    if (p.size() == 1) {
        auto it = State.first_of.find(p);
        if (it != State.first_of.end() && it->second < best)
            best = it->second;
    }
    return best < State.map.size() ? &State.map[best] : nullptr;
}

std::string expanded(const char *path)
{
    std::string p = trunc(path, kPathBuf - 1);
    fully_expand_path(p);
    return p;
}

}  // namespace

bool clu_zq_split_line(const std::string &line, std::string *name, std::vector<std::string> *values)
{
    values->clear();
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    *name = line.substr(0, colon);
    size_t i = colon + 1;
    auto skip_blank = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    };
    skip_blank();
    std::string value;
    bool quoted = false;
    while (true) {
        if (i >= line.size()) {
            values->emplace_back();  // no semicolon: the last value is empty
            return true;
        }
        const char c = line[i++];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            values->push_back(std::move(value));
            value.clear();
            skip_blank();
        } else if (!quoted && c == ';') {
            values->push_back(std::move(value));
            return true;
        } else {
            value.push_back(c);
        }
    }
}

void clu_init_zq()
{
    std::lock_guard<std::mutex> g(Init_lock);
    if (Initialised.load(std::memory_order_relaxed))
        return;
    State.cluname.clear();
    State.map.clear();
    State.local_vhost.clear();
    State.mounts.clear();
    State.mounts_built = false;
    State.use_local_list = false;
    if (!get_zq_fspath_vhost_map(State))
        DPRINTF(1, "clu_init_zq: the cluster map could not be read\n");
    index_map(State);
    for (const zq_elem &e : State.map)
        DPRINTF(7, "zqmap: %s %s %s\n", e.fspath.c_str(), e.vhostname.c_str(), e.ipaddr.c_str());
    for (const std::string &h : State.local_vhost)
        DPRINTF(7, "zqmap local: %s\n", h.c_str());
    Initialised.store(true, std::memory_order_release);
}

int clu_is_cluster_host_zq()
{
    ensure_init();
    return State.cluster_host;
}

const char *clu_dflt_name_zq()
{
    ensure_init();
    return State.cluname.empty() ? nullptr : State.cluname.c_str();
}

int clu_has_cfs_zq()
{
    ensure_init();
    return State.cluname.empty() ? 0 : 1;
}

char *get_vhost_by_path_zq(const char *path, char *buffer, size_t size)
{
    if (!path || !*path || !buffer || !size)
        return nullptr;
    ensure_init();
    if (!State.cluname.empty()) {
        qj_strlcpy(buffer, State.cluname.c_str(), size);
        return buffer;
    }
    const zq_elem *e = search_by_max_fspath_zq(expanded(path));
    if (!e) {
        buffer[0] = '\0';
        return nullptr;
    }
    qj_strlcpy(buffer, e->vhostname.c_str(), size);
    return buffer;
}

int clu_pathl_getvhosts_zq(const char *path, char **names, size_t size)
{
    if (!path || !*path || !names || !size)
        return 0;
    ensure_init();
    const zq_elem *best = search_by_max_fspath_zq(expanded(path));
    if (!best)
        return 0;
    int count = 0;
    for (const zq_elem &e : State.map) {
        if (count >= CLU_MAX_VHOSTS)
            break;
        if (e.fspath != best->fspath || !clu_is_localvirthost_zq(e.vhostname.c_str()))
            continue;
        bool seen = false;
        for (int i = 0; i < count && !seen; ++i)
            seen = clu_hosts_matchbyname(names[i], e.vhostname.c_str(), clu_hostname_cmp);
        if (seen)
            continue;
        char *copy = static_cast<char *>(malloc(size));
        if (!copy)
            break;
        qj_strlcpy(copy, e.vhostname.c_str(), size);
        names[count++] = copy;
    }
    return count;
}

int match_host_by_path_zq(const char *path, const char *host, size_t size)
{
    ensure_init();
    std::string node(size ? size : 256, '\0');
    qj_getlocalhost_zq(node.data(), node.size());
    node.resize(strlen(node.c_str()));
    if (path && *path) {
        if (const zq_elem *best = search_by_max_fspath_zq(expanded(path))) {
            for (const zq_elem &e : State.map)
                if (e.fspath == best->fspath &&
                    clu_hosts_matchbyname(e.vhostname.c_str(), host, clu_hostname_cmp))
                    return 1;
            return 0;
        }
    }
    return samehost(host, node.c_str()) ? 1 : 0;
}

int clu_is_localvirthost_zq(const char *host)
{
    if (!host || !*host)
        return 0;
    ensure_init();
    {
        std::lock_guard<std::mutex> g(Small_lock);
        if (!Instname.empty() && clu_hosts_matchbyname(Instname.c_str(), host, clu_hostname_cmp))
            return 1;
    }
    bool found = false;
    if (State.use_local_list) {
        for (const std::string &h : State.local_vhost)
            if ((found = clu_hosts_matchbyname(host, h.c_str(), clu_hostname_cmp)))
                break;
    } else {
        for (const zq_elem &e : State.map)
            if ((found = clu_hosts_matchbyname(host, e.vhostname.c_str(), clu_hostname_cmp)))
                break;
    }
    if (!found)
        return 0;
    if (Qj_ifaddrs_cache_nics == 0) {
        char text[64];
        const char *addr = qj_inet_htop(host, text, sizeof text) ? text : host;
        sockaddr_storage ss{};
        if (qj_inet_getaf(addr) != 0 &&
            qj_inet_pton(addr, reinterpret_cast<sockaddr *>(&ss)) == 0) {
            auto *sa = reinterpret_cast<sockaddr *>(&ss);
            return qj_is_myaddress(sa) || qj_inet_isloopback(sa) ? 1 : 0;
        }
    }
    return 1;
}

qj_mntent *clu_get_vhost_mntent_zq(void **position)
{
    if (!position)
        return nullptr;
    ensure_init();
    size_t i = 0;
    if (*position) {
        i = static_cast<zq_mnt *>(*position)->index + 1;
    } else if (State.mounts.empty()) {
        DPRINTF(7, "Problems getting the list of mounted filesystems - returning NULL\n");
        return nullptr;
    }
    for (; i < State.mounts.size(); ++i) {
        zq_mnt *m = State.mounts[i].get();
        if (search_by_max_fspath_zq(m->dir)) {
            *position = m;
            return &m->ent;
        }
    }
    *position = nullptr;
    return nullptr;
}

const char *clu_get_local_vhost_list_zq(int first)
{
    std::lock_guard<std::mutex> g(Small_lock);
    Iter_name[0] = '\0';
    if (first || Iter_restart) {
        Iter_pos = 0;
        Iter_restart = false;
    }
    if (!Initialised.load(std::memory_order_acquire) || Iter_pos >= State.local_vhost.size())
        return nullptr;
    qj_strlcpy(Iter_name, State.local_vhost[Iter_pos++].c_str(), sizeof Iter_name);
    return Iter_name;
}

void clu_pathl_getmounts_zq(const char *host, char ***paths)
{
    if (!paths)
        return;
    *paths = nullptr;
    ensure_init();
    if (State.cluname.empty() || !host || !*host ||
        !clu_hosts_matchbyname(host, State.cluname.c_str(), nullptr) || canonical(host).empty())
        return;
    const size_t n = State.map.size();
    auto **out = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    if (!out)
        return;
    for (size_t i = 0; i < n; ++i) {
        out[i] = strdup(State.map[n - 1 - i].fspath.c_str());
        if (!out[i]) {
            for (size_t j = 0; j < i; ++j)
                free(out[j]);
            free(out);
            return;
        }
    }
    *paths = out;
}

char *qj_getlocalhost_zq(char *buffer, size_t size)
{
    if (!buffer || !size)
        return buffer;
    ensure_init();
    if (!State.nodename.empty())
        qj_strlcpy(buffer, State.nodename.c_str(), size);
    else
        qj_getlocalhost(buffer, size);
    return buffer;
}

void clu_set_qxinstname_zq(const char *name)
{
    std::lock_guard<std::mutex> g(Small_lock);
    Instname = name ? trunc(name, 255) : std::string();
}

int clu_build_cache_zq()
{
    const std::string prog = map_program();
    if (qj_access(prog.c_str(), X_OK) != 0) {
        DPRINTF(1, "No access to file %s: %s \n", prog.c_str(), strerror(errno));
        return 0;
    }
    const size_t lsize = line_size();
    std::string output;
    if (!clu_run_tool({prog}, &output)) {
        DPRINTF(1, "Error popen'ing buffer %s: %s\n", prog.c_str(), "failed or timed out");
        return 0;
    }
    const std::string cache = cache_path();
    if (cache.empty())
        return 0;
    std::string tmpl = cache + ".XXXXXX";
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        DPRINTF(1, "Error opening cache file %s for write: %s\n", cache.c_str(), strerror(errno));
        return 0;
    }
    std::string text;
    clu_text in{output};
    std::string line;
    while (clu_read_map_line(in, line, lsize))
        if (!line.empty() && line[0] != '#')
            text += line + "\n";
    const bool ok = fchmod(fd, 0644) == 0 && qj_write_all(fd, text.data(), text.size()) &&
                    fsync(fd) == 0;
    close(fd);
    if (!ok || rename(tmpl.c_str(), cache.c_str()) != 0) {
        DPRINTF(1, "Error opening cache file %s for write: %s\n", cache.c_str(), strerror(errno));
        unlink(tmpl.c_str());
        return 0;
    }
    return 1;
}

int clu_unlink_cache_file_zq()
{
    const std::string cache = cache_path();
    if (cache.empty())
        return 0;
    return unlink(cache.c_str()) == 0 || errno == ENOENT ? 0 : 1;
}

void get_zq_map_cache_fname(char *buffer, size_t size)
{
    if (buffer && size)
        qj_strlcpy(buffer, cache_path().c_str(), size);
}

const char *clu_get_clustersvr_qvrdir()
{
    return nullptr;
}

void clu_zq_reset()
{
    std::lock_guard<std::mutex> g(Init_lock);
    State = zq_state{};
    Initialised.store(false);
    std::lock_guard<std::mutex> g2(Small_lock);
    Instname.clear();
    Iter_restart = true;
    Iter_pos = 0;
}
