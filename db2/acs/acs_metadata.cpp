// The ACS metadata records: their XDR routines, key paths, the metadata
// save set's writers and the joining of an object record's pieces.
#include "db2/acs/acs_metadata.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "db2/acs/acs_error.h"
#include "db2/acs/acs_logger.h"
#include "liblocal/core/qjalloc.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "module/app/krix_runhelp.h"
#include "module/session/module_seams.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Stores a DB2 backup's description as entries of a metadata save set and joins the object
// record's pieces again on the way back. writeMD encodes one key block, opens the session and lets
// writeAllMD store that block under four key paths, then the sstime entries, then the object
// record cut into pieces. One XDR routine per record serves both directions, chosen by the
// stream's x_op, so the order of its calls is the stored format. Each MetaData object holds its
// own last error. A failed step ends the writing, and writeMD then closes the session with -1.
constexpr uint32_t kInstanceMax = 129, kDbMax = 9, kTsMax = 15, kHostMax = 256, kOwnerMax = 129;
constexpr uint32_t kSignatureMax = 9, kPathMax = 4096, kUserMax = 129;
// The stored form puts a "more" flag behind each path, so it cannot express a list of none; an
// empty list is written as one entry with this name, kPlaceholderTime and group 0.
constexpr const char kPlaceholder[] = "Hello World!";
constexpr uint64_t kPlaceholderTime = ~0ull;
// Must match what getKeyPath makes for ACS_KEY_OBJECT, because the reader finds the object
// record's pieces by this prefix.
constexpr const char kObjectPrefix[] = "/db2ACS/object/";

bool xdr_text(XDR *xdrs, char **text, uint32_t bound)
{
    return __qjmo_xdr_string(xdrs, text, bound) != 0;
}

// A memory stream over a block; destroyed with the object.
struct MemStream {
    XDR xdrs{};
    MemStream(char *data, uint32_t size, int op)
    {
        __qjmo_xdrmem_create(&xdrs, data, static_cast<int>(size), op);
    }
    ~MemStream() { XDR_DESTROY(&xdrs); }
};

std::string text_of(const char *s)
{
    return s ? s : "";
}

// The ACS information field as a copy the record owns.
char *dup_field(const char *text, size_t size)
{
    // A DB2 field may fill its whole width without a terminator; the length is bounded by size and
    // the extra zeroed byte ends the copy.
    const size_t n = strnlen(text, size);
    char *copy = static_cast<char *>(xcalloc(1, n + 1));
    std::memcpy(copy, text, n);
    return copy;
}

std::string timestamp_of(const db2_acs_info_s *info)
{
    // The reference keeps the array type, so sizeof gives the field's width. createObjInfo must
    // not be null, which callers check first.
    const auto &ts = info->createObjInfo->object.details.timestamp;
    return std::string(ts, strnlen(ts, sizeof ts));
}

}  // namespace

void acs_free_paths(db2_acs_path_md_s *paths)
{
    while (paths) {
        db2_acs_path_md_s *next = paths->next;
        std::free(paths->path);
        std::free(paths);
        paths = next;
    }
}

// Releases a record that owns all its parts, the record itself included. The md built in
// createObjectMD must not come here, since its paths and metadata belong to info.
void acs_free_object_md(db2_acs_object_md_s *md)
{
    if (!md)
        return;
    for (char *s : {md->db2_signature, md->timestamp, md->host, md->dbname, md->instance, md->owner,
                    md->metadata})
        std::free(s);
    acs_free_paths(md->paths);
    std::free(md);
}

void acs_free_key_md(db2_acs_key_md_s *md)
{
    for (char *s : {md->instance, md->dbname, md->timestamp})
        std::free(s);
    md->instance = md->dbname = md->timestamp = nullptr;
}

// Gives the key coder the usual shape of an XDR routine: 1 for success, 0 for failure or a null
// argument.
bool_t xdr_qxdb2_acsKeyMetaData(XDR *xdrs, db2_acs_key_md_s *md)
{
    static const char fn[] = "xdr_qxdb2_acsKeyMetaData";
    DPRINTF(5, "%s: ENTER\n", fn);
    if (!xdrs || !md)
        return 0;
    const KeyMetaData coder;
    const bool_t ok = coder.toXDRKeyMetaData(xdrs, md) ? 1 : 0;
    DPRINTF(5, "%s: EXIT\n", fn);
    return ok;
}

void acs_free_sstime_md(db2_acs_sstime_md_s *md)
{
    for (char *s : {md->db2_user, md->dbname, md->timestamp})
        std::free(s);
    md->db2_user = md->dbname = md->timestamp = nullptr;
}

MetaData::MetaData() = default;

MetaData::~MetaData()
{
    acs_err_release(m_err);
}

// Stores a copy, so records from the message ring may be passed. The latest call wins, and a null
// err leaves the former error standing.
void MetaData::setErrorInfo(const errinfo *err)
{
    acs_err_replace(&m_err, err);
}

