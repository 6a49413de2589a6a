// Index records by file id: the name lookup's fallback, the lookup by file id, and old-style
// directory lists converted.
#include "backup/save/prior/srbyfileid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessions/mm_seam.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Turns an inode and device pair into an encoded key, asks the index for the record under it, and
// decides whether that record may stand for a path or be returned as it is. Keys pass through
// encode and lookup_fid; check_fileid_record then decodes the attributes and applies the rules on
// directories, moves and hard links. Old-style directory lists are rewritten in place by
// convert_odir_entries, which goes back to the index for continuations. Records and key bytes
// belong to whoever receives them, so a failing path has to release what it holds.
constexpr size_t kFidBuffer = 2048;
constexpr size_t kOldFidBuffer = 1024;
// A directory record with this sr_catype is accepted even when the asked name has no trailing
// separator.
constexpr uint64_t kPlainDirCatype = 0x1060286u;

// The XDR routine still reads the struct, so it has to run before free. Null is accepted because
// failed lookups pass on whatever the reply held.
void free_rec(saverec *rec)
{
    if (!rec)
        return;
    xdr_saverec(&__xdr, rec);
    free(rec);
}

// Encodes into a scratch buffer of room bytes, then copies just the bytes used into a malloc block
// that the caller must free. A value that needs more than room makes proc fail, and out then stays
// untouched.
template <typename T>
bool encode(bool_t (*proc)(XDR *, T *), T *value, size_t room, fileid *out)
{
    std::vector<char> buf(room);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(room), XDR_ENCODE);
    const bool ok = proc(&x, value);
    const uint32_t len = ok ? XDR_GETPOS(&x) : 0;
    XDR_DESTROY(&x);
    if (!ok)
        return false;
    // malloc(0) may return null, which would pass for memory running out, so at least one byte is
    // asked for.
    out->fileid_val = static_cast<char *>(malloc(len ? len : 1));
    if (!out->fileid_val) {
        fprintf(stderr, "out of memory!\n");
        return false;
    }
    memcpy(out->fileid_val, buf.data(), len);
    out->fileid_len = len;
    return true;
}

// The new form holds the device first and the inode second, each as its low 32 bits.
bool encode_nunixfileid(int64_t inode, int64_t device, fileid *out)
{
    nunixfileid id{static_cast<uint32_t>(device), static_cast<uint32_t>(inode)};
    return encode(xdr_nunixfileid, &id, kFidBuffer, out);
}

// The record of a file id as of t (owned), or absent.
saverec *lookup_fid(fileid *fid, int64_t t)
{
    qvr_key key{};
    key.kind = QVR_KEY_FID;
    // The key borrows the bytes fid points to; they stay the caller's to free after the lookup.
    key.fid = *fid;
    qvr_qtime when{QVR_QT_ASOF, t};
    qvr_lookup_reply reply{};
    errinfo *err = qvr_lookup(&key, &when, &reply);
    if (err || !reply.rec) {
        err_free(err);
        free_rec(reply.rec);
        return nullptr;
    }
    return reply.rec;
}

char sep()
{
    return static_cast<char>(qvr_dirsep());
}

bool ends_with_sep(const std::string &s)
{
    return !s.empty() && s.back() == sep();
}

// The last component, a trailing separator left out; false when there is
// none after a separator.
bool last_component(std::string s, std::string *out)
{
    // With '/' as the separator, "/a/b/" gives "b"; "/" shrinks to an empty string and "b" has no
    // separator, so both give false.
    if (ends_with_sep(s))
        s.pop_back();
    const size_t at = s.rfind(sep());
    if (at == std::string::npos || at + 1 == s.size())
        return false;
    *out = s.substr(at + 1);
    return true;
}

