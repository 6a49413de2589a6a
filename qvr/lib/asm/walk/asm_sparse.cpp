// Files with holes: the save side's hole finder and the holey module's recover.
#include "qvr/lib/asm/walk/asm_sparse.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// What the first call found: 0 not yet, 1 XFS, 2 SEEK_DATA, -1 neither.
int Source = 0;
const char *const Holeyname = "holey";
// The limit covers the whole byte string, including its 4-byte offset, so one old-form chunk
// carries at most 8996 bytes of file data.
constexpr uint32_t Old_chunk_max = 9000;

const char *num(uint64_t v)
{
    return asm_num(static_cast<long long>(v));
}

// Record 0 is the request header and extents start at index 1, so a caller passes 1 to show the
// request and the extent count plus one to show the reply.
void dump(const asm_getbmapx *r, int n)
{
    for (int i = 0; i < n; ++i) {
        DPRINTF(9, "----------------------\n");
        DPRINTF(9, "bmap[%d].bmv_offset  = %s\n", i, num(static_cast<uint64_t>(r[i].bmv_offset)));
        DPRINTF(9, "bmap[%d].bmv_block   = %s\n", i, asm_num(r[i].bmv_block));
        DPRINTF(9, "bmap[%d].bmv_length  = %s\n", i, num(static_cast<uint64_t>(r[i].bmv_length)));
        DPRINTF(9, "bmap[%d].bmv_count   = %d\n", i, r[i].bmv_count);
        DPRINTF(9, "bmap[%d].bmv_entries = %d\n", i, r[i].bmv_entries);
        DPRINTF(9, "bmap[%d].bmv_iflags  = %d\n", i, r[i].bmv_iflags);
        DPRINTF(9, "bmap[%d].bmv_oflags  = %d\n", i, r[i].bmv_oflags);
        DPRINTF(9, "bmap[%d].bmv_unused1 = %d\n", i, r[i].bmv_unused1);
        DPRINTF(9, "bmap[%d].bmv_unused2 = %d\n", i, r[i].bmv_unused2);
    }
    DPRINTF(9, "----------------------\n");
}

// The system's own hole query: moves to the next data and ends the read
// at the next hole.
int seek_data(fhandle_t *f, size_t *read_len)
{
    // Kept so that the descriptor can be put back where it was when no data is found.
    const off_t at = static_cast<off_t>(f->offset);
    off_t data = ::lseek(f->fd, at, SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) {  // only a hole up to the end
            // A hole that runs to the end is skipped whole: offset and position both move to the
            // end of the file. When the offset is already at or past the end, the position is
            // restored and nothing counts as done.
            const off_t end = ::lseek(f->fd, 0, SEEK_END);
            if (end > at) {
                f->offset = static_cast<uint64_t>(end);
                return 1;
            }
        }
        ::lseek(f->fd, at, SEEK_SET);
        return 0;
    }
    // Finding the hole moves the position to it, so a second seek must bring it back to the data.
    // With data at 65536 and the next hole at 69632, f->offset becomes 65536 and a *read_len of
    // 262144 shrinks to 4096.
    const off_t hole = ::lseek(f->fd, data, SEEK_HOLE);
    ::lseek(f->fd, data, SEEK_SET);
    f->offset = static_cast<uint64_t>(data);
    if (hole > data && read_len && static_cast<uint64_t>(hole - data) < *read_len)
        *read_len = static_cast<size_t>(hole - data);
    return 1;
}

