// The package-based cluster back end (MC/ServiceGuard, type NATIVE).
#include "qvr/lib/cluster/clu_mcsg.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjinstall.h"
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
#include "qvr/lib/cluster/clu_lines.h"
#include "qvr/lib/cluster/clu_tool.h"

namespace {

// Counts the terminating NUL, so the code below cuts paths to at most 4095 characters.
constexpr size_t kPathBuf = 4096;
constexpr size_t kLineBuf = 1024;

// One path and the package that owns it. Within a table fspath is unique, fully expanded and
// without a trailing slash, because lookups compare it as plain text.
struct cmap_entry {
    std::string fspath;
    bool rw = false;
    std::string pkgname;
    std::string ipaddr;
    std::string vhostname;
    bool active = false;
};

// vhostname is filled from the first configuration line whose package name matches; later lines of
// the same package leave it alone.
struct pkg_entry {
    std::string pkgname;
    std::string vhostname;  // empty: none yet
};

// local_vhost is derived from cmap by build_local_vhost_tab, which only clu_init_hp calls, so a
// private table built for one lookup has it empty.
struct hp_tables {
    std::vector<cmap_entry> cmap;
    std::vector<pkg_entry> pkglist;
    std::vector<std::string> local_vhost;
    void clear()
    {
        cmap.clear();
        pkglist.clear();
        local_vhost.clear();
    }
};

// Read once: this node's name and the configuration file's delimiter.
std::mutex Once_lock;
bool Once_done = false;
std::string This_phostname;
// Stays ':' unless the configuration file sets a non-empty value. parse_qvr_cluster_file splits
// with it, so once_init must have run before the tables are built.
char Delim = ':';

// Neither Once_lock nor Iter_lock covers these tables, and lookups hold references into them, so a
// rebuild must not run beside a lookup.
hp_tables Tables;  // written by clu_init_hp only

std::mutex Iter_lock;  // the iteration state below
bool Iter_first = true;
size_t Iter_pos = 0;
// clu_get_local_vhost_list_hp hands out a pointer to this buffer, so the next call overwrites the
// name a caller still holds.
char Iter_name[256];

std::string path_of(const char *absolute)
{
    return qj_syspath(absolute);
}
std::string cmviewcl_path()
{
    return path_of("/opt/cmcluster/bin/cmviewcl");
}
std::string clucheck_path()
{
    return path_of("/opt/cmcluster/conf/Corvane.clucheck");
}
std::string config_path()
{
    return path_of("/opt/cmcluster/conf/.qvr_cluster");
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Runs with Once_lock held by once_init, so it must not call once_init itself. The first line that
// carries the keyword decides, even when its value is empty, and then ':' stays.
void get_user_delimiter_char()
{
    std::string text;
    if (!clu_read_file(config_path().c_str(), &text))
        return;
    clu_text in{text};
    std::string line;
    char value[kLineBuf];
    while (clu_get_line(in, line, kLineBuf)) {
        if (get_keyword_value("QVR_CLUSTER_DELIMITER=", line.c_str(), value, sizeof value, nullptr,
                              nullptr, nullptr)) {
            if (value[0])
                Delim = value[0];
            return;
        }
    }
}

void once_init()
{
    std::lock_guard<std::mutex> g(Once_lock);
    if (Once_done)
        return;
    char name[256] = "";
    // The name is later passed to cmviewcl as the node to show, so a failed or empty host name
    // falls back to "localhost" instead of an empty argument.
    This_phostname = qj_gethostname(name, sizeof name) == 0 && name[0] ? name : "localhost";
    Delim = ':';
    get_user_delimiter_char();
    Once_done = true;
}

// The first two blank-separated tokens of a line.
bool two_tokens(const std::string &line, std::string &a, std::string &b)
{
    // The newline counts as a separator, so "pkg1 \n" has only one token and is refused, while "
    // pkg1 up running\n" gives "pkg1" and "up".
    static const char kSep[] = " \t\n";
    const size_t a0 = line.find_first_not_of(kSep);
    if (a0 == std::string::npos)
        return false;
    const size_t a1 = line.find_first_of(kSep, a0);
    if (a1 == std::string::npos)
        return false;
    const size_t b0 = line.find_first_not_of(kSep, a1);
    if (b0 == std::string::npos)
        return false;
    const size_t b1 = line.find_first_of(kSep, b0);
    a = line.substr(a0, a1 - a0);
    b = line.substr(b0, b1 == std::string::npos ? std::string::npos : b1 - b0);
    return true;
}

bool readable(const std::string &p)
{
    return qj_access(p.c_str(), R_OK) == 0;
}
bool executable(const std::string &p)
{
    return qj_access(p.c_str(), X_OK) == 0;
}

// Finds a package by exact name and adds it only when append is set. The pointer goes into the
// vector, so it holds only until the next package is appended.
pkg_entry *search_add_to_pkglist(hp_tables &t, const std::string &name, bool append)
{
    if (name.empty())
        return nullptr;
    for (pkg_entry &p : t.pkglist)
        if (p.pkgname == name)
            return &p;
    if (!append)
        return nullptr;
    t.pkglist.push_back({name, {}});
    return &t.pkglist.back();
}

int get_pkglist(hp_tables &t)
{
    // Fills the list with the first column of the "cmviewcl -l package" output. Headings and lines
    // with fewer than two tokens are skipped, and a repeated name is stored once. An empty list
    // still counts as success; only a missing or failing program gives 0.
    t.pkglist.clear();
    const std::string cmd = cmviewcl_path();
    if (!executable(cmd)) {
        DPRINTF(1, "get_pkglist: %s is not executable\n", cmd.c_str());
        return 0;
    }
    std::string output;
    if (!clu_run_tool({cmd, "-l", "package"}, &output))
        return 0;
    clu_text in{output};
    std::string line, a, b;
    while (clu_get_line(in, line, kLineBuf)) {
        if (!two_tokens(line, a, b) || (a == "PACKAGE" && b == "STATUS"))
            continue;
        search_add_to_pkglist(t, a, true);
    }
    return 1;
}

// Brings a path to the one form in which all comparisons are made. When fullpath2 fails, a
// relative path is only prefixed with the current directory, and an absolute one stays as written.
void fully_expand_path(std::string &path)
{
    if (path.empty())
        return;
    char out[kPathBuf];
    if (fullpath2(path.c_str(), out, sizeof out, QJ_FULLPATH_FOLLOW)) {
        path = out;
    } else if (path[0] != '/') {
        char cwd[kPathBuf];
        if (qj_getcwd(cwd, sizeof cwd))
            path = std::string(cwd) + "/" + path;
    }
    if (path.size() > kPathBuf - 1)
        path.resize(kPathBuf - 1);
    // "/data/" and "/data" must compare equal, so trailing slashes go; the size test keeps "/"
    // itself from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
}

bool ignored_entry(const qj_mntent *e)
{
    return (e->mnt_type && strstr(e->mnt_type, "ignore")) ||
           (e->mnt_opts && strstr(e->mnt_opts, "ignore"));
}

bool is_mounted_filesystem_hp(const std::string &path)
{
    // With this variable set, any path that passed the lstat in validate_and_massage_fspath is
    // accepted, mounted or not.
    if (qj_getenv("QVR_MCSG_DISABLE_MNTPT_CHECK"))
        return true;
    FILE *fp = qj_setmntent(path_of("/etc/mtab").c_str(), "r");
    if (!fp)
        return false;
    bool found = false;
    while (qj_mntent *e = qj_getmntent(fp)) {
        if (ignored_entry(e) || !e->mnt_dir)
            continue;
        std::string dir = e->mnt_dir;
        // The mount table's directory gets the same expansion as the configured path, otherwise a
        // symbolic link or trailing slash would defeat the text comparison.
        fully_expand_path(dir);
        if (dir == path) {
            found = true;
            break;
        }
    }
    qj_endmntent(fp);
    return found;
}

bool validate_and_massage_fspath(std::string &path)
{
    // Rewrites the caller's path in place, even when the answer is false. The path must exist, and
    // must be either a character device, which is never looked up in the mount table, or a mount
    // point.
    fully_expand_path(path);
    qj_stat_t sb;
    if (qj_lstat(path.c_str(), &sb) != 0)
        return false;
    if (S_ISCHR(sb.st_mode))
        return true;
    return is_mounted_filesystem_hp(path);
}

void add_update_by_fspath_cmap_hp(hp_tables &t, cmap_entry e)
{
    if (e.fspath.empty() || e.vhostname.empty())
        return;
    if (!validate_and_massage_fspath(e.fspath)) {
        DPRINTF(5, "fspath invalid: %s\n", e.fspath.c_str());
        return;
    }
    // Runs after the expansion, so two spellings of one directory count as the same path. The
    // first entry stays unless it is not writable and the new one is; parse_qvr_cluster_file marks
    // all its entries writable, so there the first line naming a path wins.
    for (cmap_entry &have : t.cmap) {
        if (have.fspath != e.fspath)
            continue;
        if (!have.rw && e.rw)
            have = std::move(e);
        return;
    }
    t.cmap.push_back(std::move(e));
}

// Never returns empty for a non-empty address: when resolving fails or gives no canonical name,
// the address text itself serves as the virtual host name, cut to 255 characters.
std::string get_vhostname_from_ipaddr(const std::string &addr)
{
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *res = nullptr;
    std::string name = addr;
    if (qj_getaddrinfo(addr.c_str(), nullptr, &hints, &res) == 0 && res) {
        if (res->ai_canonname && *res->ai_canonname)
            name = lower(res->ai_canonname);
        qj_freeaddrinfo(res);
    }
    if (name.size() > 255)
        name.resize(255);
    return name;
}

void parse_qvr_cluster_file(hp_tables &t, const std::string &text)
{
    clu_text in{text};
    std::string line;
    while (clu_get_line(in, line, kLineBuf)) {
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // The delimiter setting shares the file with the package lines and was already read by
        // once_init.
        if (line.find("QVR_CLUSTER_DELIMITER=") != std::string::npos)
            continue;
        clu_hp_line parsed;
        if (!clu_hp_split_line(line, Delim, &parsed)) {
            DPRINTF(7, "skipping cluster line \"%s\"\n", line.c_str());
            continue;
        }
        // Looks up without appending, so a line for a package that cmviewcl did not list is
        // dropped. It also keeps pkg valid for the rest of the loop body, since the vector does
        // not grow.
        pkg_entry *pkg = search_add_to_pkglist(t, parsed.pkgname, false);
        if (!pkg) {
            DPRINTF(2, "Cluster pkgname \"%s\" not in valid list, skipping\n",
                    parsed.pkgname.c_str());
            continue;
        }
        const std::string vhost = get_vhostname_from_ipaddr(parsed.ipaddr);
        if (pkg->vhostname.empty())
            pkg->vhostname = lower(vhost);
        for (const std::string &p : parsed.paths)
            add_update_by_fspath_cmap_hp(t, {p, true, parsed.pkgname, parsed.ipaddr, vhost, true});
    }
}

int get_cmap_hp(hp_tables &t)
{
    // Builds in a fixed order: the package list comes first, because parsing drops lines whose
    // package is not in it. Returns 0 as well when the file was read but no path survived the
    // checks.
    t.clear();
    // Reports success with empty tables, so lookups go on and simply find no owner.
    if (qj_getenv("QJMO_BYPASS_CMGETCONF"))
        return 1;
    const std::string check = clucheck_path();
    qj_stat_t sb;
    if (qj_stat(check.c_str(), &sb) != 0) {
        const char *origin = find_origin("");
        if (origin && *origin &&
            qj_stat((std::string(origin) + "Corvane.clustersvr").c_str(), &sb) == 0)
            msg_print(84692, 52000, MSG_STDERR,
                      "Did not find Corvane cluster configuration file %s, Corvane is not fully "
                      "configured for cluster system.\n",
                      ARGDESC_FILE, check.c_str());
        return 0;
    }
    if (!get_pkglist(t))
        return 0;
    std::string text;
    if (!clu_read_file(config_path().c_str(), &text))
        return 0;
    parse_qvr_cluster_file(t, text);
    return t.cmap.empty() ? 0 : 1;
}

void build_local_vhost_tab(hp_tables &t)
{
    for (const cmap_entry &e : t.cmap)
        if (std::find(t.local_vhost.begin(), t.local_vhost.end(), e.vhostname) ==
            t.local_vhost.end())
            t.local_vhost.push_back(e.vhostname);
}

// The longest matching path wins. A match must end at a path component: "/data" covers "/data" and
// "/data/x" but not "/database". With "/data" and "/data/x" both in the table, "/data/x/f" belongs
// to the latter. "/" needs its own case, since the character after it is not a slash.
const cmap_entry *search_by_max_fspath(const hp_tables &t, const std::string &path)
{
    const cmap_entry *best = nullptr;
    for (const cmap_entry &e : t.cmap) {
        const std::string &f = e.fspath;
        const bool prefix = f == "/" || (path.compare(0, f.size(), f) == 0 &&
                                         (path.size() == f.size() || path[f.size()] == '/'));
        if (prefix && (!best || f.size() > best->fspath.size()))
            best = &e;
    }
    return best;
}

// An empty result means the name did not resolve; unlike get_vhostname_from_ipaddr, it does not
// fall back to the input then.
std::string canonical(const char *name)
{
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo *res = nullptr;
    std::string out;
    if (qj_getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
        out = res->ai_canonname ? res->ai_canonname : name;
        qj_freeaddrinfo(res);
    }
    return out;
}

bool search_by_vhostname_pkglist(const hp_tables &t, const std::string &name)
{
    const std::string canon = canonical(name.c_str());
    if (canon.empty())
        return false;
    // The stored name is compared as it is first, and only on a mismatch resolved too, which saves
    // a resolver call per package when the names already agree ignoring case.
    for (const pkg_entry &p : t.pkglist) {
        if (p.vhostname.empty())
            continue;
        if (strcasecmp(p.vhostname.c_str(), canon.c_str()) == 0)
            return true;
        const std::string other = canonical(p.vhostname.c_str());
        if (!other.empty() && strcasecmp(other.c_str(), canon.c_str()) == 0)
            return true;
    }
    return false;
}

// The shared tables, or a private build when they are empty.
const hp_tables &tables_for_lookup(hp_tables &scratch, bool &usable)
{
    usable = true;
    if (!Tables.cmap.empty())
        return Tables;
    usable = get_cmap_hp(scratch) != 0;
    return scratch;
}

}  // namespace

// The last character of key selects the syntax: '=' takes the value right after it, a blank or tab
// skips further blanks, and '[' expects a number, "]" and one more character. Key "DIR[" on
// "DIR[3]=/a" gives index 3 and value "/a". Any other ending gives 0 once the key is found.
int get_keyword_value(const char *key, const char *line, char *value, size_t vsize,
                      const char **keypos, const char **valend, int *index)
{
    if (index)
        *index = -999;
    if (!key || !line || !*key)
        return 0;
    const size_t klen = strlen(key);
    const char last = key[klen - 1];
    for (const char *p = strstr(line, key); p; p = strstr(p + 1, key)) {
        // The key must start the line or follow a blank, tab or ';', so a longer word that merely
        // ends in the key is passed over and the search goes on.
        if (p != line && p[-1] != ' ' && p[-1] != '\t' && p[-1] != ';')
            continue;
        const char *v = p + klen;
        if (last == '[') {
            char *end = nullptr;
            const long n = strtol(v, &end, 10);
            if (end == v || *end != ']' || end[1] == '\0')
                continue;
            if (index)
                *index = static_cast<int>(n);
            v = end + 2;
        } else if (last == ' ' || last == '\t') {
            while (*v == ' ' || *v == '\t')
                ++v;
        } else if (last != '=') {
            return 0;
        }
        const bool quoted = *v == '"' || *v == '\'';
        if (quoted)
            ++v;
        // An unquoted value stops at ';', a blank or a tab, while a quoted one may contain them.
        // So a delimiter of ';' must be written in quotes, since bare it reads as empty. Either
        // kind of quote ends the value, whichever opened it.
        const char *e = v;
        while (*e && *e != '\n' && *e != '"' && *e != '\'' &&
               (quoted || (*e != ';' && *e != ' ' && *e != '\t')))
            ++e;
        // A value longer than the buffer is cut and still counts as found; *valend marks its end
        // in the line, not in the copy.
        if (value && vsize) {
            const size_t n = std::min(static_cast<size_t>(e - v), vsize - 1);
            memcpy(value, v, n);
            value[n] = '\0';
        }
        if (keypos)
            *keypos = p;
        if (valend)
            *valend = e;
        return 1;
    }
    return 0;
}

bool clu_hp_split_line(const std::string &line, char delim, clu_hp_line *out)
{
    *out = {};
    const size_t d1 = line.find(delim);
    if (d1 == std::string::npos || d1 == 0)
        return false;
    out->pkgname = line.substr(0, d1);
    size_t rest;
    // Brackets let an address contain the delimiter, as IPv6 does with ':'. In "pkg1:[::1]:/a" the
    // rest starts at the ':' after ']', so the paths are an empty one and then "/a".
    if (d1 + 1 < line.size() && line[d1 + 1] == '[') {
        const size_t close = line.find(']', d1 + 2);
        if (close == std::string::npos)
            return false;
        out->ipaddr = line.substr(d1 + 2, close - d1 - 2);
        rest = close + 1;
    } else {
        const size_t d2 = line.find(delim, d1 + 1);
        if (d2 == std::string::npos)
            return false;
        out->ipaddr = line.substr(d1 + 1, d2 - d1 - 1);
        rest = d2 + 1;
    }
    if (out->ipaddr.empty())
        return false;
    // An empty field (two delimiters in a row, one right after ']') is
    // refused later, when the path is checked.
    for (size_t start = rest; start <= line.size();) {
        const size_t d = line.find(delim, start);
        out->paths.push_back(line.substr(start, d == std::string::npos ? d : d - start));
        if (d == std::string::npos)
            break;
        start = d + 1;
    }
    return true;
}

void clu_init_hp()
{
    // Must come first, because the parse needs the delimiter. The result of get_cmap_hp is not
    // checked: a failed build leaves cmap empty, and that is what sends later lookups to a private
    // build.
    once_init();
    Tables.clear();
    get_cmap_hp(Tables);
    build_local_vhost_tab(Tables);
    for (const cmap_entry &e : Tables.cmap)
        DPRINTF(7, "cmap_hp: %s %s %s %s\n", e.fspath.c_str(), e.pkgname.c_str(), e.ipaddr.c_str(),
                e.vhostname.c_str());
    std::lock_guard<std::mutex> g(Iter_lock);
    Iter_first = true;
}

// Asks cmviewcl about this node only and wants the second column to be exactly "up"; a node in
// another state, or a program that fails, counts as no cluster host.
int clu_is_cluster_host_hp()
{
    once_init();
    const std::string cmd = cmviewcl_path();
    if (!readable(clucheck_path()) || !executable(cmd))
        return 0;
    std::string output;
    if (!clu_run_tool({cmd, "-l", "node", "-n", This_phostname}, &output))
        return 0;
    clu_text in{output};
    std::string line, a, b;
    while (clu_get_line(in, line, kLineBuf)) {
        if (!two_tokens(line, a, b) || (a == "NODE" && b == "STATUS"))
            continue;
        if (b == "up")
            return 1;
    }
    return 0;
}

int get_vhost_by_path_hp(const char *path, char *buffer, size_t size)
{
    once_init();
    if (!path || !*path)
        return 0;
    std::string p(path);
    if (p.size() > kPathBuf - 1)
        p.resize(kPathBuf - 1);
    // The path is expanded like the table's entries and must exist. On every return of 0 the
    // buffer is left untouched.
    fully_expand_path(p);
    qj_stat_t sb;
    if (qj_lstat(p.c_str(), &sb) != 0)
        return 0;
    hp_tables scratch;
    bool usable = false;
    const hp_tables &t = tables_for_lookup(scratch, usable);
    if (!usable)
        return 0;
    const cmap_entry *e = search_by_max_fspath(t, p);
    if (!e)
        return 0;
    if (buffer && size)
        qj_strlcpy(buffer, e->vhostname.c_str(), size);
    return 1;
}

int clu_is_localvirthost_hp(const char *name)
{
    once_init();
    if (!name || !*name)
        return 0;
    // Table names are at most 255 characters, so the name is cut to the same length before the
    // comparison.
    std::string copy = lower(name);
    if (copy.size() > 255)
        copy.resize(255);
    hp_tables scratch;
    bool usable = false;
    const hp_tables &t = tables_for_lookup(scratch, usable);
    if (!usable || !search_by_vhostname_pkglist(t, copy))
        return 0;
    // Here a package match is not enough: the name's address must also belong to this machine. If
    // no address can be parsed from it, the package match alone decides.
    if (Qj_ifaddrs_cache_nics == 0) {
        char text[46];
        const char *addr = qj_inet_htop(name, text, sizeof text) ? text : name;
        sockaddr_storage ss{};
        if (qj_inet_pton(addr, reinterpret_cast<sockaddr *>(&ss)) == 0)
            return qj_is_myaddress(reinterpret_cast<sockaddr *>(&ss)) ? 1 : 0;
    }
    return 1;
}

// *handle carries the open mount table between calls and must be null at the start. The file is
// closed only when the end is reached, so a caller should go on until null. Only the shared tables
// are consulted, so nothing is found before clu_init_hp has filled them.
qj_mntent *clu_get_vhost_mntent_hp(void **handle)
{
    if (!handle)
        return nullptr;
    FILE *fp = static_cast<FILE *>(*handle);
    if (!fp) {
        fp = qj_setmntent(path_of("/etc/mtab").c_str(), "r");
        if (!fp)
            return nullptr;
        *handle = fp;
    }
    while (qj_mntent *e = qj_getmntent(fp)) {
        if (ignored_entry(e) || !e->mnt_dir)
            continue;
        std::string dir = e->mnt_dir;
        if (dir.size() > kPathBuf - 1)
            dir.resize(kPathBuf - 1);
        fully_expand_path(dir);
        for (const cmap_entry &c : Tables.cmap)
            if (c.fspath == dir)
                return e;
    }
    qj_endmntent(fp);
    *handle = nullptr;
    return nullptr;
}

const char *clu_get_local_vhost_list_hp(int first)
{
    std::lock_guard<std::mutex> g(Iter_lock);
    Iter_name[0] = '\0';
    // The first call returns entry 0, or an empty string rather than null when there are no hosts.
    if (first || Iter_first) {
        Iter_first = false;
        Iter_pos = 0;
        if (!Tables.local_vhost.empty())
            qj_strlcpy(Iter_name, Tables.local_vhost[0].c_str(), sizeof Iter_name);
        return Iter_name;
    }
    // With two hosts, the calls after the first move the position to 1, which returns the second
    // host, and to 2, which ends. Setting it back to the size keeps further calls at the end
    // without the counter growing.
    if (++Iter_pos >= Tables.local_vhost.size()) {
        Iter_pos = Tables.local_vhost.size();
        return nullptr;
    }
    qj_strlcpy(Iter_name, Tables.local_vhost[Iter_pos].c_str(), sizeof Iter_name);
    return Iter_name;
}

void clu_hp_reset()
{
    {
        // The inner block releases Once_lock before Iter_lock is taken, so the two are not held
        // together.
        std::lock_guard<std::mutex> g(Once_lock);
        Once_done = false;
        This_phostname.clear();
        Delim = ':';
    }
    Tables.clear();
    std::lock_guard<std::mutex> g(Iter_lock);
    Iter_first = true;
    Iter_pos = 0;
}