// A moved directory or file: taken when renames are accepted or its last
// component is the one asked for.
bool moved_entry(const std::string &fid, const char *saved, std::string &name)
{
    if (accept_renames()) {
        DPRINTF(1, "inode #%s apparently renamed from `%s' to `%s'\n", fid.c_str(), saved,
                name.c_str());
        name = saved;
        return true;
    }
    // Just the last components are compared: a saved "/old/docs/" may stand for "/new/docs/" but
    // not for "/new/papers/". Until that is settled, name stays as asked.
    std::string theirs, ours;
    if (!last_component(saved, &theirs)) {
        DPRINTF(1, "no dirent name for filename `%s' for rename check\n", saved);
        return false;
    }
    if (!last_component(name, &ours)) {
        DPRINTF(1, "no dirent name for path `%s' for rename check\n", name.c_str());
        return false;
    }
    if (theirs != ours) {
        DPRINTF(1, "rename mismatch on #%s: got `%s' for `%s'\n", fid.c_str(), saved, name.c_str());
        return false;
    }
    DPRINTF(1, "inode #%s renamed from `%s' to `%s'\n", fid.c_str(), saved, name.c_str());
    name = saved;
    return true;
}

// Whether the record of key may stand for name; see lookup_by_fileid.
bool check_fileid_record(fileid *key, int64_t t, std::string &name, uca *ca, saverec **out)
{
    saverec *rec = lookup_fid(key, t);
    if (!rec)
        return false;
    if (!uca_get(rec, ca)) {
        free_rec(rec);
        return false;
    }
    const char *saved = rec->sr_filename ? rec->sr_filename : "";
    const std::string fid = std::to_string(uca_fileid(ca));
    const bool wants_dir = ends_with_sep(name);
    const bool is_dir = uca_is_dir(ca);
    bool ok = false;
    if (wants_dir && !is_dir) {
        DPRINTF(1, "cannot use non directory `%s' for `%s' (inode #%s)\n", saved, name.c_str(),
                fid.c_str());
    } else if (is_dir && !wants_dir && rec->sr_catype != kPlainDirCatype) {
        DPRINTF(1, "cannot use directory `%s' for `%s' (inode #%s)\n", saved, name.c_str(),
                fid.c_str());
    } else if (is_dir || uca_nlink(ca) <= 1) {
        // A file with one link has no second name, so a different path means that it moved.
        // Directories take this branch whatever their link count, which subdirectories raise on
        // many file systems.
        ok = moved_entry(fid, saved, name);
    } else {
        // Another name of a saved file: it is recovered as a link to it.
        DPRINTF(1, "creating hardlink for rename of inode #%s from `%s' to `%s'\n", fid.c_str(),
                saved, name.c_str());
        uca_set_exttype(ca, EXT_HARDLINK);
        // The attributes get a copy of their own, since saved points into the record, which is
        // released separately.
        char *copy = strdup(saved);
        if (copy)
            uca_set_hardlink_path(ca, copy);
        ok = copy && strcmp(uca_hardlink_path(ca), saved) == 0;
        if (!ok)
            fprintf(stderr, "out of memory!\n");
        else
            name = saved;
    }
    // The attributes may already be partly changed here; lookup_by_fileid replaces them before it
    // goes on.
    if (!ok) {
        free_rec(rec);
        return false;
    }
    *out = rec;
    return true;
}

// The old-style list a continuation entry points to (owned), or absent.
odirentry *fetch_odir_cont(const odirentry *entry, int64_t t)
{
    // With t 1000 the lookup is as of 1010, so a continuation saved up to ten seconds after t is
    // still found.
    saverec *rec = getsrbyofileid(&entry->od_fileid, t + 10);
    if (!rec)
        return nullptr;
    uca *o = uca_alloc();
    if (!o) {
        fprintf(stderr, "out of memory!\n");
        free_rec(rec);
        return nullptr;
    }
    odirentry *list = nullptr;
    if (uca_get(rec, o) && uca_is_odir(o)) {
        list = uca_odir(o);
        // Detaches the list so that uca_free does not release what is about to be returned.
        uca_set_odir(o, nullptr);
    }
    uca_free(o);
    free_rec(rec);
    return list;
}

void free_odir(odirentry *l)
{
    while (l) {
        odirentry *n = l->od_next;
        free(l->od_name);
        free(l);
        l = n;
    }
}

void free_ndir(ndirentry *l)
{
    while (l) {
        ndirentry *n = l->nd_next;
        free(l->nd_name);
        free(l);
        l = n;
    }
}

}  // namespace

bool encode_ounixfileid(const ounixfileid *id, fileid *out)
{
    ounixfileid copy = *id;
    return encode(xdr_ounixfileid, &copy, kOldFidBuffer, out);
}

