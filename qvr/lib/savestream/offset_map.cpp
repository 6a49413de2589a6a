// Offset-map files for granular recovery: the streaming writer and the save set's map status.
#include "qvr/lib/savestream/offset_map.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "liblocal/core/qjinstall.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/xdr_list.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Builds an offset map file piece by piece and records the outcome in the save set's attributes.
// glr_om_setup opens the stream, create_sf_om_record writes the head, create_sf_om_record_v1 opens
// an entry, the record calls gather sections in batches, finalize_asdf_section_write closes the
// entry and finalize_glr_om_file ends the file. The pieces follow the layout of the xdr_ filters:
// a true flag precedes an item, a false one ends a list. All steps share one glr_om_t, and a
// failure while adding records clears its active flag. finalize_glr_status then updates the media
// database.
constexpr const char *kOmAttr = "*GLR_OFFSET_MAP";
constexpr const char *kHintAttr = "*GLR_HINT";
constexpr const char *kNameAttr = "*GLR_OFFSET_MAP_FILENAME";
constexpr int kRetryWindow = 1200;

// The media database client's calls.
ss_t *mdb_get_ss(const qjui_t *ssid, int flags, int window)
{
    ss_t *ss = nullptr;
    errinfo *err = get_ss(ssid, &ss, flags, static_cast<uint32_t>(window));
    // When a record comes back together with an error, its members are released through __xdr and
    // the block with free, so callers see either a usable record or null.
    if (err && ss) {
        xdr_ss_t(&__xdr, ss);
        free(ss);
        ss = nullptr;
    }
    return ss;
}

bool mdb_update_ss(ss_t *ss)
{
    return update_ss(ss) == nullptr;
}

// Messages of the writer without a number.
void post0(const char *text)
{
    // Passing the text as an argument to "%s" keeps a percent sign in it from being read as a
    // format.
    msg_post(MSG_STDERR, msg_create(0, 4, "%s", ARGDESC_STRING, text));
}
// fmt has to take exactly one string; a null arg is printed as an empty one.
void post0s(const char *fmt, const char *arg)
{
    msg_post(MSG_STDERR, msg_create(0, 4, fmt, ARGDESC_STRING, arg ? arg : ""));
}

// ---- filters ----

bool_t known_version(XDR *xdrs, int32_t *v)
{
    // The range check applies to encoding as well, so a value such as 2 is neither written nor
    // accepted. Section types share it because they are limited to the same two values.
    return __qjmo_xdr_enum(xdrs, v) && (*v == 0 || *v == 1);
}

void free_plain(asdf_offset_map_v1 *r)
{
    while (r) {
        asdf_offset_map_v1 *n = r->next;
        free(r);
        r = n;
    }
}

void free_aes(aes_asdf_offset_map_v1 *r)
{
    while (r) {
        aes_asdf_offset_map_v1 *n = r->next;
        free(r);
        r = n;
    }
}

void free_section(asdf_section *s)
{
    if (!s)
        return;
    // The section type alone tells which union member is live, and anything but ASDF_SECTION_AES
    // counts as plain. The list goes first because its head is stored in the map freed next.
    if (s->asdf_section_type == ASDF_SECTION_AES) {
        if (s->map.aes)
            free_aes(s->map.aes->list);
        free(s->map.aes);
    } else {
        if (s->map.plain)
            free_plain(s->map.plain->list);
        free(s->map.plain);
    }
    free(s);
}

void free_entries(savefile_offset_map_v1 *e)
{
    while (e) {
        savefile_offset_map_v1 *n = e->next;
        free(e->file_name);
        free_section(e->section);
        free(e);
        e = n;
    }
}

bool_t five(XDR *xdrs, uint64_t *off, uint32_t *type, uint64_t *len, uint64_t *doff, uint64_t *dlen)
{
    // The order of the fields is the file format. In XDR they take 8 + 4 + 8 + 8 + 8 = 36 bytes,
    // whatever padding the struct has in memory.
    return __qjmo_xdr_uint64_t(xdrs, off) && __qjmo_xdr_uint32_t(xdrs, type) &&
           __qjmo_xdr_uint64_t(xdrs, len) && __qjmo_xdr_uint64_t(xdrs, doff) &&
           __qjmo_xdr_uint64_t(xdrs, dlen);
}

bool_t iv_words(XDR *xdrs, char *iv)
{
    // XDR gives each char a four-byte unit, so the 16 bytes take 64 in the file and a whole AES
    // record takes 100.
    for (int i = 0; i < 16; ++i)
        if (!__qjmo_xdr_char(xdrs, &iv[i]))
            return FALSE;
    return TRUE;
}

