// NFSv4 attributes: request bitmaps, reply values decoded into nodes, owners, SETATTR values.
#include "libqxnfs/nfs_attr4.h"

#include <grp.h>
#include <pwd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "libqxnfs/nfs4_prot.h"

// Carries NFSv4 attributes between their wire form and the client's records. The three decoders
// each set a Values cursor at the start of a reply's value string, which has no tags: the mask
// says which values follow, in ascending attribute number. Their tests therefore stand in that
// order, and a value in the mask that a decoder does not take would shift what comes after it, so
// request bitmaps and decoders must change together. The encoders write the same big-endian layout
// into a caller's block.
const uint32_t stat_attr[2] = {0x00100112u, 0x0020A23Au};
const uint32_t statfs_attr[2] = {0x00E00000u, 0x00001C00u};
const uint32_t readdir_attr[2] = {0x00100000u, 0x00000000u};

namespace {

constexpr uint32_t NOBODY = 65534;
constexpr size_t LOOKUP_BUFFER = 128 * 1024;

// The reply's value string, read front to back.
struct Values {
    const unsigned char *p;
    uint32_t left;
    uint32_t mask[2];

    explicit Values(const fattr4 *a)
        : p(reinterpret_cast<const unsigned char *>(a->attr_vals.attrlist4_val)),
          left(a->attr_vals.attrlist4_len), mask{0, 0}
    {
        // A shorter mask leaves the missing words zero, so their attributes count as absent; words
        // past the second are not looked at.
        for (uint32_t i = 0; i < 2 && i < a->attrmask.bitmap4_len; ++i)
            mask[i] = a->attrmask.bitmap4_val[i];
    }
    // Attribute 33 is bit 1 of word 1; numbers from 64 up would read past mask.
    bool has(unsigned n) const { return mask[n / 32] & (1u << (n % 32)); }
    bool room(uint32_t n) const { return left >= n; }
    // Reads without a bounds check, as u64 does: callers ask room first, or left would wrap below
    // zero.
    uint32_t u32()
    {
        uint32_t v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        p += 4;
        left -= 4;
        return v;
    }
    uint64_t u64()
    {
        uint64_t v = nfs_8byteconvert(p);
        p += 8;
        left -= 8;
        return v;
    }
    // An XDR string's bytes, or absent when the values end inside it.
    const char *string(uint32_t *len)
    {
        if (!room(4))
            return nullptr;
        const uint32_t n = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                           p[3];
        // The length itself is tested before its rounded form, because rounding a value near 2^32
        // up to a multiple of four can wrap to a small one. A string of 5 bytes takes 4 + 8 = 12.
        if (n > left - 4 || xdr_rndup(n) > left - 4)
            return nullptr;
        // Points into the reply and has no NUL at its end, so the length must travel with it.
        const char *text = reinterpret_cast<const char *>(p + 4);
        p += 4 + xdr_rndup(n);
        left -= 4 + xdr_rndup(n);
        *len = n;
        return text;
    }
};

// A time: signed 64-bit seconds, 32-bit nanoseconds.
bool time4(Values &v, int64_t *sec, uint32_t *nsec)
{
    if (!v.room(12))
        return false;
    *sec = static_cast<int64_t>(v.u64());
    *nsec = v.u32();
    return true;
}

uint32_t clamp32(uint64_t v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace

uint64_t nfs_8byteconvert(const unsigned char *b)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | b[i];
    return v;
}

uint64_t nfs_8byteencode(uint64_t value)
{
    // Filled from the low byte up, then copied as memory, so the bytes come out alike on hosts of
    // either byte order: 1 becomes seven zero bytes and a 1.
    unsigned char b[8];
    for (int i = 7; i >= 0; --i, value >>= 8)
        b[i] = static_cast<unsigned char>(value);
    uint64_t out;
    std::memcpy(&out, b, sizeof out);
    return out;
}

int nfs_decode_attr4(nfs_attr4 *out, const fattr4 *attrs)
{
    Values v(attrs);
    if (v.has(FATTR4_TYPE)) {
        if (!v.room(4))
            return 0;
        out->type = v.u32();
    }
    if (v.has(FATTR4_SIZE)) {
        if (!v.room(8))
            return 0;
        out->size = v.u64();
    }
    if (v.has(FATTR4_FSID)) {
        // Major and minor are checked together, so a cut value writes neither half.
        if (!v.room(16))
            return 0;
        out->fsid_major = v.u64();
        out->fsid_minor = v.u64();
    }
    if (v.has(FATTR4_FILEID)) {
        if (!v.room(8))
            return 0;
        out->fileid = v.u64();
    }
    if (v.has(FATTR4_MODE)) {
        if (!v.room(4))
            return 0;
        out->mode = v.u32();
    }
    if (v.has(FATTR4_NUMLINKS)) {
        if (!v.room(4))
            return 0;
        out->nlink = v.u32();
    }
    uint32_t len = 0;
    if (v.has(FATTR4_OWNER)) {
        const char *s = v.string(&len);
        if (!s)
            return 0;
        out->uid = nfs_owner_to_id(s, len, true);
    }
    if (v.has(FATTR4_OWNER_GROUP)) {
        const char *s = v.string(&len);
        if (!s)
            return 0;
        out->gid = nfs_owner_to_id(s, len, false);
    }
    if (v.has(FATTR4_RAWDEV)) {
        if (!v.room(8))
            return 0;
        out->rdev_specdata1 = v.u32();
        out->rdev_specdata2 = v.u32();
    }
    if (v.has(FATTR4_SPACE_USED)) {
        if (!v.room(8))
            return 0;
        out->used = v.u64();
    }
    if (v.has(FATTR4_TIME_ACCESS) && !time4(v, &out->atime_sec, &out->atime_nsec))
        return 0;
    if (v.has(FATTR4_TIME_MODIFY)) {
        if (!time4(v, &out->mtime_sec, &out->mtime_nsec))
            return 0;
        out->ctime_sec = out->mtime_sec;
        out->ctime_nsec = out->mtime_nsec;
    }
    return 1;
}

int nfs_decode_fsstat4(nfs_fsstat *out, const fattr4 *attrs)
{
    Values v(attrs);
    // The table is in ascending attribute number, the order of the values on the wire; another
    // order would put counts into the wrong fields.
    const struct {
        unsigned attr;
        uint64_t *field;
    } order[] = {
        {FATTR4_FILES_AVAIL, &out->afiles}, {FATTR4_FILES_FREE, &out->ffiles},
        {FATTR4_FILES_TOTAL, &out->tfiles}, {FATTR4_SPACE_AVAIL, &out->abytes},
        {FATTR4_SPACE_FREE, &out->fbytes},  {FATTR4_SPACE_TOTAL, &out->tbytes},
    };
    for (const auto &o : order) {
        if (!v.has(o.attr))
            continue;
        if (!v.room(8))
            return 0;
        *o.field = v.u64();
    }
    return 1;
}

int nfs_decode_fsinfo4(nfs_fsinfo *out, const fattr4 *attrs)
{
    Values v(attrs);
    if (v.has(FATTR4_MAXFILESIZE)) {
        if (!v.room(8))
            return 0;
        out->maxfilesize = v.u64();
    }
    // A transfer size beyond 32 bits is capped, never cut to its low word.
    if (v.has(FATTR4_MAXREAD)) {
        if (!v.room(8))
            return 0;
        out->rtmax = out->rtpref = clamp32(v.u64());
    }
    if (v.has(FATTR4_MAXWRITE)) {
        if (!v.room(8))
            return 0;
        out->wtmax = out->wtpref = clamp32(v.u64());
    }
    if (v.has(FATTR4_TIME_DELTA)) {
        uint32_t nsec = 0;
        if (!time4(v, &out->time_delta_sec, &nsec))
            return 0;
        out->time_delta_nsec = nsec;
    }
    return 1;
}

uint32_t nfs_owner_to_id(const char *text, uint32_t len, bool is_user)
{
    uint64_t number = 0;
    uint32_t i = 0;
    // Digits are walked even after the number is too large, so that i still tells whether the
    // whole text is digits. "1000@host" stops at 4 and is looked up as the name "1000".
    for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Saturates past 32 bits: a number that does not fit is nobody's.
        if (number <= 0xFFFFFFFFu)
            number = number * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (i == len)
        return number > 0xFFFFFFFFu ? NOBODY : static_cast<uint32_t>(number);
    const void *at = std::memchr(text, '@', len);
    const size_t name_len = at ? static_cast<size_t>(static_cast<const char *>(at) - text) : len;
    // A NUL inside the name would look up a different, shorter name.
    if (name_len == 0 || std::memchr(text, '\0', name_len))
        return NOBODY;
    // One block serves both needs: the front is scratch space for the lookup, the tail holds the
    // name with the NUL the database calls need.
    char *buf = static_cast<char *>(std::malloc(LOOKUP_BUFFER + name_len + 1));
    if (!buf)
        return NOBODY;
    char *name = buf + LOOKUP_BUFFER;
    std::memcpy(name, text, name_len);
    name[name_len] = '\0';
    uint32_t id = NOBODY;
    if (is_user) {
        struct passwd pw, *found = nullptr;
        // An unknown name can return 0 with no entry, so both tests are needed.
        if (getpwnam_r(name, &pw, buf, LOOKUP_BUFFER, &found) == 0 && found)
            id = found->pw_uid;
    } else {
        struct group gr, *found = nullptr;
        if (getgrnam_r(name, &gr, buf, LOOKUP_BUFFER, &found) == 0 && found)
            id = found->gr_gid;
    }
    std::free(buf);
    return id;
}

size_t nfs_encode_size4(uint64_t size, char *out)
{
    const uint64_t be = nfs_8byteencode(size);
    std::memcpy(out, &be, 8);
    return 8;
}

size_t nfs_encode_mode4(uint32_t mode, char *out)
{
    // High byte first: mode 0644, 0x1A4, becomes 00 00 01 A4.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(mode >> (24 - 8 * i));
    return 4;
}

namespace {

void put32(uint32_t v, char *out)
{
    nfs_encode_mode4(v, out);
}

}  // namespace

size_t nfs_encode_owner4(const uint32_t *uid, const uint32_t *gid, char *out)
{
    // The zeros serve as the XDR padding after each text, which the loop does not write.
    std::memset(out, 0, NFS_OWNER_VALUES_MAX);
    size_t at = 0;
    for (const uint32_t *id : {uid, gid}) {
        if (!id)
            continue;
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(*id));
        put32(static_cast<uint32_t>(n), out + at);
        std::memcpy(out + at + 4, text, static_cast<size_t>(n));
        // Uid 1000 takes 4 + 4 bytes and gid 50 takes 4 + 2 rounded to 4, 16 in all. The longest
        // "%d" text, 11 characters, needs 16 per id, within NFS_OWNER_VALUES_MAX.
        at += 4 + xdr_rndup(static_cast<uint32_t>(n));
    }
    return at;
}
