// The description of an Oracle disk backup that the agent stores at the
// backup server: database name, datafiles, archived logs, control file and
// spfile flags and the backup pieces, with the XDR routines that encode,
// decode and free it, and the file id of its save files.
//
// Wire form (RFC 4506): version, a present word, the database name, the two
// flags, each list as a present word and per node its fields and a more
// word, the pieces as an optional value list, the attributes as an optional
// attribute list. SCNs travel as their low 32 bits; when one does not fit,
// attrs carries every SCN of its list exactly (QXORA_MD_*_ATTR, decimal, in
// list order). Null strings are encoded as empty ones.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "rpc/lib/xdr/xdr.h"

struct qxora_md_datafile {
    qxora_md_datafile *next;
    char *file_name;
    uint32_t checkpoint_change;
    char *incr_type;
    char *tablespace;
    char *reserved;
};

struct qxora_md_archlog {
    qxora_md_archlog *next;
    uint32_t thread;
    char *file_name;
    uint32_t first_change;
    uint32_t next_change;
    char *reserved;
};

struct qxora_backup_metadata {
    char *db_name;
    int32_t controlfile;
    int32_t spfile;
    qxora_md_datafile *datafiles;
    qxora_md_archlog *archlogs;
    val *pieces;
    attr *attrs;
};

struct qxora_backup_metadata_msg {
    uint32_t version;
    qxora_backup_metadata *metadata;
};

// The file id of every save file of the metadata save set.
struct qxora_md_fid {
    uint32_t version;
    qjui_t ssid;
};

constexpr uint32_t QXORA_MD_VERSION = 1;
constexpr uint32_t QXORA_MD_FID_VERSION = 6;
constexpr uint32_t QXORA_MD_FID_SIZE = 24;
// Longest text a decoder accepts in any string field.
constexpr uint32_t QXORA_MD_TEXT_MAX = 12288;
// The exact SCNs when one of them does not fit its 32-bit field.
inline constexpr char QXORA_MD_CHECKPOINT_ATTR[] = "df_checkpoint_change#";
inline constexpr char QXORA_MD_FIRST_CHANGE_ATTR[] = "rl_first_change#";
inline constexpr char QXORA_MD_NEXT_CHANGE_ATTR[] = "rl_next_change#";

// Encode, decode (absent records and nodes are allocated zero-filled) or
// free (every string, node and list; the record passed in stays). A failed
// decode leaves what it allocated linked in for the free direction. 1 on
// success, 0 on failure.
bool_t xdr_backup_metadata_msg(XDR *xdrs, qxora_backup_metadata_msg *msg);
bool_t xdr_backup_metadata(XDR *xdrs, qxora_backup_metadata *md);
// One node's fields, without its more word.
bool_t xdr_md_datafile(XDR *xdrs, qxora_md_datafile *node);
bool_t xdr_md_archlog(XDR *xdrs, qxora_md_archlog *node);
// The chain from *first (which must be present on encode), each node
// followed by its more word; decoding allocates a missing first node.
bool_t xdr_md_datafile_list(XDR *xdrs, qxora_md_datafile **first);
bool_t xdr_md_archlog_list(XDR *xdrs, qxora_md_archlog **first);
// The version word and the 20 id bytes.
bool_t xdr_qxora_md_fid(XDR *xdrs, qxora_md_fid *fid);

// Frees what a decode of *msg allocated (the message itself stays); the
// agent's own descriptions, whose pieces are borrowed, are not freed here.
void qxora_md_msg_free(qxora_backup_metadata_msg *msg);