bool_t section_proc(XDR *xdrs, asdf_section *s)
{
    return xdr_asdf_section(xdrs, s);
}

// ---- the writer ----

char *om_write(XDR *xdrs, char *data, int *len)
{
    auto *om = static_cast<glr_om_t *>(xdrs->x_public);
    // A call without data only asks for a buffer. A call with data writes all of it and hands the
    // same buffer back to be refilled.
    if (!data) {
        *len = GLR_OM_BUFSIZE;
        return om->buffer;
    }
    size_t left = static_cast<size_t>(*len > 0 ? *len : 0);
    const char *p = data;
    while (left > 0) {
        ssize_t n = write(om->fd, p, left);
        // write may be interrupted or accept only a part: if 1000 of 4096 bytes are taken, the
        // next pass sends the other 3096 from p + 1000.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *len = 0;
            return nullptr;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    *len = GLR_OM_BUFSIZE;
    return om->buffer;
}

bool flush(glr_om_t *om)
{
    return xdrfr_flush(om->xdrs, nullptr, 0) >= 0;
}

bool write_more(XDR *xdrs, bool more)
{
    bool_t b = more ? TRUE : FALSE;
    return __qjmo_xdr_bool(xdrs, &b);
}

// Returns the descriptor, or -1 on failure. A regular file already there under this name is
// emptied and keeps its mode, since 0600 applies only when the call creates the file.
int create_glr_om_file(const char *name)
{
    if (!name) {
        DPRINTF(0, "GLR offset file name is NULL.\n");
        return -1;
    }
    // The temporary directory may be shared: never follow a planted link.
    int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        DPRINTF(0, "Failed to create GLR offset map file %s.\n", name);
    return fd;
}

void close_stream(glr_om_t *om)
{
    if (om->xdrs) {
        // The stream is destroyed before its buffer is freed and its descriptor closed, as it
        // works on both.
        XDR_DESTROY(om->xdrs);
        free(om->xdrs);
        om->xdrs = nullptr;
    }
    free(om->buffer);
    om->buffer = nullptr;
    if (om->fd >= 0)
        close(om->fd);
    // With the pointers cleared and fd at -1, a second call does nothing, so glr_om_free can
    // follow a failed setup.
    om->fd = -1;
}

void fail(glr_om_t *om)
{
    // Only the flag changes. The stream, the batch and the entries stay allocated until
    // glr_om_free.
    om->active = FALSE;
}

savefile_offset_map_v1 *current(glr_om_t *om)
{
    return om->last;
}

template <typename R>
bool write_list(glr_om_t *om, R *first, bool aes)
{
    XDR *x = om->xdrs;
    // The list must not be empty, or this flag would announce a record that never follows. Two
    // records are written as true, r1, true, r2; the closing flag is left out because another
    // batch may continue the list with its own true.
    if (!write_more(x, true)) {
        post0(
            aes ? "XDR save of 'more' record failed at start of aes_asdf_offset_map_v1 list write."
                : "XDR save of 'more' record failed at start of asdf_offset_map_v1 list write.");
        return false;
    }
    for (R *r = first; r; r = r->next) {
        bool_t ok;
        // The record type is told by its size, which works only while the AES record differs in
        // size from the plain one. if constexpr is needed because the other filter would not
        // compile for R.
        if constexpr (sizeof(R) == sizeof(aes_asdf_offset_map_v1))
            ok = xdr_aes_asdf_offset_map_v1(x, r);
        else
            ok = xdr_asdf_offset_map_v1(x, r);
        if (!ok) {
            post0(aes ? "Failed to write save_stream_offset for aes_asdf_offset_map_v1 record."
                      : "Failed to write save_stream_offset for asdf_offset_map_v1 record.");
            return false;
        }
        if (r->next && !write_more(x, true)) {
            post0(aes ? "XDR save of 'more' record failed during aes asdf section list write."
                      : "XDR save of 'more' record failed during asdf section list write.");
            return false;
        }
    }
    // Flushing here makes a write error count against this batch and not against some later one.
    if (!flush(om)) {
        post0(aes ? "XDR flush failed in write_aes_asdf_section_list."
                  : "XDR flush failed in write_asdf_section_list.");
        return false;
    }
    return true;
}

// Writes and frees the current batch; the entry's list no longer points at it.
bool write_batch(glr_om_t *om)
{
    savefile_offset_map_v1 *e = current(om);
    // The entry's encryption flag selects the batch as well as the union member, so it has to
    // agree with the section type.
    bool aes = e && e->file_encryption;
    bool ok;
    if (aes) {
        ok = write_list(om, om->aes_batch_first, true);
        // The records are freed whether or not they were written; after a failure there is no
        // second attempt with them.
        free_aes(om->aes_batch_first);
        om->aes_batch_first = om->aes_batch_last = nullptr;
        if (e->section && e->section->map.aes)
            e->section->map.aes->list = nullptr;
    } else {
        ok = write_list(om, om->batch_first, false);
        free_plain(om->batch_first);
        om->batch_first = om->batch_last = nullptr;
        if (e && e->section && e->section->map.plain)
            e->section->map.plain->list = nullptr;
    }
    om->batch_count = 0;
    if (ok)
        om->batch_written = TRUE;
    return ok;
}

bool have_stream(glr_om_t *om, const char *what)
{
    if (om->fd < 0) {
        DPRINTF(0, "Offset map file descriptor is NULL. Can't write %s record to file.\n", what);
        return false;
    }
    if (!om->xdrs) {
        DPRINTF(0, "Offset map XDR handle is NULL. Can't write %s record to file.\n", what);
        return false;
    }
    return true;
}

template <typename R>
R *new_record(glr_om_t *om, R **first, R **last, bool aes)
{
    // A null return has two meanings: a wrong argument or an inactive writer changes nothing,
    // while a failed write or allocation below also deactivates the writer.
    if (!om || !om->active || !first || !last || !current(om))
        return nullptr;
    // The batch is the writer's: finalize_asdf_section_write writes it.
    if constexpr (sizeof(R) == sizeof(aes_asdf_offset_map_v1)) {
        if (first != &om->aes_batch_first || last != &om->aes_batch_last)
            return nullptr;
    } else {
        if (first != &om->batch_first || last != &om->batch_last)
            return nullptr;
    }
    // batch_count is the number of records minus one, because the first record sets it to 0. With
    // a GLR_OM_BATCH of 4, the fourth record makes it 3, and the fifth call finds 3 > 2 and writes
    // the four before adding its own.
    if (*first && om->batch_count > GLR_OM_BATCH - 2) {
        if (!write_batch(om)) {
            post0(aes ? "Failed to write batch of aes asdf section records to offset map file."
                      : "Failed to write batch of asdf section records to offset map file.");
            fail(om);
            return nullptr;
        }
        *first = *last = nullptr;
    }
    // The record is handed out zeroed for the caller to fill before the next call, which may write
    // the batch. Once that happens the batch is freed and earlier pointers are dead.
    auto *r = static_cast<R *>(calloc(1, sizeof(R)));
    if (!r) {
        post0("Failed to allocate memory for GLR ASDF offset map record.");
        fail(om);
        return nullptr;
    }
    savefile_offset_map_v1 *e = current(om);
    if (!*first) {
        *first = r;
        // The entry's list head is set to the same record as the batch head. Both lead to one
        // chain, so only one of them may free it; write_batch and glr_om_free clear the entry's
        // pointer for that reason.
        om->batch_count = 0;
        if constexpr (sizeof(R) == sizeof(aes_asdf_offset_map_v1))
            e->section->map.aes->list = r;
        else
            e->section->map.plain->list = r;
    } else {
        (*last)->next = r;
        ++om->batch_count;
    }
    *last = r;
    return r;
}

ss_t *read_ss(const qjui_t *ssid)
{
    // A missing or zero ID names no save set, so the media database is not asked.
    if (!ssid || qjui_is_zeroid(ssid))
        return nullptr;
    return mdb_get_ss(ssid, 1, kRetryWindow);
}

void free_ss(ss_t *ss)
{
    xdr_ss_t(&__xdr, ss);
    free(ss);
}

const char *id_text(const qjui_t *id, char *buf, size_t size)
{
    // The text may lie in buf, so buf has to live as long as the result is used. A null ID gives
    // an empty string.
    return id ? qjui_to_strn(id, buf, size, 0) : "";
}

}  // namespace

