// Client attributes: the in-memory attribute object of every platform, the
// decoding of a save record's attribute blob by its type, and the accessors
// (also reachable through the ca_*_func table) that read and change an
// object without knowing its platform.
//
// Objects belong to their caller; getters on an absent object are not
// allowed except uca_get_aes. Setters leave kinds they do not serve alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/savestream/unixattr.h"
#include "rpc/lib/xdr/xdr.h"

struct saverec;

constexpr uint32_t UCA_UNIX = 1;
constexpr uint32_t UCA_NT = 3;
constexpr uint32_t UCA_FS = 4;
constexpr uint32_t UCA_NETWARE = 5;

constexpr uint64_t CATYPE_NONE = 0xA5A5u;

struct uca {
    union {
        unixattr ux;  // kind 1 (and the head of kind 4)
        fsattr fs;    // kind 4
        _ntattr nt;   // kinds 3 and 5
    } u;
    uint32_t uca_catype;  // the kind
};

// Zero-filled; kind 3 when the client's name space is 2, else 1. Absent
// when memory runs out.
uca *uca_alloc();
// Frees the owned parts by kind, then the object; absent is ignored.
void uca_free(uca *o);
size_t uca_sizeof();
// Decodes the record's blob into the object and sets the kind (even when
// decoding fails: free the object with uca_free then). Type 0xA5A5 succeeds
// touching nothing; an unknown type fails without a message. The record is
// not changed.
bool_t uca_get(const saverec *rec, uca *o);
bool_t xdr_qvrattr(XDR *xdrs, uca *o);
// The DOS form of the Windows record.
bool_t xdr_odosattr(XDR *xdrs, uca *o);
// A NetWare or DOS component list (in, inlen bytes) as a printable path in
// out (cap bytes, always terminated when cap > 0; longer paths are cut).
void dosdcl_decode(char *out, size_t cap, const unsigned char *in, size_t inlen);
// Turns off (1) or on (0) the calling thread's messages about undecodable
// attribute types.
void set_DisableCattrMess(int flag);

uint64_t uca_type(const uca *o);
bool_t uca_is_reg(const uca *o);
bool_t uca_is_dir(const uca *o);
bool_t uca_is_pc_mtpath(const uca *o);
bool_t uca_is_asdf(const uca *o);
bool_t uca_is_dircont(const uca *o);
void uca_set_dircont(uca *o, int on);
bool_t uca_is_utf8mbt(const uca *o);
void uca_set_utf8mbt(uca *o, int on);
bool_t uca_get_aes(const uca *o);
void uca_set_aes(uca *o, int on);
bool_t uca_is_backup_api(const uca *o);
void uca_set_is_reg(uca *o);
uint64_t uca_size(const uca *o);
void uca_set_size(uca *o, uint64_t size);
uint64_t uca_blocks(const uca *o);
void uca_set_blocks(uca *o, uint64_t blocks);
int64_t uca_mtime(const uca *o);
int64_t uca_atime(const uca *o);
int64_t uca_ctime(const uca *o);
uint64_t uca_nlink(const uca *o);
uint64_t uca_mode(const uca *o);
uint64_t uca_uid(const uca *o);
uint64_t uca_gid(const uca *o);
uint64_t uca_rdev(const uca *o);
uint64_t uca_fsid(const uca *o);
uint64_t uca_fileid(const uca *o);
bool_t uca_is_xdev_fileno(const uca *o);
bool_t uca_has_fileid(const uca *o);
int32_t uca_exttype(const uca *o);
void uca_set_exttype(uca *o, int32_t type);
bool_t uca_is_hardlink(const uca *o);
bool_t uca_is_symlink(const uca *o);
// The link path, or "" when the object has none.
const char *uca_hardlink_path(const uca *o);
// Where the link path is kept (absent for kinds without one); storing a
// path hands it to the object.
char **uca_hardlink_path_addr(uca *o);
void uca_set_hardlink_path(uca *o, char *path);
const char *uca_symlink_path(const uca *o);
bool_t uca_is_odir(const uca *o);
odirentry *uca_odir(const uca *o);
void uca_set_odir(uca *o, odirentry *list);
bool_t uca_is_direntry(const uca *o);
// The entry list (ndirentry for UNIX kinds, dosdirentry otherwise) or absent.
void *uca_direntry(const uca *o);
// Hands the list to the object.
void uca_set_direntry(uca *o, void *list);
uint64_t uca_ext64bitfile(const uca *o);
void uca_set_ext64bitfile(uca *o, uint64_t value);
bool_t uca_is_vssextattr(const uca *o);
bool_t uca_is_ossr_extattr(const uca *o);
uint32_t uca_ntattr(const uca *o);
void uca_set_ntattr(uca *o, uint32_t bits);
void uca_clear_ntattr(uca *o, uint32_t bits);
uint32_t uca_lgattr(const uca *o);
void uca_set_lgattr(uca *o, uint32_t bits);
void uca_clear_lgattr(uca *o, uint32_t bits);
uint32_t uca_qjattr(const uca *o);
void uca_set_qjattr(uca *o, uint32_t bits);
uint32_t uca_catype(const uca *o);
void uca_set_catype(uca *o, uint32_t kind);
// Snapshot properties are not decoded by this library: these give none
// (entry type -1).
void *uca_vss_props(const uca *o);
void *uca_vss_extattr(const uca *o);
int64_t uca_vss_entry_type(const uca *o);
uint64_t uca_vss_entry_flags(const uca *o);
const char *uca_vss_saveset_name(const uca *o);
const char *uca_vss_backup_level(const uca *o);
// Kinds 3 and 5 with the matching extension type: makes the two-pointer
// record when absent and stores both pointers (the list is handed over).
void uca_set_vss_direntry(uca *o, void *props, dosdirentry *list);
void uca_set_vss_extattr(uca *o, void *props, dosdirentry *list);
void uca_set_ossr_extattr(uca *o, void *props, dosdirentry *list);
// Stores the list; refuses (false) when the system-state attribute is not
// set, and a record it could not store into.
bool_t uca_set_ossr_direntry(uca *o, void *record, dosdirentry *list);