// Asks for the next two extents from f->offset, seeks past leading holes and cuts the read at the
// end of the first data extent. The records go into the caller's scratch space when three of them
// fit there, else into a temporary block.
int xfs_extents(fhandle_t *f, void *scratch, size_t scratch_len, size_t *read_len)
{
    struct stat st {};
    if (fstat(f->fd, &st) != 0) {
        // errno is saved at once because the calls that build the message may change it.
        const int err = errno;
        asm_post(87489, 15000 + err, false, "Unable to get file status: %s\n", ARGDESC_ERRSTR,
                 std::strerror(err));
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    DPRINTF(3, "f->offset=%s, st.qj_st_size64=%s\n", num(f->offset), num(size));
    if (f->offset >= size)
        return 0;
    asm_getbmapx *rec = nullptr;
    bool own = false;
    // One record carries the request and two take the answer, enough for a hole and the data after
    // it.
    if (scratch && scratch_len >= 3 * sizeof(asm_getbmapx)) {
        rec = static_cast<asm_getbmapx *>(scratch);
    } else {
        rec = static_cast<asm_getbmapx *>(std::calloc(3, sizeof(asm_getbmapx)));
        if (!rec) {
            asm_post(87490, 15000 + ENOMEM, false,
                     "Unable to allocate memory for reading file holes: %s\n", ARGDESC_ERRSTR,
                     std::strerror(ENOMEM));
            return 0;
        }
        own = true;
    }
    std::memset(rec, 0, 3 * sizeof(asm_getbmapx));
    // The map counts in 512-byte blocks, while f->offset and st_size are in bytes.
    rec[0].bmv_offset = static_cast<int64_t>(f->offset / 512);
    // The length is rounded up so that a partial last block is asked for too: with offset 0 and
    // size 1000, (1000 + 511) / 512 gives 2 blocks. The cap of 0x400000 blocks limits one query to
    // 2 GiB.
    uint64_t blocks = (size - f->offset + 511) / 512;
    if (blocks > 0x400000)
        blocks = 0x400000;
    rec[0].bmv_length = static_cast<int64_t>(blocks);
    rec[0].bmv_count = 3;
    dump(rec, 1);
    int result = 0;
    if (asm_xfs_getbmapx(f->fd, rec) != 0) {
        const int err = errno;
        asm_post(87491, 15000 + err, false,
                 "Unable to read file holes, xfsctl(XFS_IOC_GETBMAPX) failed: %s\n", ARGDESC_ERRSTR,
                 std::strerror(err));
    } else {
        // The count comes back in the header record. It is clamped to 0..2 because the loop and
        // the dump index rec by it, and rec has room for no more.
        int n = rec[0].bmv_entries;
        if (n < 0)
            n = 0;
        if (n > 2)
            n = 2;  // room for two extents was asked
        dump(rec, n + 1);
        DPRINTF(3, "XFS_IOC_GETBMAPX returned %d extents\n", rec[0].bmv_entries);
        result = 1;
        // After the loop, end is the end of the last extent looked at. If that was data, it lies
        // beyond f->offset and bounds the read; if it was a skipped hole, it equals f->offset and
        // *read_len stays as it is.
        uint64_t end = f->offset;
        for (int i = 1; i <= n; ++i) {
            if (rec[i].bmv_offset < 0 || rec[i].bmv_length < 0)
                break;
            end = static_cast<uint64_t>(rec[i].bmv_offset + rec[i].bmv_length) * 512;
            // A block of -1 marks a hole. Any other value is data, which stops the walk with end
            // already set: a hole of blocks 0 to 127 and data in 128 to 135 give f->offset 65536
            // and end 69632, so at most 4096 bytes are read.
            if (rec[i].bmv_block != -1)
                break;
            // A hole that ends at or before the current offset must not move the file backwards.
            if (end <= f->offset)
                continue;
            if (asm_lseek(f, static_cast<int64_t>(end), SEEK_SET) < 0) {
                const int err = errno;
                asm_post(163938, 15000 + err, false,
                         "Unable to lseek file to position %s to skip hole: %s\n", ARGDESC_STRING,
                         num(end), ARGDESC_ERRSTR, std::strerror(err));
                result = 0;
                break;
            }
            // Advanced only after the seek succeeded, so that offset and descriptor position stay
            // in step.
            f->offset = end;
        }
        if (result && n > 0 && end > f->offset && read_len && end - f->offset < *read_len)
            *read_len = static_cast<size_t>(end - f->offset);
    }
    DPRINTF(3, "file_skip_holes - offset: %20s, read: %10s\n", num(f->offset),
            num(read_len ? *read_len : 0));
    if (own)
        std::free(rec);
    return result;
}

// The casts come before the shifts because a top byte of 0x80 or more would overflow a signed int.
// Bytes 00 01 00 00 give 65536.
uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The handle keeps the highest status seen; a later, lower one does not replace it.
void raise(fhandle_t *f, int v)
{
    if (f->status < v)
        f->status = v;
}

}  // namespace

