// NFSv4 attributes the client asks for and sets: the request bitmaps, the
// attribute record of a handle node, the walk of a reply's value string into
// it and into the file-system statistics and information records, owner
// strings to ids, and the value strings of SETATTR and OPEN.
#pragma once

#include <cstddef>
#include <cstdint>

struct fattr4;

// Two-word request bitmaps: attribute n is bit n % 32 of word n / 32.
extern const uint32_t stat_attr[2];     // type size fsid fileid mode numlinks owner owner_group
                                        // rawdev space_used time_access time_modify
extern const uint32_t statfs_attr[2];   // files_avail/free/total, space_avail/free/total
extern const uint32_t readdir_attr[2];  // fileid
constexpr uint32_t NFS_FSINFO_ATTR0 = 0xC8000000u;  // maxfilesize maxread maxwrite
constexpr uint32_t NFS_FSINFO_ATTR1 = 0x00080000u;  // time_delta
// Bitmaps of the values set.
constexpr uint32_t NFS_SET_SIZE_ATTR0 = 0x00000010u;
constexpr uint32_t NFS_SET_MODE_ATTR1 = 0x00000002u;
constexpr uint32_t NFS_SET_OWNER_ATTR1 = 0x00000010u;
constexpr uint32_t NFS_SET_GROUP_ATTR1 = 0x00000020u;

// The attributes of one node. The change time is not asked for: ctime
// repeats time_modify.
struct nfs_attr4 {
    uint32_t type;  // nfs_ftype4
    uint32_t mode;
    uint32_t nlink;
    uint32_t uid;
    uint32_t gid;
    uint64_t size;
    uint64_t used;
    uint64_t fsid_major;
    uint64_t fsid_minor;
    uint64_t fileid;
    int64_t atime_sec;
    uint32_t atime_nsec;
    int64_t mtime_sec;
    uint32_t mtime_nsec;
    int64_t ctime_sec;
    uint32_t ctime_nsec;
    uint32_t rdev_specdata1;
    uint32_t rdev_specdata2;
};

// File-system statistics (the fields of FSSTAT3resok); invarsec is never
// filled from NFSv4.
struct nfs_fsstat {
    uint64_t tbytes;
    uint64_t fbytes;
    uint64_t abytes;
    uint64_t tfiles;
    uint64_t ffiles;
    uint64_t afiles;
    uint32_t invarsec;
};

// File-system information (the fields of FSINFO3resok, the time delta in
// 64-bit fields); NFSv4 fills rtmax, rtpref, wtmax, wtpref, maxfilesize and
// time_delta only.
struct nfs_fsinfo {
    uint32_t rtmax;
    uint32_t rtpref;
    uint32_t rtmult;
    uint32_t wtmax;
    uint32_t wtpref;
    uint32_t wtmult;
    uint32_t dtpref;
    uint64_t maxfilesize;
    int64_t time_delta_sec;
    uint64_t time_delta_nsec;
    uint32_t properties;
};

// 1 when every attribute of the reply's mask (of those asked for) decoded,
// 0 when the values end inside one; the fields before it are then written,
// the others left as they were.
int nfs_decode_attr4(nfs_attr4 *out, const fattr4 *attrs);
int nfs_decode_fsstat4(nfs_fsstat *out, const fattr4 *attrs);
// maxread and maxwrite above 2^32 - 1 give 2^32 - 1.
int nfs_decode_fsinfo4(nfs_fsinfo *out, const fattr4 *attrs);

// The id of an owner (is_user) or owner_group string of len bytes (no NUL
// needed): all digits is the number itself (0 for ""), a number beyond 32
// bits 65534; otherwise the name before any '@', from the user database
// (owner) or the group database (owner_group); unknown names, names with a
// NUL byte and failed lookups give 65534.
uint32_t nfs_owner_to_id(const char *text, uint32_t len, bool is_user);

// Two big-endian 32-bit words, high first, and the reverse: the value whose
// memory holds its 8 big-endian bytes.
uint64_t nfs_8byteconvert(const unsigned char *bytes);
uint64_t nfs_8byteencode(uint64_t value);

// Value strings of a SETATTR or OPEN: the bytes written into out, which
// holds at least 8 (size), 4 (mode) or NFS_OWNER_VALUES_MAX (owner and
// group, each given one as an XDR string of its "%d" text, owner first).
constexpr size_t NFS_OWNER_VALUES_MAX = 64;
size_t nfs_encode_size4(uint64_t size, char *out);
size_t nfs_encode_mode4(uint32_t mode, char *out);
size_t nfs_encode_owner4(const uint32_t *uid, const uint32_t *gid, char *out);