// Takes over err: its own record is preferred, and fallback serves when it has none. The copy must
// be made before tqv_error_destroy, as the record hangs on err.
void MetaData::moduleFailed(tqv_error_t err, const errinfo *fallback)
{
    setErrorInfo(err && err->err ? err->err : fallback);
    tqv_error_destroy(err);
}

// Returns a heap string the caller frees. The kind decides how value is read: a uint16_t for a
// partition, a uint64_t for an object, a C string otherwise. A null value or an unknown kind
// leaves the path empty, which writeKey and writeObjectMD test for.
char *MetaData::getKeyPath(int kind, const void *value) const
{
    AcsTrace t("MetaData::getKeyPath(int, void *)");
    char path[12288] = "";
    if (value) {
        switch (kind) {
        case ACS_KEY_DATABASE:
            std::snprintf(path, sizeof path, "/db2ACS/database/%s",
                          static_cast<const char *>(value));
            break;
        case ACS_KEY_INSTANCE:
            std::snprintf(path, sizeof path, "/db2ACS/instance/%s",
                          static_cast<const char *>(value));
            break;
        case ACS_KEY_PARTITION:
            std::snprintf(path, sizeof path, "/db2ACS/partition/%hu",
                          *static_cast<const uint16_t *>(value));
            break;
        case ACS_KEY_TIMESTAMP:
            std::snprintf(path, sizeof path, "/db2ACS/timestamp/%s",
                          static_cast<const char *>(value));
            break;
        case ACS_KEY_OBJECT:
            std::snprintf(path, sizeof path, "/db2ACS/object/%" PRIu64,
                          *static_cast<const uint64_t *>(value));
            break;
        case ACS_KEY_SSTIME:
            std::snprintf(path, sizeof path, "/db2ACS/sstime/%s", static_cast<const char *>(value));
            break;
        default:
            break;
        }
    }
    return xstrdup(path);
}

// Reports the first test that fails, as -1 with the error kept. The order matters: info is tested
// before its fields and createObjInfo before timestamp_of follows it. Writers that run this check
// rely on createObjInfo, postObjInfo, metaData and obj_md being there afterwards.
int MetaData::checkMDValues(db2_acs_info_s *info)
{
    AcsTrace t("MetaData::checkMDValues(db2_acs_info_t*)");
    errinfo *err = nullptr;
    if (!info)
        err = msg_create(68200, 5, "ERROR:Invalid pointer %s\n", ARGDESC_STRING, "i_db2InfoP");
    else if (!info->sessionInfo.instance[0])
        err = msg_create(68262, 5, "ERROR: Invalid instance: %s\n", ARGDESC_STRING, "");
    else if (!info->sessionInfo.db[0])
        err = msg_create(68263, 5, "ERROR: Invalid database name: %s\n", ARGDESC_STRING, "");
    else if (info->sessionInfo.dbPartitionNum < 0)
        err =
            msg_create(68264, 5, "ERROR: Invalid partition number: %d\n", ARGDESC_INT,
                       std::to_string(static_cast<int>(info->sessionInfo.dbPartitionNum)).c_str());
    else if (info->objectID == 0)
        err = msg_create(125470, 55000,
                         "Unable to retrieve the metadata object. The object ID, '%d', is "
                         "invalid.\n",
                         ARGDESC_INT, std::to_string(0).c_str());
    else if (!info->createObjInfo)
        err = msg_create(68237, 5, "ERROR: Invalid pointer %s\n", ARGDESC_STRING,
                         "i_db2Info->createObjInfo");
    else if (timestamp_of(info).empty())
        err = msg_create(68266, 5, "ERROR: Invalid timestamp  %s\n", ARGDESC_STRING, "");
    else if (!info->postObjInfo)
        err = msg_create(68237, 5, "ERROR: Invalid pointer %s\n", ARGDESC_STRING,
                         "i_db2Info->postObjInfo");
    else if (!info->metaData)
        err = msg_create(68237, 5, "ERROR: Invalid pointer %s\n", ARGDESC_STRING,
                         "i_db2Info->metaData");
    else if (!info->obj_md)
        err = msg_create(68237, 5, "ERROR: Invalid pointer %s\n", ARGDESC_STRING,
                         "i_db2Info->obj_md");
    if (!err)
        return 0;
    setErrorInfo(err);
    return -1;
}

// Encodes or decodes by the stream's x_op in one fixed order: magic, instance, database,
// timestamp, partition, object ID. Stored key blocks become unreadable if a field moves. The chain
// stops at the first failure, so after a failed decode md may hold some strings the caller still
// has to free.
int KeyMetaData::toXDRKeyMetaData(XDR *xdrs, db2_acs_key_md_s *md) const
{
    AcsTrace t("KeyMetaData::toXDRKeyMetaData(XDR*,db2_acs_key_md_t*)");
    // Reports success without freeing; acs_free_key_md releases the strings.
    if (xdrs->x_op == XDR_FREE)
        return 1;
    return __qjmo_xdr_uint64_t(xdrs, &md->magic) && xdr_text(xdrs, &md->instance, kInstanceMax) &&
           xdr_text(xdrs, &md->dbname, kDbMax) && xdr_text(xdrs, &md->timestamp, kTsMax) &&
           __qjmo_xdr_uint32_t(xdrs, &md->partition) && __qjmo_xdr_uint64_t(xdrs, &md->object_id);
}

