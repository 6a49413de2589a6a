// The marks of WAL copies not yet known committed, and the sweep that
// removes the copies of runs that died.
#include "ensemblo/ensb_walmark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ensemblo/ensb_backup.h"
#include "ensemblo/ensb_parms.h"
#include "liblocal/fs/qjshared.h"
#include "messages/msglog.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

constexpr size_t kMaxMark = 8192;

bool plain_line(const std::string &s)
{
    return !s.empty() && s.find('\n') == std::string::npos && s.find('\0') == std::string::npos;
}

bool sound_path(const std::string &p)
{
    if (!plain_line(p) || p[0] != '/' || p.back() == '/')
        return false;
    for (size_t at = 1; at <= p.size();) {
        const size_t end = std::min(p.find('/', at), p.size());
        const std::string part = p.substr(at, end - at);
        if (part.empty() || part == "." || part == "..")
            return false;
        at = end + 1;
    }
    return true;
}

// The running user's mark directory's name below the shared temporary
// directory; empty when there is none.
std::string mark_name()
{
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (tmp.empty())
        return "";
    return (tmp / ("ensb_walmarks." + std::to_string(geteuid()))).shown();
}

// The running user's mark directory, made if absent; empty when it is not
// the user's own (a link, another user's directory, or one others could
// write into is not trusted).
std::string mark_dir()
{
    const std::string dir = mark_name();
    if (dir.empty() ||
        qj_shared_dir(dir.c_str(), 0700, QJ_SHARED_OWN | QJ_SHARED_PRIVATE, nullptr) != 0)
        return "";
    return dir;
}

std::string hex_of(const qjui_t &id)
{
    static const char digits[] = "0123456789abcdef";
    const auto *b = reinterpret_cast<const unsigned char *>(&id);
    std::string out;
    for (size_t i = 0; i < sizeof id; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

bool id_of(const std::string &hex, qjui_t *id)
{
    if (hex.size() != 2 * sizeof *id)
        return false;
    auto *b = reinterpret_cast<unsigned char *>(id);
    for (size_t i = 0; i < hex.size(); ++i) {
        const char c = hex[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            return false;
        b[i / 2] = static_cast<unsigned char>(i % 2 ? (b[i / 2] | v) : v << 4);
    }
    return true;
}

// Whether the media database holds the save set as good.
bool known_committed(const qjui_t &ssid)
{
    ss_t *ss = fetchss_id(&ssid, 1);
    if (!ss)
        return false;
    const bool good = ensbbackup_saveset_succeeded(ss);
    ss_rec_free(ss);
    return good;
}

// One mark nobody else holds (locked by the sweep): what its save set's state says.
void settle(tqv_logger_t logger, int32_t connection, const std::string &mark, const qjui_t &ssid,
            const ensb_walmark_fields &f)
{
    if (known_committed(ssid)) {
        unlink(mark.c_str());
        return;
    }
    if (!ensb_walmark_known_uncommitted(ssid))
        return;
    qj_stat_t gone{};
    if (errinfo *err = qx_zvcl_stat_unlink(connection, f.path.c_str(), &gone, 1)) {
        ensb_log_drop(logger, err);
        return;
    }
    tqv_logger_msg_level(logger, 3, "Removed the uncommitted copy '%s' a stopped archive left.",
                         f.path.c_str());
    unlink(mark.c_str());
}

}  // namespace

std::string ensb_walmark_text(const ensb_walmark_fields &f)
{
    if (!plain_line(f.client) || !plain_line(f.host) || !sound_path(f.path))
        return "";
    return f.client + "\n" + f.host + "\n" + f.path + "\n";
}

bool ensb_walmark_parse(const std::string &text, ensb_walmark_fields *out)
{
    if (!out || text.size() > kMaxMark || text.empty() || text.back() != '\n')
        return false;
    std::string *fields[] = {&out->client, &out->host, &out->path};
    size_t at = 0;
    for (std::string *field : fields) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        *field = text.substr(at, end - at);
        at = end + 1;
    }
    return at == text.size() && ensb_walmark_text(*out) == text;
}

bool ensb_walmark_known_uncommitted(const qjui_t &ssid)
{
    ss_t *ss = fetchss_id(&ssid, 1);
    if (!ss) {
        errinfo *last = mmdb_get_error();
        return !(last && last->code);
    }
    const bool ended_bad = (ss->ss_flags & SSF_FINISHED) && !ensbbackup_saveset_succeeded(ss);
    ss_rec_free(ss);
    return ended_bad;
}

int ensb_walmark_take(tqv_logger_t logger, const qjui_t &ssid, const ensb_walmark_fields &fields)
{
    const std::string dir = mark_dir();
    const int dir_err = errno;
    const std::string text = ensb_walmark_text(fields);
    if (dir.empty() && !mark_name().empty()) {
        // A name another user took first turns the marks off: said at once.
        tqv_logger_msg_level(logger, 0,
                             "The WAL mark directory '%s' is not the running user's own (%s): the "
                             "WAL copy '%s' is archived without a mark.",
                             mark_name().c_str(), strerror(dir_err), fields.path.c_str());
        return -1;
    }
    if (dir.empty() || text.empty()) {
        tqv_logger_msg_level(logger, 3, "The WAL copy '%s' is archived without a mark.",
                             fields.path.c_str());
        return -1;
    }
    const std::string name = dir + "/" + hex_of(ssid);
    const std::string partial = dir + "/." + hex_of(ssid) + "." + std::to_string(getpid());
    const int fd = open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const bool ok = flock(fd, LOCK_EX) == 0 &&
                    write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    rename(partial.c_str(), name.c_str()) == 0;
    if (!ok) {
        tqv_logger_msg_level(logger, 3, "The WAL copy '%s' is archived without a mark: %s.",
                             fields.path.c_str(), strerror(errno));
        unlink(partial.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

void ensb_walmark_drop(int fd, const qjui_t &ssid)
{
    if (fd < 0)
        return;
    const std::string dir = mark_dir();
    if (!dir.empty())
        unlink((dir + "/" + hex_of(ssid)).c_str());
    close(fd);
}

void ensb_walmark_sweep(tqv_logger_t logger, int32_t connection, const char *client,
                        const char *host)
{
    const std::string dir = mark_dir();
    if (dir.empty() || connection < 0 || !client || !host)
        return;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name, mark = dir + "/" + name;
        qjui_t ssid{};
        const bool partial = name.size() > 1 && name[0] == '.' && name != "..";
        if (!partial && !id_of(name, &ssid))
            continue;
        const int fd = open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held {
        }, named{};
        // Held: its run goes on. Renamed or removed meanwhile: not this one.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 ||
            lstat(mark.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
            !S_ISREG(held.st_mode)) {
            close(fd);
            continue;
        }
        if (partial) {
            // A run that died before its mark was complete had copied nothing.
            unlink(mark.c_str());
            close(fd);
            continue;
        }
        std::string text(kMaxMark + 1, '\0');
        const ssize_t got = read(fd, text.data(), text.size());
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        ensb_walmark_fields f;
        if (ensb_walmark_parse(text, &f) && f.client == client && f.host == host)
            settle(logger, connection, mark, ssid, f);
        close(fd);
    }
    closedir(d);
}
