// The Sybase cancel file.
#include "sybase/syb_cancel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "liblocal/fs/qjshared.h"
#include "qvr/lib/rap/locators.h"

namespace {

char cancel_path[12288];
// The directory part, kept beside the path so that the creator needs no
// copy at signal time.
char cancel_dir[12288];

}  // namespace

qj_shared_path syb_cancel_file_path_for(const char *user, int pid)
{
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (!user || !*user || std::strchr(user, '/') || tmp.empty())
        return {};
    return tmp / (std::string(user) + "_tmpfiles") / (std::to_string(pid) + "_cancel.tmp");
}

void set_cancel_file_path(const char *user, int pid)
{
    if (!user || !*user || std::strchr(user, '/'))
        return;
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (tmp.empty())
        return;
    const int n = std::snprintf(cancel_dir, sizeof cancel_dir, "%s%c%s_tmpfiles", tmp.shown(), '/',
                                user);
    if (n < 0 || static_cast<size_t>(n) >= sizeof cancel_dir) {
        cancel_dir[0] = cancel_path[0] = '\0';
        return;
    }
    const int m = std::snprintf(cancel_path, sizeof cancel_path, "%s%c%d_cancel.tmp", cancel_dir,
                                '/', pid);
    if (m < 0 || static_cast<size_t>(m) >= sizeof cancel_path) {
        cancel_dir[0] = cancel_path[0] = '\0';
        return;
    }
    qj_shared_remove(cancel_path, 0);
}

const char *get_cancel_file_path()
{
    return cancel_path;
}

int create_cancel_file()
{
    if (!cancel_path[0])
        return 0;
    // The directory lies in the shared temporary directory: made or taken
    // only as root's or the user's own (a link, or a directory another user
    // made first, is refused rather than written into), its mode set through
    // it. The archive library takes the file as a request only on those terms.
    if (qj_shared_dir(cancel_dir, 0755, QJ_SHARED_SET_MODE, nullptr) != 0)
        return -errno;
    int fd = -1;
    if (qj_shared_open(cancel_path, O_WRONLY | O_CREAT, 0644,
                       QJ_SHARED_RECLAIM | QJ_SHARED_SET_MODE, &fd) != 0)
        return -errno;
    return close(fd);
}

int remove_cancel_file()
{
    if (!cancel_path[0])
        return 0;
    return qj_shared_remove(cancel_path, 0) == 0 ? 0 : -1;
}