int SstimeMetaData::toXDRSstimeMetaData(XDR *xdrs, db2_acs_sstime_md_s *md) const
{
    AcsTrace t("SstimeMetaData::toXDRSstimeMetaData(XDR*,db2_acs_key_md_t*)");
    if (xdrs->x_op == XDR_FREE)
        return 1;
    // The block names the user, database and timestamp but not the snapshot time, which
    // writeSstimeMD puts into the path.
    return __qjmo_xdr_uint64_t(xdrs, &md->magic) && xdr_text(xdrs, &md->db2_user, kUserMax) &&
           xdr_text(xdrs, &md->dbname, kDbMax) && xdr_text(xdrs, &md->timestamp, kTsMax);
}

// Writes or reads the list as entries of name, time, group and a flag that is 1 while another
// entry follows. Decoding puts each new node at the head, so paths stored as A, B, C come back as
// C, B, A. A failed decode leaves *paths null with nothing left to free.
int ObjectMetaData::toXDRPath(XDR *xdrs, db2_acs_path_md_s **paths) const
{
    AcsTrace t("ObjectMetaData::toXDRPath()");
    if (xdrs->x_op == XDR_FREE) {
        acs_free_paths(*paths);
        *paths = nullptr;
        return 1;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        const db2_acs_path_md_s *p = *paths;
        if (!p) {
            char *name = const_cast<char *>(kPlaceholder);
            uint64_t time = kPlaceholderTime;
            uint32_t group = 0;
            int more = 0;
            return xdr_text(xdrs, &name, kPathMax) && __qjmo_xdr_uint64_t(xdrs, &time) &&
                   __qjmo_xdr_uint32_t(xdrs, &group) && __qjmo_xdr_int(xdrs, &more);
        }
        for (; p; p = p->next) {
            char *name = p->path;
            uint64_t time = p->sstime;
            uint32_t group = p->group_id;
            // Two paths give 1 and then 0; the reader stops at the 0.
            int more = p->next ? 1 : 0;
            if (!xdr_text(xdrs, &name, kPathMax) || !__qjmo_xdr_uint64_t(xdrs, &time) ||
                !__qjmo_xdr_uint32_t(xdrs, &group) || !__qjmo_xdr_int(xdrs, &more))
                return 0;
        }
        return 1;
    }
    *paths = nullptr;
    for (bool first = true;; first = false) {
        char *name = nullptr;
        uint64_t time = 0;
        uint32_t group = 0;
        int more = 0;
        if (!xdr_text(xdrs, &name, kPathMax) || !__qjmo_xdr_uint64_t(xdrs, &time) ||
            !__qjmo_xdr_uint32_t(xdrs, &group) || !__qjmo_xdr_int(xdrs, &more)) {
            // name can be set already when a later field fails, and no node owns it yet.
            std::free(name);
            acs_free_paths(*paths);
            *paths = nullptr;
            return 0;
        }
        // A lone entry is either the empty list's placeholder or one real path.
        const bool placeholder = first && !more && name && std::strcmp(name, kPlaceholder) == 0 &&
                                 time == kPlaceholderTime && group == 0;
        if (placeholder) {
            std::free(name);
            return 1;
        }
        if (!name || !*name) {
            std::free(name);
            acs_free_paths(*paths);
            *paths = nullptr;
            return 0;
        }
        auto *node = static_cast<db2_acs_path_md_s *>(xcalloc(1, sizeof(db2_acs_path_md_s)));
        // The node takes the decoded string over, so name is not freed from here on.
        node->path = name;
        node->sstime = time;
        node->group_id = group;
        node->next = *paths;
        *paths = node;
        if (!more)
            return 1;
    }
}