// The accessor table; ca_init fills every slot but ca_setup_func.
extern bool_t (*ca_get_func)(const saverec *, uca *);
extern decltype(&uca_get_aes) ca_get_aes_func;
extern decltype(&uca_alloc) ca_alloc_func;
extern decltype(&uca_free) ca_free_func;
extern decltype(&uca_sizeof) ca_sizeof_func;
extern decltype(&uca_is_reg) ca_is_reg_func;
extern decltype(&uca_is_dir) ca_is_dir_func;
extern decltype(&uca_is_pc_mtpath) ca_is_pc_mtpath_func;
extern decltype(&uca_is_asdf) ca_is_asdf_func;
extern decltype(&uca_is_dircont) ca_is_dircont_func;
extern decltype(&uca_is_utf8mbt) ca_is_utf8mbt_func;
extern decltype(&uca_is_hardlink) ca_is_hardlink_func;
extern decltype(&uca_is_symlink) ca_is_symlink_func;
extern decltype(&uca_is_odir) ca_is_odir_func;
extern decltype(&uca_is_direntry) ca_is_direntry_func;
extern decltype(&uca_is_backup_api) ca_is_backup_api_func;
extern decltype(&uca_is_xdev_fileno) ca_is_xdev_fileno_func;
extern decltype(&uca_has_fileid) ca_has_fileid_func;
extern decltype(&uca_is_ossr_extattr) ca_is_ossr_extattr_func;
extern decltype(&uca_is_vssextattr) ca_is_vssextattr_func;
extern decltype(&uca_type) ca_type_func;
extern decltype(&uca_catype) ca_catype_func;
extern decltype(&uca_set_catype) ca_set_catype_func;
extern decltype(&uca_size) ca_size_func;
extern decltype(&uca_blocks) ca_blocks_func;
extern decltype(&uca_mtime) ca_mtime_func;
extern decltype(&uca_atime) ca_atime_func;
extern decltype(&uca_ctime) ca_ctime_func;
extern decltype(&uca_nlink) ca_nlink_func;
extern decltype(&uca_hardlink_path) ca_hardlink_path_func;
extern decltype(&uca_hardlink_path_addr) ca_hardlink_path_addr_func;
extern decltype(&uca_symlink_path) ca_symlink_path_func;
extern decltype(&uca_exttype) ca_exttype_func;
extern decltype(&uca_odir) ca_odir_func;
extern decltype(&uca_direntry) ca_direntry_func;
extern decltype(&uca_fileid) ca_fileid_func;
extern decltype(&uca_fsid) ca_fsid_func;
extern decltype(&uca_mode) ca_mode_func;
extern decltype(&uca_uid) ca_uid_func;
extern decltype(&uca_gid) ca_gid_func;
extern decltype(&uca_rdev) ca_rdev_func;
extern decltype(&uca_ext64bitfile) ca_ext64bitfile_func;
extern decltype(&uca_set_size) ca_set_size_func;
extern decltype(&uca_set_blocks) ca_set_blocks_func;
extern decltype(&uca_set_hardlink_path) ca_set_hardlink_path_func;
// Copies a link path from one object to another (left empty by ca_init).
extern void (*ca_copy_hardlink_path_func)(uca *to, const uca *from);
extern decltype(&uca_set_exttype) ca_set_exttype_func;
extern decltype(&uca_set_odir) ca_set_odir_func;
extern decltype(&uca_vss_props) ca_vss_props_func;
extern decltype(&uca_vss_extattr) ca_vss_extattr_func;
extern decltype(&uca_vss_entry_type) ca_vss_entry_type_func;
extern decltype(&uca_vss_entry_flags) ca_vss_entry_flags_func;
extern decltype(&uca_vss_saveset_name) ca_vss_saveset_name_func;
extern decltype(&uca_vss_backup_level) ca_vss_backup_level_func;
extern decltype(&uca_set_direntry) ca_set_direntry_func;
extern decltype(&uca_set_vss_direntry) ca_set_vss_direntry_func;
extern decltype(&uca_set_vss_extattr) ca_set_vss_extattr_func;
extern decltype(&uca_set_is_reg) ca_set_is_reg_func;
extern decltype(&uca_set_dircont) ca_set_dircont_func;
extern decltype(&uca_set_utf8mbt) ca_set_utf8mbt_func;
extern decltype(&uca_set_aes) ca_set_aes_func;
extern decltype(&uca_set_ext64bitfile) ca_set_ext64bitfile_func;
extern decltype(&uca_set_ossr_direntry) ca_set_ossr_direntry_func;
extern decltype(&uca_set_ossr_extattr) ca_set_ossr_extattr_func;
extern decltype(&uca_ntattr) ca_ntattr_func;
extern decltype(&uca_set_ntattr) ca_set_ntattr_func;
extern decltype(&uca_clear_ntattr) ca_clear_ntattr_func;
extern decltype(&uca_qjattr) ca_qjattr_func;
extern decltype(&uca_set_qjattr) ca_set_qjattr_func;
extern decltype(&uca_clear_lgattr) ca_clear_lgattr_func;
// Installed by the file-system save walker.
extern void *ca_setup_func;
// Fills the table; harmless to repeat.
void ca_init();