// ---- filters ----

bool_t xdr_ss_om_version(XDR *xdrs, int32_t *v)
{
    return known_version(xdrs, v);
}
bool_t xdr_asdf_version(XDR *xdrs, int32_t *v)
{
    return known_version(xdrs, v);
}
bool_t xdr_asdf_section_type(XDR *xdrs, int32_t *v)
{
    return known_version(xdrs, v);
}

bool_t xdr_asdf_offset_map_v1(XDR *xdrs, asdf_offset_map_v1 *r)
{
    return five(xdrs, &r->save_stream_offset, &r->section_type, &r->section_length, &r->data_offset,
                &r->data_length);
}

bool_t xdr_aes_asdf_offset_map_v1(XDR *xdrs, aes_asdf_offset_map_v1 *r)
{
    return five(xdrs, &r->save_stream_offset, &r->section_type, &r->section_length, &r->data_offset,
                &r->data_length) &&
           iv_words(xdrs, r->iv);
}

bool_t xdr_asdf_offset_map(XDR *xdrs, asdf_offset_map *m)
{
    // Freeing comes before the version filter, which would refuse an out-of-range version and
    // leave the list allocated.
    if (xdrs->x_op == XDR_FREE) {
        free_plain(m->list);
        m->list = nullptr;
        return TRUE;
    }
    if (!xdr_asdf_version(xdrs, &m->asdf_version))
        return FALSE;
    // The filter lets through 0 and 1 only. A map of the other version carries no list here, and
    // m->list is left as it was.
    if (m->asdf_version != ASDF_VERSION_1)
        return TRUE;
    return xdr_node_list<asdf_offset_map_v1, &asdf_offset_map_v1::next>(xdrs, &m->list,
                                                                        xdr_asdf_offset_map_v1,
                                                                        free_plain);
}