// Codes the object record in its stored order, with the namespace last. A failed decode may leave
// strings and paths in md for acs_free_object_md.
int ObjectMetaData::toXDRObjectMetaData(XDR *xdrs, db2_acs_object_md_s *md) const
{
    static const char fn[] = "ObjectMetaData::toXDRObjectMetaData()";
    AcsTrace t(fn);
    // Only the metadata bytes are released here; the strings and paths stay with the record.
    if (xdrs->x_op == XDR_FREE) {
        std::free(md->metadata);
        md->metadata = nullptr;
        return 1;
    }
    if (!__qjmo_xdr_uint64_t(xdrs, &md->magic) || !__qjmo_xdr_uint32_t(xdrs, &md->object_type) ||
        !__qjmo_xdr_uint32_t(xdrs, &md->db2_version) ||
        !__qjmo_xdr_uint32_t(xdrs, &md->db2_release) ||
        !__qjmo_xdr_uint32_t(xdrs, &md->db2_level) ||
        !xdr_text(xdrs, &md->db2_signature, kSignatureMax) ||
        !__qjmo_xdr_uint32_t(xdrs, &md->partition) || !xdr_text(xdrs, &md->timestamp, kTsMax) ||
        !xdr_text(xdrs, &md->host, kHostMax) || !xdr_text(xdrs, &md->dbname, kDbMax) ||
        !xdr_text(xdrs, &md->instance, kInstanceMax) || !xdr_text(xdrs, &md->owner, kOwnerMax) ||
        !__qjmo_xdr_uint32_t(xdrs, &md->sequence) || !__qjmo_xdr_uint32_t(xdrs, &md->post_word1) ||
        !__qjmo_xdr_uint32_t(xdrs, &md->post_word2) || !toXDRPath(xdrs, &md->paths) ||
        !__qjmo_xdr_uint64_t(xdrs, &md->metadata_size))
        return 0;
    // The byte coder counts in 32 bits, so it gets its own variable: the size to write when
    // encoding, overwritten with the stored count when decoding.
    uint32_t length = static_cast<uint32_t>(md->metadata_size);
    if (!__qjmo_xdr_bytes(xdrs, &md->metadata, &length, ~0u))
        return 0;
    // A reader copies metadata_size bytes out: it must be what is stored.
    if (xdrs->x_op == XDR_DECODE && length != md->metadata_size) {
        std::free(md->metadata);
        md->metadata = nullptr;
        return 0;
    }
    if (xdrs->x_op == XDR_ENCODE)
        return __qjmo_xdr_uint32_t(xdrs, &md->snapshot_namespace);
    // A memory stream keeps its unread byte count in x_handy, so this test holds for such streams
    // alone. With 0 to 3 bytes left the record ends behind its metadata and counts as
    // ACS_NAMESPACE_BACKUP; with 4 or more the value is read.
    const int left = xdrs->x_handy;
    DPRINTF(5, "%s: Peek size and expected size in retrieving snapshot namespace: %d - %d.\n", fn,
            left, 4);
    if (left < 4) {
        md->snapshot_namespace = ACS_NAMESPACE_BACKUP;
        DPRINTF(5,
                "%s: Peek size is less than expected, set the snapshot namespace to default "
                "value 'backup'.\n",
                fn);
    } else if (!__qjmo_xdr_uint32_t(xdrs, &md->snapshot_namespace)) {
        DPRINTF(1, "%s: Cannot xdr and retrieve the snapshot namespace.\n", fn);
        return 0;
    }
    DPRINTF(5, "%s: The retrieved namespace for the snapshot is %d.\n", fn,
            static_cast<int>(md->snapshot_namespace));
    return 1;
}

// An upper bound for the encoded size. With each text at its XDR limit, everything but the paths
// and metadata bytes takes at most 643 bytes including padding, and the empty list's placeholder
// 32, so 675 fit into the 707. A path needs at most its length plus 23 (count 4, padding 3, time
// 8, group and flag 4 each) and gets 37. New fields must be covered here too, or encoding runs out
// of room.
uint64_t ObjectMetaData::blockSize(const db2_acs_object_md_s *md)
{
    uint64_t size = static_cast<uint32_t>(md->metadata_size) + 707ull;
    for (const db2_acs_path_md_s *p = md->paths; p; p = p->next)
        size += std::strlen(p->path ? p->path : "") + 37;
    return size;
}

// Stores the shared key block under the path for kind; the four writers differ just in path and
// entry class. They pass a null info on with an empty or zero value, so it is reported here with
// 68237. block must not be null.
int KeyMetaData::writeKey(db2_acs_info_s *info, tqv_meta_t meta, fileid fid, tqv_buffer_t *block,
                          int kind, const void *value, uint64_t catype, const char *what)
{
    if (!info || !meta) {
        setErrorInfo(msg_create(68237, 5, "ERROR: Invalid pointer %s\n", ARGDESC_STRING,
                                "i_db2InfoP,i_tqvMetaP or i_tqvMetaP"));
        return -1;
    }
    char *path = getKeyPath(kind, value);
    int rc = 0;
    if (!*path) {
        setErrorInfo(msg_create(68275, 5, "ERROR: Invalid %s path.\n", ARGDESC_STRING, what));
        rc = -1;
    } else if (tqv_error_t err = tqv_meta_write(meta, path, &fid, catype,
                                                static_cast<uint32_t>(block->length),
                                                reinterpret_cast<char *>(block->data))) {
        moduleFailed(err, msg_create(68277, 5, "ERROR: Can't write metadata %s failed.\n",
                                     ARGDESC_STRING, "tqv_meta_write"));
        rc = -1;
    }
    std::free(path);
    return rc;
}

int KeyMetaData::writeInstanceMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid,
                                 tqv_buffer_t *block)
{
    AcsTrace t("KeyMetaData::writeInstanceMD(db2_acs_info_t*,tqv_meta_t*,fileid,tqv_buffer_t)");
    const std::string v = info ? std::string(info->sessionInfo.instance,
                                             strnlen(info->sessionInfo.instance, kInstanceMax))
                               : "";
    return writeKey(info, meta, fid, block, ACS_KEY_INSTANCE, v.c_str(), ACS_CATYPE_INSTANCE,
                    "instance key");
}

