// NFS and MOUNT answers in the portability library's terms: protocol status
// to errno, text and error record; POSIX mode to NFS file type and mode bits
// and back; NFS device numbers; attributes to the stat record; READDIR entries
// to directory entries. Pure conversions: no locks, no server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs4_prot.h"
#include "liblocal/fs/qjfile.h"
#include "messages/msgrec.h"

// Statuses (mountstat3, nfsstat3, nfsstat4) are taken as 32-bit unsigned numbers.
int mnt_map_errno(uint32_t status);
int nfs_map_errno(uint32_t status);
int nfs_map_errno4(uint32_t status);
const char *mnt_strerror(uint32_t status);
const char *nfs_strerror(uint32_t status);
const char *nfs_strerror4(uint32_t status);
// Message 34245, code 13000 + errno, text the status's; the caller owns it.
errinfo *mnt_errinfo(uint32_t status);
errinfo *nfs_errinfo(uint32_t status);
errinfo *nfs_errinfo4(uint32_t status);

// NFS file types (ftype3 and nfs_ftype4 share 1 to 7).
enum : uint32_t {
    NFS_FTYPE_REG = 1,
    NFS_FTYPE_DIR = 2,
    NFS_FTYPE_BLK = 3,
    NFS_FTYPE_CHR = 4,
    NFS_FTYPE_LNK = 5,
    NFS_FTYPE_SOCK = 6,
    NFS_FTYPE_FIFO = 7,
};

// The NFS type of a POSIX mode (anything unknown is regular).
uint32_t nfs_type(uint32_t mode);
// The permission and special bits (mode AND 0xFFF).
uint32_t nfs_mode(uint32_t mode);
uint32_t nfs_mode4(uint32_t mode);
// POSIX mode from an NFS type and mode (an unknown type gives no type bits).
uint32_t nfs_to_mode(uint32_t type, uint32_t mode);
uint32_t nfs_to_mode_v4(uint32_t type, uint32_t mode);
// The same of NFSv3 attributes.
uint32_t nfs_to_mode(const fattr3 *attrs);

// Device number of an NFS major and minor (low 32 bits of each); the major
// carries 0x5158 in its upper half, so it never equals a local device.
uint64_t do_gnu_dev_makedev(uint64_t major, uint64_t minor);

// The attributes a stat record is made of, in one form for both versions:
// NFSv3 fattr3 (fsid; 32-bit seconds, widened without sign) or NFSv4
// nfs_attr4 (fsid major; space used; ctime).
struct nfs_stat_attrs {
    uint32_t type;
    uint32_t mode;
    uint32_t nlink;
    uint32_t uid;
    uint32_t gid;
    uint64_t size;
    uint64_t used;
    uint32_t rdev_major;  // specdata1
    uint32_t rdev_minor;  // specdata2
    uint64_t fsid;
    uint64_t fileid;
    int64_t atime_sec;
    uint32_t atime_nsec;
    int64_t mtime_sec;
    uint32_t mtime_nsec;
    int64_t ctime_sec;
    uint32_t ctime_nsec;
};

// Seconds of an NFSv3 time, widened without sign.
constexpr int64_t nfs_time3_seconds(uint32_t seconds)
{
    return static_cast<int64_t>(seconds);
}

// NFSv3 attributes in that form.
nfs_stat_attrs nfs_fattr3_attrs(const fattr3 &attrs);

// The block size of a node's stat record: the smaller of the root's
// preferred read and write sizes; when one is 0 the other, when both are,
// 512 (the divisor of the block count is never 0).
uint32_t nfs_stat_blksize(uint32_t rtpref, uint32_t wtpref);

// The stat record (zero-filled first) of a node's attributes on the
// connection numbered `conn_number`: device from the connection number and
// the fsid's low 32 bits, block count in units of the block size, rounded up.
qj_stat_t *nfs_attrs_to_qjstat(const nfs_stat_attrs &attrs, uint16_t conn_number, uint32_t rtpref,
                               uint32_t wtpref, qj_stat_t *out);

// A READDIR entry as a directory entry: inode, offset = cookie, type 0,
// record length = the name's length. A name that does not fit the entry
// (QJ_DIRENT_NAME_MAX with its NUL) is never cut: absent, last error
// ENAMETOOLONG, the entry as it was; a name holding a NUL byte cannot be a
// Linux name: absent, EINVAL.
qj_dirent *nfs_to_qjdirent(uint64_t fileid, const char *name, uint64_t cookie, qj_dirent *out);
// NFSv4: the inode comes from the entry's attributes when the mask's first
// word has the fileid bit (0x00100000) and the values are exactly its 8
// big-endian bytes; otherwise it stays as the caller had it.
qj_dirent *nfs_to_qjdirent_v4(uint64_t cookie, const char *name, size_t name_len,
                              const uint32_t *mask, size_t mask_words, const unsigned char *values,
                              size_t values_len, qj_dirent *out);
// The same of decoded READDIR entries.
qj_dirent *nfs_to_qjdirent(const entry3 *entry, qj_dirent *out);
qj_dirent *nfs_to_qjdirent_v4(const entry4 *entry, qj_dirent *out);