// Clears Skip_holes along with Source, since the first call sets the two together.
void file_skip_holes_reset()
{
    Source = 0;
    Skip_holes = 0;
}

// The first call settles for the whole process whether holes can be looked for. Once Source is -1,
// later calls return at once; otherwise each file still picks its own method, so Source being 1
// does not force the XFS query on a file elsewhere.
int file_skip_holes(fhandle_t *f, void *scratch, size_t scratch_len, size_t *read_len)
{
    if (!f || f->fd < 0 || Source < 0)
        return 0;
    struct stat st {};
    const bool kind = fstat(f->fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    // Each file by its own file system: an XFS extent map there, the
    // system's SEEK_DATA elsewhere.
    const bool xfs = kind && asm_fs_magic(f->fd) == ASM_XFS_MAGIC;
    if (Source == 0) {
        if (xfs) {
            Source = 1;
        } else if (kind && (::lseek(f->fd, static_cast<off_t>(f->offset), SEEK_DATA) >= 0 ||
                            errno == ENXIO)) {
            // ENXIO: the query works and finds only a hole to the end (a
            // file of holes met first), not a file system that cannot tell.
            ::lseek(f->fd, static_cast<off_t>(f->offset), SEEK_SET);
            Source = 2;
        } else {
            Source = -1;
            Skip_holes = -1;
            return 0;
        }
        Skip_holes = 1;
    }
    // Once a method is known, a descriptor that is neither a regular file nor a directory, or
    // whose fstat failed, is left alone without changing the decision.
    if (!kind)
        return 0;
    return xfs ? xfs_extents(f, scratch, scratch_len, read_len) : seek_data(f, read_len);
}

// *data points into chunk rather than to a copy, so it holds only until that buffer is reused. A
// chunk of exactly 4 bytes is valid and gives length 0; on failure the outputs are not set.
bool holey_chunk_split(const unsigned char *chunk, uint32_t n, uint32_t *offset,
                       const unsigned char **data, uint32_t *length)
{
    if (!chunk || n < 4)
        return false;
    *offset = be32(chunk);
    *data = chunk + 4;
    *length = n - 4;
    return true;
}

// The stream is a row of "more" flags, each true one followed by a byte string, and a false one
// ends it. The chunks must be decoded even when unwanted, because that is how the stream reaches
// whatever follows the end marker.
bool holey_skip_old(XDR *x)
{
    static thread_local char buf[Old_chunk_max];
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more))
            return false;
        if (!more)
            return true;
        // Pointing p at buf on each pass makes the decoder fill this buffer instead of allocating
        // one.
        char *p = buf;
        uint32_t n = 0;
        if (!__qjmo_xdr_bytes(x, &p, &n, Old_chunk_max))
            return false;
    }
}