bool_t xdr_aes_asdf_offset_map(XDR *xdrs, aes_asdf_offset_map *m)
{
    if (xdrs->x_op == XDR_FREE) {
        free_aes(m->list);
        m->list = nullptr;
        return TRUE;
    }
    if (!xdr_asdf_version(xdrs, &m->asdf_version))
        return FALSE;
    if (m->asdf_version != ASDF_VERSION_1)
        return TRUE;
    return xdr_node_list<aes_asdf_offset_map_v1, &aes_asdf_offset_map_v1::next>(
        xdrs, &m->list, xdr_aes_asdf_offset_map_v1, free_aes);
}

bool_t xdr_asdf_section(XDR *xdrs, asdf_section *s)
{
    // Releases what the section holds and clears the pointer but leaves s itself to its owner,
    // unlike free_section, which frees both.
    if (xdrs->x_op == XDR_FREE) {
        if (s->asdf_section_type == ASDF_SECTION_AES) {
            if (s->map.aes)
                free_aes(s->map.aes->list);
            free(s->map.aes);
            s->map.aes = nullptr;
        } else {
            if (s->map.plain)
                free_plain(s->map.plain->list);
            free(s->map.plain);
            s->map.plain = nullptr;
        }
        return TRUE;
    }
    if (!xdr_asdf_section_type(xdrs, &s->asdf_section_type))
        return FALSE;
    // The type is handled first because it decides which map follows; on decoding, the union
    // cannot be interpreted without it.
    if (s->asdf_section_type == ASDF_SECTION_AES)
        return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&s->map.aes),
                                  sizeof(aes_asdf_offset_map),
                                  reinterpret_cast<xdrproc_t>(xdr_aes_asdf_offset_map));
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&s->map.plain),
                              sizeof(asdf_offset_map),
                              reinterpret_cast<xdrproc_t>(xdr_asdf_offset_map));
}

bool_t xdr_savefile_offset_map_v1(XDR *xdrs, savefile_offset_map_v1 *e)
{
    // The name and the section are cleared after being freed, so freeing the same entry again does
    // no harm.
    if (xdrs->x_op == XDR_FREE) {
        free(e->file_name);
        e->file_name = nullptr;
        free_section(e->section);
        e->section = nullptr;
        return TRUE;
    }
    return __qjmo_xdr_string(xdrs, &e->file_name, GLR_OM_NAME_MAX) &&
           __qjmo_xdr_bool(xdrs, &e->file_encryption) &&
           __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&e->section), sizeof(asdf_section),
                              reinterpret_cast<xdrproc_t>(section_proc));
}

bool_t xdr_savefile_offset_map(XDR *xdrs, savefile_offset_map *m)
{
    if (xdrs->x_op == XDR_FREE) {
        free_entries(m->list);
        m->list = nullptr;
        return TRUE;
    }
    if (!xdr_ss_om_version(xdrs, &m->ss_om_version))
        return FALSE;
    // As in the inner maps, the entry list exists only for version 1, and another accepted version
    // ends after its number.
    if (m->ss_om_version != SS_OM_VERSION_1)
        return TRUE;
    return xdr_node_list<savefile_offset_map_v1, &savefile_offset_map_v1::next>(
        xdrs, &m->list, xdr_savefile_offset_map_v1, free_entries);
}

