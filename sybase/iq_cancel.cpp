// The SAP IQ run's cancel file.
#include "sybase/iq_cancel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "liblocal/fs/qjshared.h"

namespace {

char cancel_path[12288];
// 0 while the path is being rewritten, so the handler never reads half of it.
volatile sig_atomic_t path_ready = 0;

}  // namespace

void iq_set_cancel_file_path(const char *env_file)
{
    path_ready = 0;
    cancel_path[0] = '\0';
    if (!env_file || !*env_file)
        return;
    const int n = std::snprintf(cancel_path, sizeof cancel_path, "%s.cancel.tmp", env_file);
    if (n < 0 || static_cast<size_t>(n) >= sizeof cancel_path) {
        cancel_path[0] = '\0';
        return;
    }
    qj_shared_remove(cancel_path, 0);
    path_ready = 1;
}

int iq_create_cancel_file()
{
    if (!path_ready || !cancel_path[0])
        return 0;
    // The library only tests that it exists: root's or this user's own file,
    // its mode set through it whatever the umask; a plant under the name is
    // moved aside whole, so that it cannot keep the cancel from being asked.
    int fd = -1;
    if (qj_shared_open(cancel_path, O_WRONLY | O_CREAT, 0644,
                       QJ_SHARED_SET_MODE | QJ_SHARED_RECLAIM, &fd) != 0)
        return -1;
    close(fd);
    return 0;
}

void iq_remove_cancel_file()
{
    if (!path_ready || !cancel_path[0])
        return;
    path_ready = 0;
    qj_shared_remove(cancel_path, 0);
    cancel_path[0] = '\0';
}

const char *iq_get_cancel_file_path()
{
    return cancel_path;
}
