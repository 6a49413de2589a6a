// The walker's status read, directory open and change of directory: the
// system's, alone in this object so that a test binary can link its own
// instead (tests/walkfaults/), for faults a real file system does not give
// at will (a vanished entry, an I/O error, another device, a refusal to
// root).
#include "qvr/lib/asm/walk/asm_io.h"

#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"

int asm_lstat(const char *path, statattr *st)
{
    return qj_lstat(path, st);
}

int asm_opendir(const char *path, DIR **out)
{
    *out = qj_opendir(path);
    return *out ? 1 : 0;
}

int asm_chdir(const char *path)
{
    return qj_chdir(path);
}
