// Save-stream copy and stub mode: while a recover writes files to disk, a
// copy of the save stream goes to "ssid.dh" with the data sections of
// regular files replaced by stubs that point at the restored bytes, and
// "ssid.di" maps each save file's full-stream position to its "ssid.dh"
// position. The regenerating reader gives back the full stream's bytes from
// any save-file start, reading the data from the restored files.
//
// The mode is on only while the embedding program has put an objstr_args
// with an encoding copy stream into the thread's asm_t (objstr_args); every
// hook then does nothing and succeeds otherwise. The context belongs to its
// thread.
//
// objstr_args state:
//   oa_dh_xdrs, oa_dh_fp, oa_di_fp   the copy stream and the two side files
//   oa_rv_fp                         ssid.dh for the reader (elements are
//                                    decoded from windows of it)
//   oa_pos                           full-stream position the reader reached
//   oa_state                         1 header, 4 sections, 5 checksum, 6 end
//                                    flag due, 7 end delivered
//   oa_hm_buffpp[oa_hm_off..oa_hm_len) bytes made but not yet delivered
#pragma once

#include <cstdint>
#include <cstdio>

#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/xdr/xdr.h"

struct asdf_hdr;
struct asdf_wrapper;
struct saverec;
struct sfhead;
struct uca;

constexpr uint32_t OBJSTR_STUB_TYPE = 0x6600;
constexpr uint32_t OBJSTR_STUB_SIZE_BYTES = 24;
constexpr uint32_t QVR_ASDF_FILE_DATA_TYPE = 0x0100;
constexpr uint32_t QVR_ASDF_NT_BACKUP_API_DATA = 0x6500;
constexpr uint32_t OBJSTR_HM_STEP = 131072;

enum : int {
    OBJSTR_EXPECT_HDR = 1,
    OBJSTR_EXPECT_SECT = 4,
    OBJSTR_EXPECT_CHKSUM = 5,
    OBJSTR_END = 6,
    OBJSTR_DONE = 7
};

// One "ssid.di" entry (16 bytes).
struct objstr_di_entry {
    uint64_t ss_offset;
    uint64_t dh_offset;
};

// A stub section's body (24 bytes).
struct objstr_stub {
    uint64_t dt_file_pre_write_bdy_offset;
    uint32_t dt_file_bytes_written_bdy_len;
    uint32_t holey_rel_offset;
    uint32_t base_asdf_typevers;
    unsigned char asm_wrappers_mapp[4];
};

struct objstr_args {
    XDR *oa_dh_xdrs;         // encodes into ssid.dh (not owned)
    FILE *oa_dh_fp;          // ssid.dh being written (not owned)
    FILE *oa_di_fp;          // ssid.di (not owned)
    int oa_stub;             // replace data sections by stubs
    const char *oa_variant;  // "hm" or "hd"
    const char *oa_prefix;   // directory of the restored files
    // Reader.
    FILE *oa_rv_fp;  // ssid.dh opened for reading (not owned)
    uint64_t oa_key;
    uint64_t oa_dh_off;
    uint64_t oa_pos;
    int oa_positioned;
    char *oa_hm_buffpp;
    uint32_t oa_hm_size, oa_hm_len, oa_hm_off;
    int oa_state;
    char *oa_sf_fpathpp;  // owned
    int oa_sf_fd;         // -1 when closed
    fhandle_t oa_fh;
    uint64_t objstr_sv_dh_net_num_bytes_stubbed;
    unsigned char asm_wrappers_mapp[4];
};

// A context with no files, stub switch off, variant "hm", fd -1.
void objstr_args_init(objstr_args *oa);
// Releases what the reader holds (the side files are the caller's).
void objstr_args_release(objstr_args *oa);

