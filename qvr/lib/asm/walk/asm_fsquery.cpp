// The system's answers about a descriptor that the hole finder asks: its XFS
// extent map and its file system. Its own object in the library, so that a
// test binary can define these names instead (tests/xfsmap/).
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include "qvr/lib/asm/walk/asm_sparse.h"

int asm_xfs_getbmapx(int fd, asm_getbmapx *rec)
{
    return ioctl(fd, ASM_XFS_IOC_GETBMAPX, rec);
}

long asm_fs_magic(int fd)
{
    struct statfs s {};
    if (fstatfs(fd, &s) != 0)
        return -1;
    return static_cast<long>(s.f_type);
}
