// A recovered object made under a temporary name beside its saved one, and put in place when whole.
#include "qvr/lib/asm/recover/asm_rplace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

std::atomic<unsigned> Serial{0};

// rename(2) that fails with EEXIST instead of replacing; where the file
// system has no such rename, a link and an unlink do the same.
int rename_new(int dfd, const char *from, int tdfd, const char *to)
{
    if (renameat2(dfd, from, tdfd, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (linkat(dfd, from, tdfd, to, 0) != 0)
        return -1;
    (void)unlinkat(dfd, from, 0);
    return 0;
}

}  // namespace

std::string recover_temp_candidate()
{
    // The random part of sixteen names at a time: one system call where a
    // tree of small files made one a file.
    thread_local unsigned char pool[6 * 16];
    thread_local size_t used = sizeof pool;
    if (used == sizeof pool) {
        if (getrandom(pool, sizeof pool, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof pool))
            for (unsigned char &c : pool)
                c = static_cast<unsigned char>(Serial.load() * 131u + 7u + (&c - pool));
        used = 0;
    }
    const unsigned char *r = pool + used;
    used += 6;
    char name[64];
    std::snprintf(name, sizeof name, ".krix-recover.%ld.%u.%02x%02x%02x%02x%02x%02x",
                  static_cast<long>(getpid()), Serial.fetch_add(1), r[0], r[1], r[2], r[3], r[4],
                  r[5]);
    return name;
}

void recover_discard(int dfd, const std::string &tmp)
{
    if (dfd >= 0 && !tmp.empty())
        (void)unlinkat(dfd, tmp.c_str(), 0);
}

int recover_commit(int dfd, const std::string &tmp, const std::string &leaf, saverec *sr,
                   const uca *attrs, bool replace)
{
    int tdfd = dfd;
    std::string to = leaf;
    int result = -1;
    for (int round = 0; round < 8; ++round) {
        const int r = replace ? renameat(dfd, tmp.c_str(), tdfd, to.c_str())
                              : rename_new(dfd, tmp.c_str(), tdfd, to.c_str());
        if (r == 0) {
            recover_parents_changed();
            // A name that already was this very file (a hard link made
            // before) leaves both names: the temporary goes.
            if (replace && faccessat(dfd, tmp.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
                recover_discard(dfd, tmp);
            result = 1;
            break;
        }
        if (errno != EEXIST || replace)
            break;
        // The name was taken while the object was made: it is judged as any
        // existing name is, and a rename answer moves the name.
        const int c = checkfile(sr, attrs);
        if (c == -1) {
            // Kept where it was not to be is not recovered: the caller fails the name.
            if (checkfile_failed()) {
                errno = EEXIST;
                break;
            }
            result = 0;
            break;
        }
        replace = c == 1;
        std::string again;
        const int nd = recover_parent(sr->sr_filename, 0, &again, nullptr, nullptr);
        if (nd < 0)
            break;
        if (tdfd != dfd)
            close(tdfd);
        tdfd = nd;
        to = again;
    }
    const int err = errno;
    if (tdfd != dfd)
        close(tdfd);
    if (result != 1)
        recover_discard(dfd, tmp);
    errno = err;
    return result;
}