int KeyMetaData::writeDatabaseMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid,
                                 tqv_buffer_t *block)
{
    AcsTrace t("KeyMetaData::writeDatabaseMD(db2_acs_info_t*,tqv_meta_t*,fileid,tqv_buffer_t*)");
    const std::string v =
        info ? std::string(info->sessionInfo.db, strnlen(info->sessionInfo.db, kDbMax)) : "";
    return writeKey(info, meta, fid, block, ACS_KEY_DATABASE, v.c_str(), ACS_CATYPE_DATABASE,
                    "database key");
}

int KeyMetaData::writePartitionMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid,
                                  tqv_buffer_t *block)
{
    AcsTrace t("KeyMetaData::writePartitionMD(db2_acs_info_t*,tqv_meta_t*,fileid,tqv_buffer_t*)");
    // getKeyPath reads the partition through a uint16_t pointer, so the value is narrowed into a
    // variable of exactly that type; partition 3 gives /db2ACS/partition/3.
    const uint16_t part = info ? static_cast<uint16_t>(info->sessionInfo.dbPartitionNum) : 0;
    return writeKey(info, meta, fid, block, ACS_KEY_PARTITION, &part, ACS_CATYPE_PARTITION,
                    "partition key");
}

int KeyMetaData::writeTimeStampMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid,
                                  tqv_buffer_t *block)
{
    AcsTrace t("KeyMetaData::writeTimeStampMD(db2_acs_info_t*,tqv_meta_t*,fileid,tqv_buffer_t*)");
    const std::string v = info && info->createObjInfo ? timestamp_of(info) : "";
    return writeKey(info, meta, fid, block, ACS_KEY_TIMESTAMP, v.c_str(), ACS_CATYPE_TIMESTAMP,
                    "timestamp key");
}

// Encodes one block and has writeSstimeMD store it for the snapshot times. The check at the top
// also covers obj_md, which writeSstimeMD follows untested.
int SstimeMetaData::createSstimeMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid)
{
    AcsTrace t("SstimeMetaData::createSstimeMD(db2_acs_info_t*,tqv_meta_t*,fileid)");
    if (checkMDValues(info) != 0)
        return -1;
    if (!meta) {
        setErrorInfo(
            msg_create(68237, 5, "ERROR: Invalid pointer %s\n", ARGDESC_STRING, "i_tqvMetaP"));
        return -1;
    }
    // These copies give the coder writable, terminated strings. md borrows their memory, so they
    // must outlive the encoding and md must not go to acs_free_sstime_md.
    std::string user(info->db2User, strnlen(info->db2User, sizeof info->db2User));
    std::string db(info->sessionInfo.db, strnlen(info->sessionInfo.db, kDbMax));
    std::string ts = timestamp_of(info);
    db2_acs_sstime_md_s md{ACS_MD_MAGIC, user.data(), db.data(), ts.data()};
    tqv_buffer_t *block = tqv_buffer_create(ACS_SSTIME_BLOCK);
    int rc = -1;
    {
        // Scoped so that the stream is destroyed before the buffer it points into.
        MemStream s(reinterpret_cast<char *>(block->data), ACS_SSTIME_BLOCK, XDR_ENCODE);
        if (!toXDRSstimeMetaData(&s.xdrs, &md))
            setErrorInfo(msg_create(68587, 5, "ERROR: The Db2 ACS Sstime metadata can't be XDR'd"));
        else
            rc = writeSstimeMD(info, meta, fid, block);
    }
    tqv_buffer_destroy(block);
    return rc;
}

// Writes the same block once per distinct snapshot time; the time appears in the path alone. Path
// entries with times 100, 100 and 200 give two writes, /db2ACS/sstime/100 and /db2ACS/sstime/200.
// A failed write leaves the earlier ones in the session for writeMD to abandon.
int SstimeMetaData::writeSstimeMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid,
                                  tqv_buffer_t *block)
{
    AcsTrace t("SstimeMetaData::writeSstimeMD(db2_acs_info_t*,tqv_meta_t*,fileid,tqv_buffer_t)");
    std::map<int64_t, uint64_t> times;
    for (const db2_acs_path_md_s *p = info->obj_md->paths; p; p = p->next)
        times.emplace(static_cast<int64_t>(p->sstime), p->sstime);
    int written = 0;
    for (const auto &entry : times) {
        char text[32];
        std::snprintf(text, sizeof text, "%" PRIu64, entry.second);
        char *path = getKeyPath(ACS_KEY_SSTIME, text);
        tqv_error_t err = tqv_meta_write(meta, path, &fid, ACS_CATYPE_SSTIME,
                                         static_cast<uint32_t>(block->length),
                                         reinterpret_cast<char *>(block->data));
        std::free(path);
        if (err) {
            moduleFailed(err, msg_create(68277, 5, "ERROR: Can't write metadata %s failed.\n",
                                         ARGDESC_STRING, "tqv_meta_write"));
            return -1;
        }
        ++written;
    }
    // An empty path list is a failure as well, without a text of its own; writeAllMD supplies one.
    return written > 0 ? 0 : -1;
}

