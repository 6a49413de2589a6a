// Ad-hoc job log paths and the output-directory builder.
#include "backup/save/adhoc_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup/save/common/save_num.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjshared.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/rap/locators.h"

namespace {
// Works out where a save run writes and makes the directories for it. For a job log it yields an
// exclusive temporary file, a per-program directory and an "<id>.log" path; for restored names it
// turns a resource name into a directory. The functions share no state and need no call order.
// Where a buffer has a fixed size, a path that snprintf would cut short counts as a failure and is
// not used.
constexpr size_t kPathBuf = 12288;
}

int adhoc_mktemp_in(const char *directory, const char *prefix, char **out)
{
    // An *out that already holds a text is refused, since overwriting the pointer would lose it;
    // callers pass the address of a null pointer.
    if (!directory || !out || *out) {
        qj_error_set_last(EINVAL, 1);
        return 0;
    }
    // The result is not tested: the stat below decides, so a directory that was already there
    // serves as well as a new one.
    qj_mkdirpath(directory, 01777);
    qj_stat_t st{};
    if (qj_stat(directory, &st) != 0)
        return 0;
    char path[kPathBuf];
    const int n = snprintf(path, sizeof path, "%s%c%s%s", directory, '/', prefix ? prefix : "",
                           "XXXXXX");
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return 0;
    // mkstemp's O_EXCL makes the file new; 0644 since a job log needs no
    // execute or sticky bit.
    const int fd = qj_mkstemp(path);
    if (fd < 0)
        return 0;
    fchmod(fd, 0644);
    // Only the name is handed on, so the caller opens the file again by its path.
    close(fd);
    *out = strdup(path);
    return *out ? 1 : 0;
}

char *adhoc_log_path(const char *directory, unsigned id)
{
    // The 19 covers the longest tail: a separator, 10 digits for a 32-bit id, ".log" and the
    // terminator make 16. Id 42 in "/a" gives "/a/42.log". Null when malloc fails, otherwise the
    // caller frees it.
    const size_t size = strlen(directory) + 19;
    char *path = static_cast<char *>(malloc(size));
    if (path)
        snprintf(path, size, "%s%c%u.%s", directory, '/', id, "log");
    return path;
}

int set_adhoc_output_path(char *buffer, size_t size)
{
    char prog[256] = "";
    qj_get_progname(prog, sizeof prog);
    const int n = snprintf(buffer, size, "%s%c%s", find_qvradhoclogdir().shown(), '/', prog);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        DPRINTF(2,
                "set_adhoc_output_path: Path formatting failed for '%s' and the buffer size '%lu'",
                prog, static_cast<unsigned long>(size));
        return 0;
    }
    // The ad hoc logs directory is shared: the program's directory in it is
    // made or taken only as this user's or root's, never through a link, and
    // its mode is set through it.
    int dirfd = -1;
    if (qj_shared_dir(buffer, 01777, QJ_SHARED_PARENTS, &dirfd) != 0) {
        DPRINTF(2, "set_adhoc_output_path: failed to create the path '%s'\n", buffer);
        return 0;
    }
    // The descriptor must be closed on both outcomes, so the result is kept until after the close.
    const bool moded = fchmod(dirfd, 01777) == 0;
    close(dirfd);
    if (!moded) {
        DPRINTF(2, "set_adhoc_output_path: failed to set permissions on '%s'\n", buffer);
        return 0;
    }
    return qj_shared_exists(buffer, QJ_SHARED_DIRECTORY) == 0 ? 1 : 0;
}

errinfo *make_output_dir(const char *name, const char *directory, char *buffer, size_t size)
{
    if (!name || !*name || !directory || !*directory || !buffer)
        return err_set(1, EINVAL);
    char fsname[kPathBuf];
    const size_t len = qvr_fsname_from_resname(name, fsname, sizeof fsname);
    // The error records take these numbers as texts, so both buffers live at function level.
    save_num_buf a, b;
    if (len > kPathBuf - 1)
        return msg_create(
            125501, 52000,
            "Name '%s' has length %d which is larger than the maximum allowed (%d).\n",
            ARGDESC_STRING, name, ARGDESC_INT, save_num(a, static_cast<long long>(len)),
            ARGDESC_INT, save_num(b, kPathBuf - 1));
    const int n = snprintf(buffer, size, "%s%c%s", directory, '/', fsname);
    if (n < 0)
        return msg_create(125502, 52000, "Output error occured.\n");
    // snprintf's count leaves out the terminator, so a path of exactly size characters was already
    // cut: 10 characters need 11 bytes.
    if (static_cast<size_t>(n) >= size)
        return msg_create(
            125503, 52000,
            "Output path has length %d which is larger than the maximum allowed (%d).\n",
            ARGDESC_INT, save_num(a, n), ARGDESC_INT, save_num(b, static_cast<long long>(size)));
    if (!qj_mkdirpath(buffer, 0755)) {
        // errno is taken first, before building the message can change it.
        const int e = errno;
        return msg_create(85517, 12000, "Unable to create directory '%s': %s\n", ARGDESC_STRING,
                          buffer, ARGDESC_ERRSTR, strerror(e));
    }
    return nullptr;
}