// ---- the writer ----

void glr_om_init(glr_om_t *om)
{
    *om = glr_om_t{};
    // Zero is a valid descriptor, so a merely zeroed writer would make close_stream close
    // descriptor 0. Use this on a new or released writer only, as whatever it still owns would be
    // lost.
    om->fd = -1;
}

void glr_om_free(glr_om_t *om)
{
    if (!om)
        return;
    close_stream(om);
    // Records still waiting in a batch are discarded here, not written.
    // finalize_asdf_section_write has to run first if they are to reach the file.
    free_plain(om->batch_first);
    free_aes(om->aes_batch_first);
    for (savefile_offset_map_v1 *e = om->first; e; e = e->next) {
        // The batch was freed above: the entries no longer own it.
        if (e->section && e->section->asdf_section_type == ASDF_SECTION_AES && e->section->map.aes)
            e->section->map.aes->list = nullptr;
        else if (e->section && e->section->map.plain)
            e->section->map.plain->list = nullptr;
    }
    free_entries(om->first);
    // top->list leads to the same entries as om->first, which are already gone, so top is freed as
    // a plain block.
    free(om->top);
    free(om->file_name);
    const char *dir = om->dir;
    // Everything is reset except dir, which the writer only borrows, so the same writer can be set
    // up again with the same directory.
    glr_om_init(om);
    om->dir = dir;
}

bool glr_om_setup(glr_om_t *om, char **name_out, char ***list)
{
    if (!om)
        return false;
    // The list is optional, but one that is given must already name at least one file.
    if (list && (!*list || !(*list)[0])) {
        DPRINTF(0, "Save file list is empty. Will not store GLR OM file in list.\n");
        return false;
    }
    const char *dir = om->dir ? om->dir : qj_get_tmpdir();
    char idbuf[128];
    char *name = static_cast<char *>(malloc(GLR_OM_NAME_MAX));
    if (!name) {
        post0("Failed to allocate memory for offset map file.");
        return false;
    }
    // A '/' separator: the backslash of other hosts is an ordinary name byte here.
    int n = snprintf(name, GLR_OM_NAME_MAX, "%s/%s_om.bin", dir ? dir : "",
                     id_text(&om->ssid, idbuf, sizeof idbuf));
    // A length equal to the limit already means truncation, because snprintf does not count the
    // terminator. A directory of /tmp gives /tmp/, the save set ID and _om.bin.
    if (!dir || n < 0 || n >= static_cast<int>(GLR_OM_NAME_MAX)) {
        post0s("Failed to create offset map file %s.", name);
        free(name);
        return false;
    }
    size_t count = 0;
    bool appended = false;
    if (list) {
        // The array grows to the old entries, the new name and the terminator: three names need
        // five slots, with the new one at index 3 and null at index 4. A failed realloc leaves the
        // caller's array valid.
        while ((*list)[count])
            ++count;
        // The list gets a copy of its own, so its entry and the writer's name can be freed
        // separately.
        char *copy = strdup(name);
        auto **grown = copy ? static_cast<char **>(realloc(*list, (count + 2) * sizeof(char *)))
                            : nullptr;
        if (!grown) {
            free(copy);
            msg_post(MSG_STDERR,
                     msg_create(87922, 4, "Error adding GLR offset map file to backup list."));
            free(name);
            return false;
        }
        grown[count] = copy;
        grown[count + 1] = nullptr;
        *list = grown;
        appended = true;
    }
    om->fd = create_glr_om_file(name);
    bool ok = om->fd >= 0;
    if (!ok)
        post0s("Failed to create offset map file %s.", name);
    if (ok) {
        om->buffer = static_cast<char *>(malloc(GLR_OM_BUFSIZE));
        om->xdrs = static_cast<XDR *>(calloc(1, sizeof(XDR)));
        if (!om->xdrs) {
            post0("Failed to allocate memory for GLR XDR structure.");
            ok = false;
        } else if (!om->buffer) {
            post0("Failed to allocate memory for GLR XDR om_public_args.");
            ok = false;
        } else if (!xdrfr_create(om->xdrs, nullptr, om_write, 0)) {
            msg_post(MSG_STDERR,
                     msg_create(0, 2, "Failed to creat XDR handle to offset map file %s.",
                                ARGDESC_STRING, name));
            free(om->xdrs);
            // Clearing the handle keeps close_stream from destroying a stream whose creation
            // failed.
            om->xdrs = nullptr;
            ok = false;
        } else {
            // om_write finds its writer through this pointer, so it must be set before the first
            // record, and the glr_om_t must not move while the stream is open.
            om->xdrs->x_public = om;
        }
    }
    if (!ok) {
        // Takes the added name off the list again, provided it is still the last entry. The array
        // keeps its larger size.
        if (appended && (*list)[count] && !(*list)[count + 1]) {
            free((*list)[count]);
            (*list)[count] = nullptr;
        }
        close_stream(om);
        free(name);
        return false;
    }
    free(om->file_name);
    // name_out receives this same allocation, not a copy, so the pointer lasts only until
    // glr_om_free.
    om->file_name = name;
    om->enabled = om->active = TRUE;
    if (name_out)
        *name_out = name;
    return true;
}

