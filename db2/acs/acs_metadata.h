// The ACS metadata records of one snapshot backup and their writers: the
// key, save-time and object records (XDR on memory streams), the key paths
// of their index entries, the metadata save set "METADATA.<name>" written
// through the module's metadata writer in index name space 27, and the
// joining of an object record's 8192-byte pieces found in the index.
//
// Stored blocks: a key record in 205 bytes, a save-time record in 189, the
// object record in (metadata size + 707 + sum of (path length + 37)) bytes
// cut into pieces; each block is the record followed by zero bytes. The
// classes keep only their last error (an owned copy; a later error
// replaces it). Decoders allocate what they decode for the caller
// (acs_free_object_md, acs_free_key_md, acs_free_sstime_md release it).
#pragma once

#include <cstdint>
#include <vector>

#include "db2/acs/db2acs_api.h"
#include "messages/msgrec.h"
#include "module/session/tqv_index.h"
#include "module/session/tqv_meta.h"
#include "module/util/tqv_buffer.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr.h"

constexpr uint64_t ACS_MD_MAGIC = 88237923;  // 0x05426763
constexpr uint32_t ACS_KEY_BLOCK = 205;
constexpr uint32_t ACS_SSTIME_BLOCK = 189;
constexpr uint32_t ACS_PIECE = 8192;
constexpr uint32_t ACS_NAMESPACE_DB2 = 27;
constexpr uint32_t ACS_NAMESPACE_BACKUP = 1;

// Client-attribute types of the entries.
constexpr uint64_t ACS_CATYPE_INSTANCE = 0x11272007;
constexpr uint64_t ACS_CATYPE_DATABASE = 0x11282007;
constexpr uint64_t ACS_CATYPE_PARTITION = 0x11292007;
constexpr uint64_t ACS_CATYPE_TIMESTAMP = 0x11312007;
constexpr uint64_t ACS_CATYPE_SSTIME = 0x11322007;
constexpr uint64_t ACS_CATYPE_OBJECT = 0x11302007;

// Key path kinds of MetaData::getKeyPath.
enum : int {
    ACS_KEY_DATABASE = 1,
    ACS_KEY_INSTANCE = 2,
    ACS_KEY_PARTITION = 3,
    ACS_KEY_TIMESTAMP = 4,
    ACS_KEY_OBJECT = 5,
    ACS_KEY_SSTIME = 6,
};

struct db2_acs_key_md_s {
    uint64_t magic;
    char *instance;
    char *dbname;
    uint32_t partition;
    char *timestamp;
    uint64_t object_id;
};
typedef db2_acs_key_md_s db2_acs_key_md_t;

struct db2_acs_sstime_md_s {
    uint64_t magic;
    char *db2_user;
    char *dbname;
    char *timestamp;
};

struct db2_acs_path_md_s {
    char *path;
    uint64_t sstime;
    uint32_t group_id;
    db2_acs_path_md_s *next;
};

struct db2_acs_object_md_s {
    uint64_t object_id;  // in memory only: the key of a session's object map
    uint64_t magic;
    uint32_t object_type;
    uint32_t db2_version;
    uint32_t db2_release;
    uint32_t db2_level;
    char *db2_signature;
    uint32_t partition;
    char *timestamp;
    char *host;
    char *dbname;
    char *instance;
    char *owner;
    uint32_t sequence;
    uint32_t post_word1;
    uint32_t post_word2;
    db2_acs_path_md_s *paths;
    uint64_t metadata_size;
    char *metadata;
    uint32_t snapshot_namespace;
};

// Release everything a record holds, and the record; none is accepted.
void acs_free_object_md(db2_acs_object_md_s *md);
void acs_free_paths(db2_acs_path_md_s *paths);
// Release the strings of a decoded record (not the record itself).
void acs_free_key_md(db2_acs_key_md_s *md);
// The key record's XDR filter for callers outside the classes (the DB2
// agent's index listings): both arguments given, else 0; free mode does
// nothing (release a decoded record with acs_free_key_md).
bool_t xdr_qxdb2_acsKeyMetaData(XDR *xdrs, db2_acs_key_md_s *md);
void acs_free_sstime_md(db2_acs_sstime_md_s *md);

class MetaData {
public:
    MetaData();
    ~MetaData();
    MetaData(const MetaData &) = delete;
    MetaData &operator=(const MetaData &) = delete;

    int checkMDValues(db2_acs_info_s *info);
    // Writes the whole metadata save set of one backup object; 0 or -1.
    int writeMD(db2_acs_info_s *info);
    int writeAllMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid, tqv_buffer_t *keyBlock);
    // A heap string the caller frees; "" for an unknown kind or no value.
    char *getKeyPath(int kind, const void *value) const;
    void setErrorInfo(const errinfo *err);
    errinfo *getErrorInfo() const { return m_err; }
    // The save time of the metadata save set writeMD opened (0 before).
    int64_t savetime() const { return m_savetime; }

protected:
    // Records the copy of the module error's record, else the fallback.
    void moduleFailed(tqv_error_t err, const errinfo *fallback);

private:
    errinfo *m_err = nullptr;
    int64_t m_savetime = 0;
};

class KeyMetaData : public MetaData {
public:
    int writeInstanceMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid, tqv_buffer_t *block);
    int writeDatabaseMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid, tqv_buffer_t *block);
    int writePartitionMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid, tqv_buffer_t *block);
    int writeTimeStampMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid, tqv_buffer_t *block);
    // XDR routine: 1 or 0. Free mode does nothing.
    int toXDRKeyMetaData(XDR *xdrs, db2_acs_key_md_s *md) const;

private:
    int writeKey(db2_acs_info_s *info, tqv_meta_t meta, fileid fid, tqv_buffer_t *block, int kind,
                 const void *value, uint64_t catype, const char *what);
};

class SstimeMetaData : public MetaData {
public:
    int createSstimeMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid);
    // One entry per distinct path save time, ascending; -1 without paths.
    int writeSstimeMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid, tqv_buffer_t *block);
    int toXDRSstimeMetaData(XDR *xdrs, db2_acs_sstime_md_s *md) const;
};

class ObjectMetaData : public MetaData {
public:
    int createObjectMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid);
    int writeObjectMD(db2_acs_info_s *info, tqv_meta_t meta, fileid fid, tqv_buffer_t *block);
    int tqvWrite(db2_acs_info_s *info, unsigned long catype, const char *name, fileid *fid,
                 tqv_buffer_t *block, tqv_meta_t meta);
    // Decoding checks that the metadata bytes are as long as their size.
    int toXDRObjectMetaData(XDR *xdrs, db2_acs_object_md_s *md) const;
    // A stored one-entry list reads back; only the empty list's
    // placeholder entry is dropped.
    int toXDRPath(XDR *xdrs, db2_acs_path_md_s **paths) const;
    // Joins the object pieces of a save-time query's records into *out
    // (malloc'd, the caller frees it also on failure). Piece numbers must
    // lie below the number of records and pieces hold at most 8192 bytes.
    static int retrieveObjectMetaDataBuff(const std::vector<tqv_ssinfo_s *> &results, char **out,
                                          unsigned long *outLength);
    // The encoded size of a record's block.
    static uint64_t blockSize(const db2_acs_object_md_s *md);
};