// Places each chunk at its own offset, leaving gaps unwritten so that they become holes again. A
// failed decode ends the loop with ASM_ERROR, as the stream can no longer be followed; a bad chunk
// or failed write gives ASM_WARNING and the remaining chunks are skipped.
int holey_read_old(XDR *x, fhandle_t *f, uint64_t size, const char *name)
{
    static thread_local char buf[Old_chunk_max];
    int status = ASM_OK;
    // The end of the last chunk written. It starts at 0, so a first chunk at offset 0 is written
    // without a seek and f must be positioned at its start on entry.
    uint64_t next = 0;
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more)) {
            asm_post(
                87493, 25001, false,
                "XDR translation for boolean failed: bad save stream during old style holey file "
                "restore.\n");
            status = ASM_ERROR;
            break;
        }
        if (!more)
            break;
        char *p = buf;
        uint32_t n = 0;
        if (!__qjmo_xdr_bytes(x, &p, &n, Old_chunk_max)) {
            asm_post(
                87494, 25001, false,
                "XDR translation for byte string failed: bad save stream during old style holey "
                "file restore.\n");
            status = ASM_ERROR;
            break;
        }
        uint32_t at = 0;
        const unsigned char *data = nullptr;
        uint32_t len = 0;
        if (!holey_chunk_split(reinterpret_cast<unsigned char *>(buf), n, &at, &data, &len)) {
            // Shorter than its offset field: the file's data cannot be placed.
            asm_post(0, 25001, false, "%s -r: a chunk of %s bytes holds no offset in `%s'\n",
                     ARGDESC_STRING, Holeyname, ARGDESC_STRING, num(n), ARGDESC_STRING, name);
            status = ASM_WARNING;
        } else {
            if (Vflag > 1)
                asm_post(4823, 1000, false, "%s -r: %u bytes at offset %lu\n", ARGDESC_STRING,
                         Holeyname, ARGDESC_UINT, num(len), ARGDESC_LONG, num(at));
            // Adjoining chunks need no seek. After 4096 bytes at 0, a chunk at 65536 seeks there
            // and leaves 4096 to 65535 as a hole.
            if (at != next && asm_lseek(f, at, SEEK_SET) < 0) {
                const int err = errno;
                asm_post(87495, 12000 + err, false,
                         "Unable to seek offset to %lu on file '%s': %s\n", ARGDESC_LONG, num(at),
                         ARGDESC_STRING, name, ARGDESC_ERRSTR, std::strerror(err));
                status = ASM_WARNING;
            } else if (len > 0 && asm_write(f, data, len) != static_cast<long>(len)) {
                const int err = errno;
                asm_post(87496, 12000 + err, false, "Cannot write to file '%s': %s\n",
                         ARGDESC_STRING, name, ARGDESC_ERRSTR, std::strerror(err));
                status = ASM_WARNING;
            }
        }
        // The rest is drained so that the stream stands after the end marker; if that fails too,
        // the warning becomes an error.
        if (status == ASM_WARNING) {
            if (!holey_skip_old(x))
                status = ASM_ERROR;
            break;
        }
        // Widened before the addition because a 32-bit sum could wrap near 4 GiB.
        next = uint64_t(at) + len;
    }
    // A hole at the end has no chunk, so one zero byte at size - 1 gives the file its full length:
    // with size 100000 and next 69632, it goes to 99999. A size of 0 never gets here, which keeps
    // size - 1 from wrapping.
    if (status == ASM_OK && next < size) {
        if (Vflag > 1)
            asm_post(4825, 1000, false, "%s -r: writing zero at %lu [last offset %lu]\n",
                     ARGDESC_STRING, Holeyname, ARGDESC_LONG, num(size - 1), ARGDESC_LONG,
                     num(next));
        const char zero = 0;
        if (asm_lseek(f, static_cast<int64_t>(size - 1), SEEK_SET) < 0 ||
            asm_write(f, &zero, 1) != 1) {
            const int err = errno;
            asm_post(87497, 12000 + err, false,
                     "Unable to seek offset to %lu on (or write to) file '%s': %s\n", ARGDESC_LONG,
                     num(size - 1), ARGDESC_STRING, name, ARGDESC_ERRSTR, std::strerror(err));
            status = ASM_WARNING;
        }
    }
    f->offset = size;
    raise(f, status);
    return status;
}

// The returned status can be dropped because holey_read_old has already raised it into f->status.
void holey_recover_data(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f)
{
    const char *name = h->sf_saverec.sr_filename ? h->sf_saverec.sr_filename : "";
    if (Vflag > 1)
        asm_post(4820, 11000, false, "%s: recovering old style holey file `%s'%s\n", ARGDESC_STRING,
                 Holeyname, ARGDESC_STRING, name, ARGDESC_STRING, "");
    holey_read_old(&ctx->sv_xdr, f, uca_size(attrs), name);
}
