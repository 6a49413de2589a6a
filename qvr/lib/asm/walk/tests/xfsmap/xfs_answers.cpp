// The system of a machine where every file is on XFS, for the hole finder's
// test in this directory: linked into that test binary only, these
// definitions stand for the library's asm_fsquery.cpp. The extent map is
// the one XFS would give, read from the file's own SEEK_DATA/SEEK_HOLE map
// (512-byte units; bmv_block -1 for a hole), at most bmv_count - 1 records.
#include "qvr/lib/asm/walk/tests/xfsmap/xfs_answers.h"

#include <unistd.h>

#include "qvr/lib/asm/walk/asm_sparse.h"

int Xfs_calls = 0;

long asm_fs_magic(int)
{
    return ASM_XFS_MAGIC;
}

int asm_xfs_getbmapx(int fd, asm_getbmapx *r)
{
    ++Xfs_calls;
    const off_t was = lseek(fd, 0, SEEK_CUR);
    const off_t end = lseek(fd, 0, SEEK_END);
    off_t at = r[0].bmv_offset * 512;
    int n = 0;
    while (at < end && n < r[0].bmv_count - 1) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0)
            data = end;
        asm_getbmapx &x = r[n + 1];
        if (data > at) {
            x.bmv_offset = at / 512;
            x.bmv_length = (data - at) / 512;
            x.bmv_block = -1;
            at = data;
        } else {
            off_t hole = lseek(fd, at, SEEK_HOLE);
            x.bmv_offset = at / 512;
            x.bmv_length = (hole - at + 511) / 512;
            x.bmv_block = 1000 + at / 512;
            at = hole;
        }
        ++n;
    }
    r[0].bmv_entries = n;
    lseek(fd, was, SEEK_SET);  // the control call never moves the file
    return 0;
}
