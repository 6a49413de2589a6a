// Files with holes ("holey"): the save side's hole finder behind the
// module I/O's skip_holes slot (XFS extent maps; the system's SEEK_DATA
// elsewhere), and the holey module's recover, which reads ASDF save files
// like the default module and the old form whose chunks carry their file
// offsets.
#pragma once

#include <cstddef>
#include <cstdint>

struct XDR;
struct fhandle_t;
struct svsess_t;
struct sfhead;
struct uca;

// One record of XFS_IOC_GETBMAPX.
struct asm_getbmapx {
    int64_t bmv_offset;
    int64_t bmv_block;
    int64_t bmv_length;
    int32_t bmv_count;
    int32_t bmv_entries;
    int32_t bmv_iflags;
    int32_t bmv_oflags;
    int32_t bmv_unused1;
    int32_t bmv_unused2;
};
static_assert(sizeof(asm_getbmapx) == 48, "GETBMAPX record size");
constexpr unsigned long ASM_XFS_IOC_GETBMAPX = 0xC0205838ul;
constexpr long ASM_XFS_MAGIC = 0x58465342;

// What the system says of a descriptor: its XFS extent map (the
// XFS_IOC_GETBMAPX ioctl over rec, whose first record asks; 0 or -1 with
// errno) and its file system's magic (-1 when unknown). Alone in
// asm_fsquery.cpp, so that a test binary that meets no XFS can link its own
// answers instead (tests/xfsmap/).
int asm_xfs_getbmapx(int fd, asm_getbmapx *rec);
long asm_fs_magic(int fd);
// Forgets the process-wide decision of the first call (tests).
void file_skip_holes_reset();

// 1 when it looked (f->offset and the position may have moved past holes,
// *read_len may have shortened to end where the data extent ends), 0 when
// nothing was done.
int file_skip_holes(fhandle_t *f, void *scratch, size_t scratch_len, size_t *read_len);

// The old form's data of the save file in ctx's stream into f.
void holey_recover_data(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
// The old form from x up to its end marker into f, the file's saved size
// given; the local status (3, 4 or 5). f->offset ends at size.
int holey_read_old(XDR *x, fhandle_t *f, uint64_t size, const char *name);
// One old-form chunk: its 4-byte big-endian offset, then data. False when
// the chunk is shorter than its offset field.
bool holey_chunk_split(const unsigned char *chunk, uint32_t n, uint32_t *offset,
                       const unsigned char **data, uint32_t *length);
// Skips old-form chunks up to the end marker; false when the stream ends.
bool holey_skip_old(XDR *x);
