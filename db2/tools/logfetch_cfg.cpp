// krixdb2logfetch's temporary configuration, there only while a session starts.
#include "db2/tools/logfetch_cfg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/fs/qjstale.h"

namespace {

constexpr char kPrefix[] = "krixdb2logfetch.";
constexpr char kSuffix[] = ".cfg";

// The file that exists, for the signal handler: a fixed buffer.
char g_path[4096];

}  // namespace

const std::string &logfetch_cfg_write(logfetch_temp_cfg *cfg)
{
    logfetch_cfg_remove(cfg);
    std::string path = cfg->dir + "/" + kPrefix + qj_owned_part() + kSuffix;
    if (path.size() >= sizeof g_path) {
        errno = ENAMETOOLONG;
        fprintf(stderr, "Unable to create the configuration file: %s.\n", strerror(errno));
        return cfg->path;
    }
    // Named before it exists: a signal meanwhile removes what was made.
    memcpy(g_path, path.c_str(), path.size() + 1);
    int fd = -1;
    if (qj_shared_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, QJ_SHARED_OWN, &fd) != 0) {
        const int code = errno;
        g_path[0] = '\0';
        fprintf(stderr, "Unable to create the configuration file: %s.\n", strerror(code));
        errno = code;
        return cfg->path;
    }
    cfg->path = path;
    cfg->fd = fd;
    if (!qj_write_all(fd, cfg->text.data(), cfg->text.size()) || fsync(fd) != 0) {
        const int code = errno;
        fprintf(stderr, "Unable to write the temporary configuration file '%s' : '%s').\n",
                path.c_str(), strerror(code));
        logfetch_cfg_remove(cfg);
        errno = code;
    }
    return cfg->path;
}

void logfetch_cfg_remove(logfetch_temp_cfg *cfg)
{
    if (cfg->path.empty())
        return;
    qj_shared_unlink(cfg->path.c_str(), cfg->fd);
    close(cfg->fd);
    cfg->fd = -1;
    cfg->path.clear();
    g_path[0] = '\0';
}

void logfetch_cfg_remove_at_signal()
{
    if (g_path[0])
        unlink(g_path);
    g_path[0] = '\0';
}

int logfetch_cfg_sweep(tqv_logger_t logger, const char *dir)
{
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int n = qj_sweep_stale(fd, kPrefix, kSuffix, [&](const std::string &name) {
        tqv_logger_msg_level(logger, 3, "Removing '%s/%s', which an ended run left.", dir,
                             name.c_str());
        return true;
    });
    close(fd);
    return n < 0 ? 0 : n;
}