// Assembles the object record from the DB2 structures, encodes it into a buffer sized by blockSize
// and passes it to writeObjectMD. md mixes owned copies with borrowed pointers, so the clean-up
// frees its members selectively.
int ObjectMetaData::createObjectMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid)
{
    AcsTrace t("ObjectMetaData::createObjectMD()");
    if (checkMDValues(info) != 0)
        return -1;
    if (!meta) {
        setErrorInfo(
            msg_create(68237, 5, "ERROR: Invalid pointer %s\n", ARGDESC_STRING, "i_tqvMetaP"));
        return -1;
    }
    const db2ACS_SessionInfo &si = info->sessionInfo;
    const db2ACS_CreateObjectInfo &co = *info->createObjInfo;
    db2_acs_object_md_s md{};
    md.magic = ACS_MD_MAGIC;
    md.object_type = co.object.type;
    md.db2_version = si.db2ID.version;
    md.db2_release = si.db2ID.release;
    md.db2_level = si.db2ID.level;
    md.db2_signature = dup_field(si.db2ID.signature, sizeof si.db2ID.signature);
    md.partition = static_cast<uint16_t>(si.dbPartitionNum);
    md.timestamp = xstrdup(timestamp_of(info).c_str());
    md.host = dup_field(si.host, sizeof si.host);
    md.dbname = dup_field(si.db, sizeof si.db);
    md.instance = dup_field(si.instance, sizeof si.instance);
    md.owner = dup_field(co.object.owner, sizeof co.object.owner);
    // The sequence number is taken for object types 1 and 4; other types store 0.
    md.sequence = co.object.type == 1 || co.object.type == 4 ? co.object.details.sequenceNum : 0;
    md.post_word1 = info->postObjInfo->word1;
    md.post_word2 = info->postObjInfo->word2;
    // Borrowed from info together with the metadata bytes: not copied here and not freed below.
    md.paths = info->obj_md->paths;
    md.metadata_size = info->metaData->size;
    md.metadata = static_cast<char *>(info->metaData->data);
    md.snapshot_namespace = ACS_NAMESPACE_DB2;
    const uint64_t size = blockSize(&md);
    tqv_buffer_t *block = tqv_buffer_create(size);
    int rc = -1;
    if (block) {
        MemStream s(reinterpret_cast<char *>(block->data), static_cast<uint32_t>(size), XDR_ENCODE);
        if (!toXDRObjectMetaData(&s.xdrs, &md))
            setErrorInfo(msg_create(68274, 5, "ERROR: The Db2 ACS Object metadata can't be XDR'd"));
        else if ((rc = writeObjectMD(info, meta, fid, block)) != 0)
            setErrorInfo(msg_create(68272, 5, "Error while writing %s metadata.\n", ARGDESC_STRING,
                                    "object"));
    }
    tqv_buffer_destroy(block);
    for (char *s : {md.db2_signature, md.timestamp, md.host, md.dbname, md.instance, md.owner})
        std::free(s);
    return rc;
}

// Stores the encoded record under the object ID's path. On a failed write its general text
// replaces the more exact one that tqvWrite kept, as setErrorInfo holds one record.
int ObjectMetaData::writeObjectMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid,
                                  tqv_buffer_t *block)
{
    AcsTrace t("ObjectMetaData::writeObjectMD()");
    char *path = getKeyPath(ACS_KEY_OBJECT, &info->objectID);
    int rc = -1;
    if (!*path)
        setErrorInfo(
            msg_create(68275, 5, "ERROR: Invalid %s path.\n", ARGDESC_STRING, "object key"));
    else if ((rc = tqvWrite(info, ACS_CATYPE_OBJECT, path, &fid, block, meta)) != 0)
        setErrorInfo(msg_create(68276, 5, "Error while writing object metadata.\n"));
    std::free(path);
    return rc;
}

// Cuts the block into pieces of at most ACS_PIECE bytes and writes them under numbered names, the
// form retrieveObjectMetaDataBuff expects. It stops at the first failed write; pieces already
// written stay in the session.
int ObjectMetaData::tqvWrite(db2_acs_info_s *info, unsigned long catype, const char *name,
                             fileid *fid, tqv_buffer_t *block, tqv_meta_t meta)
{
    AcsTrace t("ObjectMetaData::tqvWrite()");
    if (!info || !meta || !block || !name) {
        setErrorInfo(msg_create(68237, 55000, "ERROR: Invalid pointer %s\n", ARGDESC_STRING,
                                "i_db2InfoP,i_tqvMetaP,i_tqvMetaP or i_pathP"));
        return -1;
    }
    tqv_buffer_t *pieces = nullptr;
    if (tqv_error_t err = tqv_buffer_split(&pieces, ACS_PIECE, block->data, block->length)) {
        moduleFailed(err, msg_create(68278, 5, "Error while splitting the metadata buffer"));
        return -1;
    }
    int rc = 0;
    int n = 0;
    for (tqv_buffer_t *p = pieces; p && rc == 0; p = p->next, ++n) {
        std::string piece_name = name;
        // The first piece keeps the plain name: object 42 in three pieces becomes
        // /db2ACS/object/42, /db2ACS/object/42<1> and /db2ACS/object/42<2>.
        if (n > 0) {
            log_mesg("Allocating memory for the split buffer.", 3);
            piece_name += "<" + std::to_string(n) + ">";
        }
        if (tqv_error_t err = tqv_meta_write(meta, piece_name.c_str(), fid, catype,
                                             static_cast<uint32_t>(p->length),
                                             reinterpret_cast<char *>(p->data))) {
            moduleFailed(err, msg_create(68277, 5, "ERROR: Can't write metadata %s failed.\n",
                                         ARGDESC_STRING, "tqv_meta_write"));
            rc = -1;
        }
    }
    tqv_buffer_destroy(pieces);
    return rc;
}

