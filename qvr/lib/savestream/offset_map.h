// Offset-map files for granular recovery: for every saved file, where each
// data section lies in the save set's stream and which bytes of the file it
// holds. The file is one XDR byte stream (no record marks) whose content is
// one optional savefile_offset_map; the writer streams it as the save runs.
//
// Writer state (glr_om_t, one per save set, used by one thread):
//   active     cleared by any failure; from then on nothing more is made
//   fd, xdrs   the open map file and its encode stream (-1 / absent when
//              closed); buffer is the stream's 32768-byte write area
//   first/last the file entries written so far (kept until the end)
//   batch_*    the current file's records not yet written (at most 1002);
//              the first one is also the current entry's list
// Records are written in batches and freed; the entry's list is emptied then.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct ss_t;

constexpr uint32_t GLR_OM_NAME_MAX = 12288;
constexpr int GLR_OM_BUFSIZE = 32768;
// Records held in memory before a batch goes to the file.
constexpr uint32_t GLR_OM_BATCH = 1002;

enum : int32_t { SS_OM_VERSION_NONE = 0, SS_OM_VERSION_1 = 1 };
enum : int32_t { ASDF_VERSION_NONE = 0, ASDF_VERSION_1 = 1 };
enum : int32_t { ASDF_SECTION_PLAIN = 0, ASDF_SECTION_AES = 1 };

struct asdf_offset_map_v1 {
    uint64_t save_stream_offset;
    uint32_t section_type;
    uint64_t section_length;
    uint64_t data_offset;
    uint64_t data_length;
    asdf_offset_map_v1 *next;
};

struct aes_asdf_offset_map_v1 {
    uint64_t save_stream_offset;
    uint32_t section_type;
    uint64_t section_length;
    uint64_t data_offset;
    uint64_t data_length;
    char iv[16];  // each byte one sign-extended word on the wire
    aes_asdf_offset_map_v1 *next;
};

struct asdf_offset_map {
    int32_t asdf_version;
    asdf_offset_map_v1 *list;  // version 1 only
};

struct aes_asdf_offset_map {
    int32_t asdf_version;
    aes_asdf_offset_map_v1 *list;
};

struct asdf_section {
    int32_t asdf_section_type;
    union {
        asdf_offset_map *plain;    // type 0
        aes_asdf_offset_map *aes;  // type 1
    } map;
};

struct savefile_offset_map_v1 {
    char *file_name;
    bool_t file_encryption;
    asdf_section *section;
    savefile_offset_map_v1 *next;
};

struct savefile_offset_map {
    int32_t ss_om_version;
    savefile_offset_map_v1 *list;
};

// Filters: encode, decode (zeroed nodes; lists iteratively) and free by the
// stream's direction. Unknown versions and section types fail.
bool_t xdr_ss_om_version(XDR *xdrs, int32_t *v);
bool_t xdr_asdf_version(XDR *xdrs, int32_t *v);
bool_t xdr_asdf_section_type(XDR *xdrs, int32_t *v);
bool_t xdr_asdf_offset_map_v1(XDR *xdrs, asdf_offset_map_v1 *r);
bool_t xdr_aes_asdf_offset_map_v1(XDR *xdrs, aes_asdf_offset_map_v1 *r);
bool_t xdr_asdf_offset_map(XDR *xdrs, asdf_offset_map *m);
bool_t xdr_aes_asdf_offset_map(XDR *xdrs, aes_asdf_offset_map *m);
bool_t xdr_asdf_section(XDR *xdrs, asdf_section *s);
bool_t xdr_savefile_offset_map_v1(XDR *xdrs, savefile_offset_map_v1 *e);
bool_t xdr_savefile_offset_map(XDR *xdrs, savefile_offset_map *m);

struct glr_om_t {
    bool_t enabled;
    bool_t active;
    const char *dir;  // the map file's directory; absent: qj_get_tmpdir()
    qjui_t ssid;      // the save set, set by the caller before set-up
    char *file_name;  // owned
    savefile_offset_map *top;
    savefile_offset_map_v1 *first, *last;
    int fd;
    XDR *xdrs;
    char *buffer;
    uint32_t batch_count;
    bool_t batch_written;
    asdf_offset_map_v1 *batch_first, *batch_last;
    aes_asdf_offset_map_v1 *aes_batch_first, *aes_batch_last;
    uint64_t data_total;  // the XBSA layer's running data offset
};

// A zeroed writer with fd -1.
void glr_om_init(glr_om_t *om);
// Creates "<dir>/<ssid>_om.bin" (O_NOFOLLOW, 0600, truncated) with its
// stream, and appends a copy of the name to *list (an array ended by an
// absent entry, realloc'd) when list is given; a given empty list fails.
// *name_out receives the writer's name (owned by om). On failure everything
// is undone and false returned.
bool glr_om_setup(glr_om_t *om, char **name_out, char ***list);
// Takes the map file out of the list slot when it holds it; frees the
// name (*name cleared). Always 1.
int glr_om_cleanup(char **name, char **slot);
// The top record {1, absent}: TRUE, 1.
bool create_sf_om_record(glr_om_t *om);
// Starts a file entry (name absent or empty: "./").
bool create_sf_om_record_v1(const char *name, glr_om_t *om, bool encrypted);
asdf_section *create_asdf_section(bool encrypted);
// A zeroed record appended to the batch, the caller fills it; writes the
// batch first when it already holds GLR_OM_BATCH. first/last must be om's
// batch pair (batch_* or aes_batch_*, by the entry's encryption). Absent on
// failure (the writer turns off) or for the wrong pair.
asdf_offset_map_v1 *create_asdf_om_record_v1(glr_om_t *om, asdf_offset_map_v1 **first,
                                             asdf_offset_map_v1 **last);
aes_asdf_offset_map_v1 *create_aes_asdf_om_record_v1(glr_om_t *om, aes_asdf_offset_map_v1 **first,
                                                     aes_asdf_offset_map_v1 **last);
// Ends the current file's record list.
bool finalize_asdf_section_write(glr_om_t *om);
// Ends the file list, flushes and closes the file and resets the writer;
// false without a file entry.
bool finalize_glr_om_file(glr_om_t *om);
// The session's stream position; false without session state.
bool get_saveset_offset(uint64_t *pos);

// Releases everything the writer holds (closes the file without ending it).
void glr_om_free(glr_om_t *om);

// Save-set GLR status, filled by the caller.
struct glr_status_t {
    bool_t requested;
    attr *extra_attrs;  // merged on success, freed by finalize_glr_status
    bool_t success;
    char *om_file_name;
    qjui_t ssid;
};

// The attribute updates read and write the save set through the media
// database client (get_ss, update_ss); false when either fails.
bool update_ss_glr_attrs_for_success(const qjui_t *ssid, attr *extra, const char *file_name);
bool update_ss_glr_attrs_for_failure(const qjui_t *ssid);
// Stores the outcome in the save set's attributes and posts its message;
// true only for a successful GLR or no status.
bool finalize_glr_status(glr_status_t *status);
