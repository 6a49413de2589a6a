// The walker's status read, directory open and change of directory for
// this test binary only, in place of the library's asm_iosys.cpp: the
// system's calls, with the faults of fs_faults.h where they are armed.
#include "qvr/lib/asm/walk/tests/walkfaults/fs_faults.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"
#include "qvr/lib/asm/walk/asm_io.h"

std::string Other_dev, Vanished;
walk_fault Fault{};

namespace {

std::string trimmed(const char *path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

bool cwd_ends(const char *tail)
{
    char here[4096];
    if (!tail || !getcwd(here, sizeof here))
        return false;
    const size_t h = std::strlen(here), n = std::strlen(tail);
    return h >= n && std::strcmp(here + h - n, tail) == 0;
}

}  // namespace

int asm_lstat(const char *path, statattr *st)
{
    const std::string p = trimmed(path);
    if (p == Vanished) {
        errno = ENOENT;
        return -1;
    }
    if (Fault.stat_eio && std::strcmp(path, Fault.stat_eio) == 0) {
        errno = EIO;
        return -1;
    }
    const int r = qj_lstat(path, st);
    if (r == 0 && p == Other_dev)
        st->st_dev += 1;
    return r;
}

int asm_opendir(const char *path, DIR **out)
{
    if (cwd_ends(Fault.opendir_in)) {
        errno = EACCES;
        return 0;
    }
    *out = qj_opendir(path);
    return *out ? 1 : 0;
}

int asm_chdir(const char *path)
{
    if (Fault.chdir_into && trimmed(path) == Fault.chdir_into) {
        errno = EACCES;
        return -1;
    }
    const bool up = std::strcmp(path, "..") == 0 || (Fault.by_name_too && path[0] == '/');
    if (up && cwd_ends(Fault.dotdot_in)) {
        errno = EACCES;
        return -1;
    }
    return qj_chdir(path);
}
