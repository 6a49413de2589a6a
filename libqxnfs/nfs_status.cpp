// NFS and MOUNT statuses, modes, device numbers, attributes and entries in the library's terms.
#include "libqxnfs/nfs_status.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "liblocal/core/qjerror.h"

namespace {

// One status row: errno and text per protocol; absent text = the column's default.
struct status_row {
    // Search key shared by the three protocols. A row may exist for one protocol only: 19 has
    // NFSv3 text but absent NFSv4 and MOUNT texts, so those two columns treat it as unlisted.
    uint32_t status;
    // Counts only while the text beside it is present. The mapping functions test the text and not
    // this number, because 0 is also the real errno of status 0.
    int nfs3_errno;
    const char *nfs3_text;
    int nfs4_errno;
    const char *nfs4_text;
    int mnt_errno;
    const char *mnt_text;
};

constexpr const char *D = nullptr;  // the column's default

// Errnos are the Linux numbers, so they often differ from the status: 63 becomes 36, 66 becomes
// 39, 69 becomes 122. The order of rows is free, but a status must have a single row, since the
// search stops at the first match. The 0 beside a D is a filler that is not handed out.
constexpr status_row Rows[] = {
    {0, 0, "Success", 0, "Success", 0, "Success"},
    {1, 1, "Operation not permitted", 1, "Operation not permitted", 1, "Operation not permitted"},
    {2, 2, "No such file or directory", 2, "No such file or directory", 2,
     "No such file or directory"},
    {5, 5, "I/O error", 5, "I/O error", 5, "I/O error"},
    {6, 6, "No such device or address", 6, "No such device or address", 0, D},
    {13, 13, "Permission denied", 13, "Permission denied", 13, "Permission denied"},
    {17, 17, "File exists", 17, "File exists", 0, D},
    {18, 18, "Cross-device link", 18, "Cross-device link", 0, D},
    {19, 19, "No such device", 0, D, 0, D},
    {20, 20, "Not a directory", 20, "Not a directory", 20, "Not a directory"},
    {21, 21, "Is a directory", 21, "Is a directory", 0, D},
    {22, 22, "Invalid argument", 22, "Invalid argument", 22, "Invalid argument"},
    {27, 27, "File too large", 27, "File too large", 0, D},
    {28, 28, "No space left on device", 28, "No space left on device", 0, D},
    {30, 30, "Read-only file system", 30, "Read-only file system", 0, D},
    {31, 31, "Too many links", 31, "Too many links", 0, D},
    {63, 36, "Name too long", 36, "Name too long", 36, "Name too long"},
    {66, 39, "Directory not empty", 39, "Directory not empty", 0, D},
    {69, 122, "Resource limit exceeded", 122, "Resource limit exceeded", 0, D},
    {70, 2, "Stale file handle", 2, "Stale file handle", 0, D},
    {71, 66, "Too many levels of remote", 0, D, 0, D},
    {10001, 9, "Invalid file handle", 9, "Invalid file handle", 0, D},
    {10002, 17, "Update synchronization mismatch", 0, D, 0, D},
    {10003, 2, "Stale directory handle", 2, "Stale directory handle", 0, D},
    {10004, 95, "Operation not supported", 95, "Operation not supported", 95,
     "Operation not supported"},
    {10005, 105, "Buffer too small", 105, "Buffer too small", 0, D},
    {10006, 5, "Server error", 5, "Server error", 5, "Server error"},
    {10007, 95, "Type not supported", 95, "Type not supported", 0, D},
    {10008, 115, "Lengthy operation", 0, D, 0, D},
};

// An unlisted NFSv3 status gives the same errno as success, so failure has to be judged from the
// status, not from the mapped number.
constexpr int NFS3_DEFAULT_ERRNO = 0;
constexpr const char *NFS3_DEFAULT_TEXT = "Unknown error";
constexpr int NFS4_DEFAULT_ERRNO = 95;
constexpr const char *NFS4_DEFAULT_TEXT = "Not supported";
constexpr int MNT_DEFAULT_ERRNO = 0;
constexpr const char *MNT_DEFAULT_TEXT = "Unknown error";

// Linear search that hands out a pointer into the constant table, or null for an unlisted status.
// A found row is not enough for a caller: it must still check its own column's text.
const status_row *find_row(uint32_t status)
{
    for (const status_row &r : Rows)
        if (r.status == status)
            return &r;
    return nullptr;
}

constexpr int MSG_STATUS = 34245;
constexpr int CODE_SYSTEM_ERROR = 13000;  // type 1, severity 3

// The errno is added to the base code: NFSv3 status 2 gives 13002, status 69 gives 13122, and an
// unlisted one 13000 with "Unknown error". The text travels as an argument of "%s", so it is not
// read as a format.
errinfo *status_errinfo(int err, const char *text)
{
    return msg_create(MSG_STATUS, CODE_SYSTEM_ERROR + err, "%s", ARGDESC_ERRSTR, text);
}

// Reverse of nfs_type for types 1 to 7, using the POSIX file type bits. The two differ on unknown
// input: type 9 gives 0 here, and nfs_type turns a mode without type bits into a regular file.
uint32_t type_bits(uint32_t type)
{
    switch (type) {
    case NFS_FTYPE_REG:
        return 0x8000;
    case NFS_FTYPE_DIR:
        return 0x4000;
    case NFS_FTYPE_BLK:
        return 0x6000;
    case NFS_FTYPE_CHR:
        return 0x2000;
    case NFS_FTYPE_LNK:
        return 0xA000;
    case NFS_FTYPE_SOCK:
        return 0xC000;
    case NFS_FTYPE_FIFO:
        return 0x1000;
    default:
        return 0;
    }
}

// Copies `len` bytes of `name` into the entry, or refuses (see the header).
qj_dirent *fill_dirent(const char *name, size_t len, uint64_t cookie, qj_dirent *out)
{
    // A null name is accepted when the length is 0 and then gives an empty name; with a length it
    // is refused before anything reads it.
    if (!out || (!name && len)) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    // Equality is refused too, because the terminating NUL needs the last byte of the array.
    if (len >= sizeof out->d_name) {
        qj_error_set_last(ENAMETOOLONG, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    if (len && std::memchr(name, '\0', len)) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    // The checks above come before the first write, so a refused name leaves the caller's entry
    // untouched. The inode is not set here; the callers do that after success.
    if (len)
        std::memcpy(out->d_name, name, len);
    out->d_name[len] = '\0';
    out->d_off = static_cast<off_t>(cookie);
    out->d_type = 0;
    out->d_reclen = static_cast<unsigned short>(len);
    return out;
}

}  // namespace

int nfs_map_errno(uint32_t status)
{
    const status_row *r = find_row(status);
    // Needs both a row and an NFSv3 text. Status 70 gives 2; status 12345 has no row and gives the
    // default 0.
    return r && r->nfs3_text ? r->nfs3_errno : NFS3_DEFAULT_ERRNO;
}

int nfs_map_errno4(uint32_t status)
{
    const status_row *r = find_row(status);
    // Status 71 shows why the text is tested: its row exists for NFSv3 alone, so NFSv4 gets the
    // default 95 and not the filler 0.
    return r && r->nfs4_text ? r->nfs4_errno : NFS4_DEFAULT_ERRNO;
}

int mnt_map_errno(uint32_t status)
{
    const status_row *r = find_row(status);
    // Status 6 has a row but no MOUNT text, so it maps to 0 here although NFSv3 and NFSv4 map it
    // to 6.
    return r && r->mnt_text ? r->mnt_errno : MNT_DEFAULT_ERRNO;
}

const char *nfs_strerror(uint32_t status)
{
    const status_row *r = find_row(status);
    // The result points to constant text, listed or default, so it is never null and must not be
    // freed.
    return r && r->nfs3_text ? r->nfs3_text : NFS3_DEFAULT_TEXT;
}

const char *nfs_strerror4(uint32_t status)
{
    const status_row *r = find_row(status);
    return r && r->nfs4_text ? r->nfs4_text : NFS4_DEFAULT_TEXT;
}

const char *mnt_strerror(uint32_t status)
{
    const status_row *r = find_row(status);
    return r && r->mnt_text ? r->mnt_text : MNT_DEFAULT_TEXT;
}

// Builds a record for whatever status it gets, even 0 (code 13000, "Success"), so callers check
// for failure first.
errinfo *nfs_errinfo(uint32_t status)
{
    return status_errinfo(nfs_map_errno(status), nfs_strerror(status));
}

errinfo *nfs_errinfo4(uint32_t status)
{
    return status_errinfo(nfs_map_errno4(status), nfs_strerror4(status));
}

errinfo *mnt_errinfo(uint32_t status)
{
    return status_errinfo(mnt_map_errno(status), mnt_strerror(status));
}

uint32_t nfs_type(uint32_t mode)
{
    // Only the four type bits choose the case: mode 0x81A4 (octal 100644) leaves 0x8000, a regular
    // file. A mode holding permissions alone also ends up regular, through the default.
    switch (mode & 0xF000) {
    case 0x8000:
        return NFS_FTYPE_REG;
    case 0x4000:
        return NFS_FTYPE_DIR;
    case 0x6000:
        return NFS_FTYPE_BLK;
    case 0x2000:
        return NFS_FTYPE_CHR;
    case 0xA000:
        return NFS_FTYPE_LNK;
    case 0xC000:
        return NFS_FTYPE_SOCK;
    case 0x1000:
        return NFS_FTYPE_FIFO;
    default:
        return NFS_FTYPE_REG;
    }
}

uint32_t nfs_mode(uint32_t mode)
{
    // 0xFFF is octal 7777: the nine permission bits plus set-user-ID, set-group-ID and sticky.
    // Mode 0x81A4 gives 0x1A4.
    return mode & 0xFFF;
}

uint32_t nfs_mode4(uint32_t mode)
{
    return mode & 0xFFF;
}

uint32_t nfs_to_mode(uint32_t type, uint32_t mode)
{
    // The mask drops type bits that may come along in the mode, so that the type argument alone
    // decides them. Type 2 with mode 0x1ED gives 0x41ED, a directory with octal 755.
    return type_bits(type) | (mode & 0xFFF);
}

uint32_t nfs_to_mode_v4(uint32_t type, uint32_t mode)
{
    return type_bits(type) | (mode & 0xFFF);
}

uint64_t do_gnu_dev_makedev(uint64_t major, uint64_t minor)
{
    // The mark is ORed into the major: connection number 3 becomes 0x51580003 before the C library
    // packs it with the minor.
    return gnu_dev_makedev(static_cast<unsigned int>(major) | 0x51580000u,
                           static_cast<unsigned int>(minor));
}

uint32_t nfs_stat_blksize(uint32_t rtpref, uint32_t wtpref)
{
    // For 8192 and 32768 the result is 8192. For 0 and 32768 the smaller is 0, so the larger,
    // 32768, is taken; for 0 and 0 both steps give 0 and 512 is returned.
    uint32_t bs = rtpref < wtpref ? rtpref : wtpref;
    if (bs == 0)
        bs = rtpref > wtpref ? rtpref : wtpref;
    return bs ? bs : 512;
}

qj_stat_t *nfs_attrs_to_qjstat(const nfs_stat_attrs &a, uint16_t conn_number, uint32_t rtpref,
                               uint32_t wtpref, qj_stat_t *out)
{
    // Unlike the directory entry conversions, a missing record returns null without setting the
    // last error.
    if (!out)
        return nullptr;
    std::memset(static_cast<void *>(out), 0, sizeof *out);
    uint32_t bs = nfs_stat_blksize(rtpref, wtpref);
    // Rounds up by quotient and remainder, because adding bs - 1 first could overflow for a huge
    // value. 10000 bytes used at block size 8192 give 1 + 1 = 2 blocks.
    uint64_t blocks = a.used / bs + (a.used % bs != 0);
    out->st_dev = do_gnu_dev_makedev(conn_number, a.fsid & 0xFFFFFFFFu);
    out->st_ino = a.fileid;
    out->qj_ino = a.fileid;
    out->st_nlink = a.nlink;
    out->st_mode = nfs_to_mode(a.type, a.mode);
    out->st_uid = a.uid;
    out->st_gid = a.gid;
    // Device numbers from the server get the same mark as st_dev. As a result st_rdev is nonzero
    // even for a plain file whose major and minor are 0.
    out->st_rdev = do_gnu_dev_makedev(a.rdev_major, a.rdev_minor);
    out->st_size = static_cast<off_t>(a.size);
    out->qj_size = static_cast<int64_t>(a.size);
    out->st_blksize = static_cast<blksize_t>(bs);
    // Counted in units of st_blksize, not in the 512-byte units Linux uses for st_blocks; code
    // that turns it into bytes must multiply by st_blksize.
    out->st_blocks = static_cast<blkcnt_t>(blocks);
    out->qj_blocks = static_cast<int64_t>(blocks);
    out->st_atim.tv_sec = a.atime_sec;
    out->st_atim.tv_nsec = a.atime_nsec;
    out->st_mtim.tv_sec = a.mtime_sec;
    out->st_mtim.tv_nsec = a.mtime_nsec;
    out->st_ctim.tv_sec = a.ctime_sec;
    out->st_ctim.tv_nsec = a.ctime_nsec;
    return out;
}

qj_dirent *nfs_to_qjdirent(uint64_t fileid, const char *name, uint64_t cookie, qj_dirent *out)
{
    qj_dirent *e = fill_dirent(name, name ? std::strlen(name) : 0, cookie, out);
    if (e)
        e->d_ino = fileid;
    return e;
}

qj_dirent *nfs_to_qjdirent_v4(uint64_t cookie, const char *name, size_t name_len,
                              const uint32_t *mask, size_t mask_words, const unsigned char *values,
                              size_t values_len, qj_dirent *out)
{
    qj_dirent *e = fill_dirent(name, name_len, cookie, out);
    if (!e)
        return nullptr;
    constexpr uint32_t FILEID_BIT = 0x00100000;  // attribute 20 in the first word
    uint32_t first = mask && mask_words ? mask[0] : 0;
    // NFSv4 packs attribute values in bit order without separate offsets. Exactly 8 bytes together
    // with the fileid bit mean the value starts at the first byte; with other attributes present
    // its place would have to be worked out.
    if ((first & FILEID_BIT) && values && values_len == 8) {
        uint64_t ino = 0;
        // The most significant byte comes first, so the result does not depend on the machine's
        // byte order: six zero bytes, then 01 and 02, give 0x102 = 258.
        for (size_t i = 0; i < 8; ++i)
            ino = ino << 8 | values[i];
        e->d_ino = ino;
    }
    return e;
}

uint32_t nfs_to_mode(const fattr3 *a)
{
    return a ? nfs_to_mode(static_cast<uint32_t>(a->type), a->mode) : 0;
}

nfs_stat_attrs nfs_fattr3_attrs(const fattr3 &f)
{
    nfs_stat_attrs a{};
    a.type = static_cast<uint32_t>(f.type);
    a.mode = f.mode;
    a.nlink = f.nlink;
    a.uid = f.uid;
    a.gid = f.gid;
    a.size = f.size;
    a.used = f.used;
    a.rdev_major = f.rdev.specdata1;
    a.rdev_minor = f.rdev.specdata2;
    a.fsid = f.fsid;
    a.fileid = f.fileid;
    // Widening without sign keeps times past January 2038 positive: 0xFFFFFFFF becomes 4294967295,
    // not -1.
    a.atime_sec = nfs_time3_seconds(f.atime.seconds);
    a.atime_nsec = f.atime.nseconds;
    a.mtime_sec = nfs_time3_seconds(f.mtime.seconds);
    a.mtime_nsec = f.mtime.nseconds;
    a.ctime_sec = nfs_time3_seconds(f.ctime.seconds);
    a.ctime_nsec = f.ctime.nseconds;
    return a;
}

qj_dirent *nfs_to_qjdirent(const entry3 *entry, qj_dirent *out)
{
    if (!entry) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    return nfs_to_qjdirent(entry->fileid, entry->name, entry->cookie, out);
}

qj_dirent *nfs_to_qjdirent_v4(const entry4 *entry, qj_dirent *out)
{
    if (!entry) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    const fattr4 &attrs = entry->attrs;
    // The NFSv4 name is counted, not NUL-terminated, so its length is passed along and strlen must
    // not be used on it.
    return nfs_to_qjdirent_v4(entry->cookie, entry->name.utf8string_val, entry->name.utf8string_len,
                              attrs.attrmask.bitmap4_val, attrs.attrmask.bitmap4_len,
                              reinterpret_cast<const unsigned char *>(
                                  attrs.attr_vals.attrlist4_val),
                              attrs.attr_vals.attrlist4_len, out);
}