int glr_om_cleanup(char **name, char **slot)
{
    if (!slot || !*slot) {
        // The slot is cleared only if its text equals the name, which is why the name is freed
        // afterwards. A cleared slot ends a null-terminated list, so it should be the last one.
        // The file on disk is not removed, and the result is 1 in every case.
        DPRINTF(0, "Save file list is empty. Offset map file not present.\n");
    } else if (name && *name && strcmp(*slot, *name) == 0) {
        free(*slot);
        *slot = nullptr;
    }
    if (name) {
        free(*name);
        *name = nullptr;
    }
    return 1;
}

bool create_sf_om_record(glr_om_t *om)
{
    if (!om || !om->active || !have_stream(om, "savefile_offset_map"))
        return false;
    auto *top = static_cast<savefile_offset_map *>(calloc(1, sizeof(savefile_offset_map)));
    if (!top) {
        post0("Failed to allocate memory for GLR savefile offset map list.");
        fail(om);
        return false;
    }
    top->ss_om_version = SS_OM_VERSION_1;
    bool ok = true;
    // The leading flag marks the whole map as present, so the file reads like an optional pointer
    // to a savefile_offset_map. This head has to be written once, ahead of any entry.
    if (!write_more(om->xdrs, true)) {
        post0("Failed to write 'more' record to offset map file ahead of first "
              "savefile_offset_map_v1 record.");
        ok = false;
    } else if (!xdr_ss_om_version(om->xdrs, &top->ss_om_version)) {
        post0("XDR save of savefile_offset_map record failed.");
        ok = false;
    }
    if (!ok) {
        post0("Failed to write top record for GLR offset map file.");
        free(top);
        fail(om);
        return false;
    }
    free(om->top);
    om->top = top;
    return true;
}

asdf_section *create_asdf_section(bool encrypted)
{
    auto *s = static_cast<asdf_section *>(calloc(1, sizeof(asdf_section)));
    if (!s) {
        post0("Failed to allocate memory for GLR savefile asdf section type entry.");
        return nullptr;
    }
    // The map starts with an empty list. encrypted must be the value stored in the entry's
    // file_encryption, because the batch code chooses between map.aes and map.plain by that flag.
    if (encrypted) {
        s->asdf_section_type = ASDF_SECTION_AES;
        s->map.aes = static_cast<aes_asdf_offset_map *>(calloc(1, sizeof(aes_asdf_offset_map)));
        if (!s->map.aes) {
            post0("Failed to allocate memory for GLR savefile aes asdf offset map type entry.");
            free(s);
            return nullptr;
        }
        s->map.aes->asdf_version = ASDF_VERSION_1;
    } else {
        s->asdf_section_type = ASDF_SECTION_PLAIN;
        s->map.plain = static_cast<asdf_offset_map *>(calloc(1, sizeof(asdf_offset_map)));
        if (!s->map.plain) {
            post0("Failed to allocate memory for GLR savefile asdf offset map type entry.");
            free(s);
            return nullptr;
        }
        s->map.plain->asdf_version = ASDF_VERSION_1;
    }
    return s;
}