// Returns at the first failure with an error kept and undoes nothing; the caller has to abandon
// the session. A change in the number of entries written here also touches the reader's minimum of
// six records.
int MetaData::writeAllMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid, tqv_buffer_t *keyBlock)
{
    AcsTrace t("MetaData::writeAllMD(db2_acs_info_t*,tqv_meta_t*,fileid)");
    struct Step {
        int (KeyMetaData::*write)(db2_acs_info_s *, tqv_meta_t, fileid, tqv_buffer_t *);
        const char *what;
    };
    static const Step keys[] = {{&KeyMetaData::writeInstanceMD, "instance"},
                                {&KeyMetaData::writeDatabaseMD, "database"},
                                {&KeyMetaData::writePartitionMD, "partition"},
                                {&KeyMetaData::writeTimeStampMD, "timestamp"}};
    for (const Step &step : keys) {
        KeyMetaData key;
        if ((key.*step.write)(info, meta, fid, keyBlock) != 0) {
            setErrorInfo(key.getErrorInfo());
            setErrorInfo(msg_create(68272, 5, "Error while writing %s metadata.\n", ARGDESC_STRING,
                                    step.what));
            return -1;
        }
    }
    SstimeMetaData sstime;
    if (sstime.createSstimeMD(info, meta, fid) != 0) {
        setErrorInfo(msg_create(68585, 5, "Error while creating sstime metadata.\n"));
        return -1;
    }
    ObjectMetaData object;
    if (object.createObjectMD(info, meta, fid) != 0) {
        setErrorInfo(msg_create(68273, 5, "Error while creating object metadata.\n"));
        return -1;
    }
    return 0;
}

// Writes the complete metadata save set; 0 means written and closed without error. A failure after
// the buffers exist sets rc and runs on to the common clean-up, so that meta is closed and
// destroyed.
int MetaData::writeMD(db2_acs_info_s *info)
{
    AcsTrace t("MetaData::writeMD(db2_acs_info_t*)");
    if (checkMDValues(info) != 0) {
        setErrorInfo(msg_create(68267, 5, "The call %s failed\n", ARGDESC_STRING, "checkMDValues"));
        return -1;
    }
    // fid points into this buffer, so it has to live until the last write is done.
    std::vector<char> fid_buf(1034);
    tqv_buffer_t *keyBlock = tqv_buffer_create(ACS_KEY_BLOCK);
    tqv_meta_t meta = tqv_meta_create(info->logger);
    std::string instance(info->sessionInfo.instance,
                         strnlen(info->sessionInfo.instance, kInstanceMax));
    std::string db(info->sessionInfo.db, strnlen(info->sessionInfo.db, kDbMax));
    std::string ts = timestamp_of(info);
    db2_acs_key_md_s key{ACS_MD_MAGIC, instance.data(),
                         db.data(),    static_cast<uint16_t>(info->sessionInfo.dbPartitionNum),
                         ts.data(),    info->objectID};
    int rc = 0;
    {
        KeyMetaData coder;
        MemStream s(reinterpret_cast<char *>(keyBlock->data), ACS_KEY_BLOCK, XDR_ENCODE);
        if (!coder.toXDRKeyMetaData(&s.xdrs, &key)) {
            setErrorInfo(msg_create(68249, 5, "ERROR: The Db2 ACS Key metadata can't be XDR'd"));
            rc = -1;
        }
    }
    const std::string ssname = ("METADATA." + text_of(info->savesetName)).substr(0, 12287);
    log_fmt(3, "%s", ssname.c_str());
    if (rc == 0 && meta) {
        meta->attributes = attrlist_dup(info->cfgAttrList);
        const char *job = attrlist_getvalue(info->cfgAttrList, "QVR_PARENT_JOBID");
        const uint32_t parent = job && *job ? static_cast<uint32_t>(std::atoi(job)) : 0;
        log_fmt(1, "Parent job id:%s", job ? job : "");
        tqv_error_t err = tqv_meta_open(meta, info->server, info->client, info->pool, info->group,
                                        info->retentionTime, info->browseTime, ACS_NAMESPACE_DB2, 0,
                                        ssname.c_str(), &m_savetime, parent);
        if (err) {
            moduleFailed(err, msg_create(68269, 5, "Error while connecting to server.%s\n",
                                         ARGDESC_STRING, "tqv_meta_open"));
            rc = -1;
        } else {
            da_job_update_client_info(info->client);
            qjui_t ssid{};
            qvr_get_ssid(&ssid);
            MemStream s(fid_buf.data(), static_cast<uint32_t>(fid_buf.size()), XDR_ENCODE);
            xdr_ssid_t(&s.xdrs, &ssid);
            // XDR_GETPOS is the count of bytes just encoded, so the file ID covers the save set ID
            // and not the whole buffer.
            fileid fid{XDR_GETPOS(&s.xdrs), fid_buf.data()};
            if (writeAllMD(info, meta, fid, keyBlock) != 0) {
                setErrorInfo(msg_create(125471, 55000,
                                        "Unable to save the metadata of the backup. An error "
                                        "occured in recording the metadata.\n"));
                // A save set missing its entries is not committed.
                if (tqv_error_t abort_err = module_sess_close(meta->session, -1))
                    tqv_error_destroy(abort_err);
                // The session is closed already; open is cleared to match, since tqv_meta_close
                // still runs on meta below.
                meta->open = 0;
                // No save time is left standing for a save set that was not committed.
                m_savetime = 0;
                rc = -1;
            }
        }
    } else if (rc == 0) {
        rc = -1;
    }
    if (meta) {
        // A failing close makes the whole call fail, even when all entries were written, and its
        // text replaces an earlier one.
        if (tqv_error_t err = tqv_meta_close(meta)) {
            tqv_error_destroy(err);
            setErrorInfo(msg_create(125472, 55000,
                                    "Unable to complete the saving of the metadata of the "
                                    "backup. An error occured in closing the index session.\n"));
            rc = -1;
        }
        tqv_meta_destroy(meta);
    }
    tqv_buffer_destroy(keyBlock);
    return rc;
}