bool objstr_mode();
// 1 copied (or mode off), 0 the header did not encode, -1 the "ssid.di"
// entry was not written.
int objstr_dup_sf_hdr(sfhead *head);
bool objstr_dup_sf_asdf_hdr(const asdf_hdr *h);
bool objstr_dup_sf_asdf_bdy(const void *body, uint32_t length);
bool objstr_dup_sf_chksum(uint32_t sum);
bool objstr_dup_bytes(const void *bytes, uint32_t length);
bool objstr_dup_sf_asdf_sect(const asdf_hdr *h, const void *body);
// The same elements onto a given stream (the reader's regeneration buffer,
// or the copy stream): FALSE when the stream refuses them or an argument is
// absent. The header goes out with its own save time, whatever override
// the thread's session holds; headers of sections are in host order.
bool_t _objstr_dup_sf_hdr(XDR *x, sfhead *head);
bool_t _objstr_dup_sf_asdf_hdr(XDR *x, const asdf_hdr *h);
bool_t _objstr_dup_sf_asdf_bdy(XDR *x, const void *body, uint32_t length);
bool_t _objstr_dup_sf_checksum(XDR *x, uint32_t sum);
// One debug line (level 9) with the fields of a save-file header or a
// section header; nothing below that level or for an absent one.
void objstr_dump_sf_hdr(const sfhead *head);
void objstr_dump_sf_asdf_hdr(const asdf_hdr *h);
// Writes the stub of the stream form when objstr_do_sf_asdf_sect_stub says
// so, else the stream form itself. Headers in host order; base_body starts
// with the data section's relative-offset word.
bool objstr_dup_or_stub_sf_asdf_sect(const asdf_hdr *base, const unsigned char *base_body,
                                     const fhandle_t *f, const asdf_hdr *stream,
                                     const unsigned char *stream_body);
bool objstr_do_sf_asdf_sect_stub(const asdf_hdr *base, const asdf_hdr *stream);
bool objstr_stub_sf_asdf_bdy(const asdf_hdr *base, const unsigned char *base_body,
                             const fhandle_t *f, const asdf_hdr *stream);

// Wrapper map codes: 1 AES, 2 cv compression, 3 POSIX CRC version 1, 0
// empty, 255 anything else.
int objstr_asdf_type_map(uint32_t type);
int64_t objstr_asdf_type_unmap(int code);
// Records a removed wrapper in the next free slot (0 to 2): the slot, or -1
// for a full map or a wrapper that cannot be recorded.
int objstr_set_asm_wrapper(uint32_t type);
void objstr_clear_asm_wrappers_map();
void objstr_list_asm_wrappers_map();
// The chain that wraps again what the map recorded (innermost first);
// absent for an empty map. Free with objstr_free_wrapper_list.
asdf_wrapper *objstr_build_wrapper_list(const unsigned char map[4]);
void objstr_free_wrapper_list(asdf_wrapper *chain);
// Whether a save file takes part in the mode: third magic, ASDF contents,
// a regular file, a directory that is no continuation, a symbolic or hard
// link; attribute kind 1 or 4; no backslash in the name; name space 1, 3
// or 19.
bool objstr_compat_sf(const sfhead *head, const saverec *rec, const uca *cattr);
// False for the base types that are copied but never applied.
bool objstr_compat_asdf_base_type(uint32_t type);

// The recover engine of the mode: as asdf_recover, and each section goes to
// the copy (stubbed when objstr_do_sf_asdf_sect_stub says so) in its stream
// form, its wrappers recorded in the map; base types that are never applied
// are only copied. The terminating section is copied; the checksum after it
// is the caller's, as are the save-file headers.
void asdf_recover_objstr(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f);

// The "hm" reader: n bytes of the full stream from offset o into buf; the
// bytes delivered, or -1. A save-file name with a ".." component, or one
// that would leave oa_prefix, is refused (-1).
long objstr_rv_read_dh_stub_file_range(char *buf, uint64_t o, uint64_t n);

bool_t xdr_objstr_di_entry(XDR *xdrs, objstr_di_entry *e);
bool_t xdr_objstr_stub(XDR *xdrs, objstr_stub *s);
// Joins prefix and a save file's name; absent for a name with a ".."
// component or an empty prefix. The result is malloc'd.
char *objstr_restored_path(const char *prefix, const char *name);