bool create_sf_om_record_v1(const char *name, glr_om_t *om, bool encrypted)
{
    if (!om || !om->active || !have_stream(om, "savefile_offset_map_v1"))
        return false;
    auto *e = static_cast<savefile_offset_map_v1 *>(calloc(1, sizeof(savefile_offset_map_v1)));
    if (!e) {
        post0("Failed to allocate memory for GLR savefile offset map entry.");
        fail(om);
        return false;
    }
    // A null or empty name is stored as "./", so an entry never goes out without a name.
    e->file_name = strdup(name && *name ? name : "./");
    e->file_encryption = encrypted ? TRUE : FALSE;
    e->section = e->file_name ? create_asdf_section(encrypted) : nullptr;
    if (!e->section) {
        if (!e->file_name)
            post0("Failed to allocate memory for GLR savefile offset map entry.");
        else
            post0("Failed to create GLR savefile asdf section type entry.");
        free_entries(e);
        fail(om);
        return false;
    }
    XDR *x = om->xdrs;
    bool ok = true;
    // The entry is written field by field because its records are not known yet. The previous
    // entry must have been closed by finalize_asdf_section_write, or this flag would be read as
    // announcing one more record of it.
    if (!write_more(x, true)) {
        post0("Failed to write 'more' record to offset map file ahead of new "
              "savefile_offset_map_v1 record.");
        ok = false;
    } else if (!__qjmo_xdr_string(x, &e->file_name, GLR_OM_NAME_MAX)) {
        post0("XDR save of savefile_offset_map_v1 file name failed.");
        ok = false;
    } else if (!__qjmo_xdr_bool(x, &e->file_encryption)) {
        post0("XDR save of savefile_offset_map_v1 file encryption bool failed.");
        ok = false;
    }
    if (!ok) {
        post0("Failed to write V1 GLR savefile_offset_map record to offset map file.");
        free_entries(e);
        fail(om);
        return false;
    }
    om->batch_count = 0;
    om->batch_written = FALSE;
    int32_t version = ASDF_VERSION_1;
    // These two flags stand for the section and map pointers that the filters follow. After the
    // version the record list is open, and the batches continue it.
    if (!write_more(x, true)) {
        post0("Failed to write 'more' record to offset map file ahead of new asdf_section record.");
        ok = false;
    } else if (!xdr_asdf_section_type(x, &e->section->asdf_section_type)) {
        post0("XDR save of savefile_offset_map_v1 asdf section type failed.");
        ok = false;
    } else if (!write_more(x, true)) {
        post0("Failed to write 'more' record to offset map file ahead of new asdf_offset_map "
              "record.");
        ok = false;
    } else if (!xdr_asdf_version(x, &version)) {
        post0("XDR save of asdf_offset_map version type failed.");
        ok = false;
    }
    if (!ok) {
        post0("Failed to write V1 GLR asdf_section_type record to offset map file.");
        free_entries(e);
        fail(om);
        return false;
    }
    // The entry is linked only once its header is written, so the failure paths above can free it
    // without touching the chain. It then stays in memory until glr_om_free, although its records
    // leave with each batch.
    if (!om->first) {
        om->first = e;
        if (om->top)
            om->top->list = e;
    } else {
        om->last->next = e;
    }
    om->last = e;
    return true;
}

asdf_offset_map_v1 *create_asdf_om_record_v1(glr_om_t *om, asdf_offset_map_v1 **first,
                                             asdf_offset_map_v1 **last)
{
    // Refusing the wrong kind of record keeps new_record from storing its pointer in the inactive
    // union member.
    if (om && om->last && om->last->file_encryption)
        return nullptr;
    return new_record(om, first, last, false);
}

aes_asdf_offset_map_v1 *create_aes_asdf_om_record_v1(glr_om_t *om, aes_asdf_offset_map_v1 **first,
                                                     aes_asdf_offset_map_v1 **last)
{
    if (om && om->last && !om->last->file_encryption)
        return nullptr;
    return new_record(om, first, last, true);
}

bool finalize_asdf_section_write(glr_om_t *om)
{
    if (!om || !om->active || !have_stream(om, "asdf_offset_map_v1") || !current(om))
        return false;
    bool aes = current(om)->file_encryption;
    // A file without sections has no batch, so its list consists of the false flag alone. Calling
    // write_batch for it would put a stray true in front.
    if (aes ? om->aes_batch_first != nullptr : om->batch_first != nullptr) {
        if (!write_batch(om)) {
            post0(aes ? "Failed to write batch of aes asdf section records to offset map file."
                      : "Failed to write batch of asdf section records to offset map file.");
            fail(om);
            return false;
        }
    }
    // This flag is not flushed here; it goes out with a later batch or with the final flush in
    // finalize_glr_om_file.
    if (!write_more(om->xdrs, false)) {
        post0("Failed to write 'more' record to offset map file following last asdf section "
              "write.");
        fail(om);
        return false;
    }
    return true;
}