// Collects the pieces of the object record from query results, orders them by the number in their
// names and joins them. *out is allocated here and the caller frees it, also after -1, when it can
// hold the pieces joined before a gap.
int ObjectMetaData::retrieveObjectMetaDataBuff(const std::vector<tqv_ssinfo_s *> &results,
                                               char **out, unsigned long *outLength)
{
    AcsTrace t("ObjectMetaData::retrieveObjectMetaDataBuff()");
    *out = nullptr;
    *outLength = 0;
    std::vector<const idxrec6 *> records;
    for (const tqv_ssinfo_s *r : results)
        for (uint32_t i = 0; r && r->records && i < r->count; ++i)
            if (r->records[i])
                records.push_back(r->records[i]);
    DPRINTF(5, "Number of query-by-time records found: %lu.\n",
            static_cast<unsigned long>(records.size()));
    // The smallest set writeAllMD produces has six entries: four keys, one sstime and one object
    // piece. Fewer means the set is incomplete.
    if (records.size() <= 5) {
        log_mesg("Number of records is less than 6.", 0);
        return -1;
    }
    // There cannot be more pieces than records, so a slot per record is enough and a higher number
    // is refused below.
    std::vector<const idxrec6 *> slots(records.size(), nullptr);
    size_t count = 0;
    for (const idxrec6 *rec : records) {
        const char *name = rec->sr_filename;
        if (!name || std::strncmp(name, kObjectPrefix, sizeof kObjectPrefix - 1) != 0)
            continue;
        // A name without brackets is piece 0; one ending in <2> is piece 2.
        long piece = 0;
        const char *open = std::strchr(name, '<');
        const char *close = open ? std::strchr(open, '>') : nullptr;
        if (open && close)
            piece = std::strtol(open + 1, nullptr, 10);
        if (piece < 0)
            piece = 0;
        // Both limits guard memory: the number indexes slots, and the joined buffer reserves
        // ACS_PIECE bytes per piece.
        if (static_cast<size_t>(piece) >= slots.size() ||
            rec->sr_cattr.clientattr_len > ACS_PIECE) {
            log_mesg("The split metadata index is corrupted.", 0);
            return -1;
        }
        // A repeated piece number counts once, and the later record replaces the earlier.
        if (!slots[piece])
            ++count;
        slots[piece] = rec;
    }
    *out = static_cast<char *>(xcalloc(count ? count : 1, ACS_PIECE));
    // count is the number of different pieces, so the slots below it must all be filled. Pieces 0,
    // 1 and 3 give a count of 3 with slot 2 empty, which is an error. Without any object piece the
    // loop does not run and the result is 0 with length 0.
    for (size_t k = 0; k < count; ++k) {
        if (!slots[k]) {
            log_mesg("The split metadata index is corrupted.", 0);
            DPRINTF(0, "ERROR: The split metadata with index %lu is missing.\n",
                    static_cast<unsigned long>(k));
            return -1;
        }
        std::memcpy(*out + *outLength, slots[k]->sr_cattr.clientattr_val,
                    slots[k]->sr_cattr.clientattr_len);
        *outLength += slots[k]->sr_cattr.clientattr_len;
    }
    return 0;
}