saverec *getsrbyofileid(const ounixfileid *id, int64_t t)
{
    fileid key{};
    if (!encode_ounixfileid(id, &key))
        return nullptr;
    saverec *rec = lookup_fid(&key, t);
    free(key.fileid_val);
    return rec;
}

// At each step the list in ca is the part not yet converted and head the part that is, so both can
// be freed when memory runs out. A continuation that cannot be fetched ends the list there and
// still counts as success.
bool convert_odir_entries(uca *ca, int64_t t)
{
    ndirentry *head = nullptr, **tail = &head;
    // A list that points back into itself through its continuations ends
    // the conversion instead of looping.
    constexpr int kMaxContinuations = 100000;
    int continuations = 0;
    for (odirentry *e = uca_odir(ca); e; e = uca_odir(ca)) {
        uca_set_odir(ca, e->od_next);
        if (e->od_name && *e->od_name) {
            auto *n = static_cast<ndirentry *>(calloc(1, sizeof(ndirentry)));
            if (!n) {
                fprintf(stderr, "out of memory!\n");
                free(e->od_name);
                free(e);
                free_odir(uca_odir(ca));
                uca_set_odir(ca, nullptr);
                free_ndir(head);
                return false;
            }
            // The name moves to the new entry instead of being copied, so only e itself is freed
            // below.
            n->nd_name = e->od_name;
            // Word 2 of the old form is the inode, as lookup_by_fileid fills it.
            n->nd_fileno = e->od_fileid.w[2];
            *tail = n;
            tail = &n->nd_next;
        } else {
            // An entry without a name stands for the rest of the list: what follows it is dropped
            // and the fetched list takes its place. Entries a, b and a nameless one leading to c,
            // d come out as a, b, c, d.
            free(e->od_name);
            free_odir(uca_odir(ca));
            // At most 99999 lists are fetched; the 100000th continuation ends the list.
            uca_set_odir(ca, ++continuations < kMaxContinuations ? fetch_odir_cont(e, t) : nullptr);
        }
        free(e);
    }
    uca_set_exttype(ca, EXT_NDIR);
    uca_set_direntry(ca, head);
    return true;
}

bool lookup_by_fileid(int64_t inode, int64_t device, int64_t t, std::string &name, uca *&ca,
                      saverec **rec)
{
    const std::string asked = name;
    fileid key{};
    if (encode_nunixfileid(inode, device, &key)) {
        const bool ok = check_fileid_record(&key, t, name, ca, rec);
        free(key.fileid_val);
        if (ok)
            return true;
    }
    // A failed try leaves nothing of its record in the attributes.
    uca_free(ca);
    ca = uca_alloc();
    name = asked;
    if (!ca)
        return false;
    ounixfileid old{};
    old.w[1] = static_cast<uint64_t>(device);
    old.w[2] = static_cast<uint64_t>(inode);
    // The bytes of the first key may be freed by now, so its stale pointer is cleared.
    key = fileid{};
    if (!encode_ounixfileid(&old, &key))
        return false;
    const bool ok = check_fileid_record(&key, t, name, ca, rec);
    free(key.fileid_val);
    if (!ok) {
        uca_free(ca);
        ca = uca_alloc();
        name = asked;
    }
    return ok;
}

srlookup *getsrbyfileid(int64_t t, int64_t inode, int64_t device)
{
    fileid key{};
    // Only the new form is tried here, unlike in lookup_by_fileid.
    if (!encode_nunixfileid(inode, device, &key))
        return nullptr;
    saverec *rec = lookup_fid(&key, t);
    free(key.fileid_val);
    if (!rec)
        return nullptr;
    uca *ca = uca_alloc();
    auto *r = ca ? static_cast<srlookup *>(calloc(1, sizeof(srlookup))) : nullptr;
    if (!r) {
        fprintf(stderr, "out of memory!\n");
        uca_free(ca);
        free_rec(rec);
        return nullptr;
    }
    // Ownership goes to r before decoding, so freesr alone cleans up after a failure.
    r->sr = rec;
    r->ca = ca;
    if (!uca_get(rec, ca) || (uca_is_odir(ca) && !convert_odir_entries(ca, t))) {
        freesr(r);
        return nullptr;
    }
    return r;
}