bool finalize_glr_om_file(glr_om_t *om)
{
    if (!om || !have_stream(om, "savefile_offset_map"))
        return false;
    // A map without entries counts as a failure. The writer keeps its stream and buffers on this
    // path, so glr_om_free is still due.
    if (!om->first) {
        post0("GLR offset map file contains no record - file create failed.");
        fail(om);
        return false;
    }
    bool ok = true;
    // The last entry's own list is closed already; this second false ends the list of entries.
    if (!write_more(om->xdrs, false)) {
        post0("Failed to write 'more' record to offset map file ahead of new "
              "savefile_offset_map_v1 record.");
        ok = false;
    } else if (!flush(om)) {
        post0("XDR flush failed in finalize_glr_om_file.");
        ok = false;
    }
    // The writer is released whether or not the last writes succeeded. That frees file_name too,
    // so a caller who needs the name afterwards must have copied it.
    glr_om_free(om);
    if (!ok)
        return false;
    return true;
}

bool get_saveset_offset(uint64_t *pos)
{
    qvr_t *t = get_qvr_t_varp();
    // On false, *pos keeps its old value.
    if (!t || !pos)
        return false;
    *pos = t->sc.sc_offset;
    return true;
}

bool update_ss_glr_attrs_for_success(const qjui_t *ssid, attr *extra, const char *file_name)
{
    ss_t *ss = read_ss(ssid);
    if (!ss)
        return false;
    if (extra)
        attrlist_merge(&extra, &ss->ss_al);
    // Set after the merge so that file_name is what gets stored, even if the extra attributes hold
    // the same key.
    attrlist_set(&ss->ss_al, kNameAttr, file_name ? file_name : "");
    bool ok = mdb_update_ss(ss);
    free_ss(ss);
    return ok;
}

bool update_ss_glr_attrs_for_failure(const qjui_t *ssid)
{
    ss_t *ss = read_ss(ssid);
    if (!ss)
        return false;
    bool ok = false;
    // A save set without the offset map attribute is not written back, and false is returned, just
    // as for a failed update. Otherwise the state becomes "failed" and the hint and file name go,
    // so that no map is advertised.
    if (attrlist_find(ss->ss_al, kOmAttr)) {
        attrlist_set(&ss->ss_al, kOmAttr, "failed");
        attr_delete(&ss->ss_al, kHintAttr);
        attr_delete(&ss->ss_al, kNameAttr);
        ok = mdb_update_ss(ss);
    }
    free_ss(ss);
    return ok;
}

bool finalize_glr_status(glr_status_t *status)
{
    if (!status)
        return true;
    char idbuf[128];
    const char *id = id_text(&status->ssid, idbuf, sizeof idbuf);
    bool result = true;
    // When no map was requested, neither branch runs and the result stays true.
    if (status->requested && status->success) {
        if (update_ss_glr_attrs_for_success(&status->ssid, status->extra_attrs,
                                            status->om_file_name)) {
            msg_post(MSG_STDERR,
                     msg_create(100888, 1000,
                                "Offset map creation succeeded for SSID %s. Offset map file %s "
                                "saved.",
                                ARGDESC_STRING, id, ARGDESC_STRING,
                                status->om_file_name ? status->om_file_name : ""));
        } else {
            msg_post(MSG_STDERR,
                     msg_create(100889, 53000,
                                "Unable to add offset file name to mmdb GLR attrs for save set %s. "
                                "This will prevent GLR restores.",
                                ARGDESC_STRING, id));
            // Clearing success sends control into the next block, which is a separate if for this
            // reason. A failed update therefore posts 100889, then 100890 or 100891, and returns
            // false.
            status->success = FALSE;
        }
    }
    if (status->requested && !status->success) {
        if (update_ss_glr_attrs_for_failure(&status->ssid))
            msg_post(MSG_STDERR,
                     msg_create(100890, 3,
                                "Offset map generation or save for SSID %s did not complete "
                                "successfully.",
                                ARGDESC_STRING, id));
        else
            msg_post(MSG_STDERR,
                     msg_create(100891, 3,
                                "Offset map generation or save for SSID %s did not complete "
                                "successfully. Was unable to remove mmdb GLR attrs for save set .",
                                ARGDESC_STRING, id));
        result = false;
    }
    // The attributes are consumed whatever the outcome, and the cleared pointer keeps a repeated
    // call from freeing them twice.
    attrlist_free(status->extra_attrs);
    status->extra_attrs = nullptr;
    return result;
}
