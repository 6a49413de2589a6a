// Storage units, stream counts, remote opens and deletes, and file synthesis on appliances.
#include "qvr/lib/fsys/zvcl_su.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "qvr/lib/fsys/zvcl_lib.h"

namespace {

constexpr int CODE_MISUSE = 10022;
constexpr size_t SU_SLOT = 51;

bool initialised()
{
    return libzvp.instance != -1;
}
const char *shown(const char *s)
{
    return s ? s : "<NULL>";
}
std::string dec(uint64_t v)
{
    return std::to_string(v);
}

struct su_request {
    uint32_t count;
    char *area;
};

typedef int (*su_list_fn)(int32_t, su_request *);
typedef int (*name_fn)(int32_t, const char *);
typedef int (*counts_fn)(int32_t, uint32_t *);
typedef int (*su_counts_fn)(int32_t, const char *, int32_t *);
typedef int (*su_info_fn)(int32_t, const char *, uint64_t *);
struct zfc_record {
    uint8_t *name;
    uint64_t length;
};
typedef int (*zfc_fn)(int32_t, zfc_record *);
typedef int (*open_remote_fn)(int32_t, const char *, const zvp_path_t *, uint32_t, uint32_t,
                              int32_t *);
typedef int (*unlink_remote_fn)(int32_t, const char *, const zvp_path_t *);
typedef int (*synth_fn)(int32_t, int32_t, uint64_t, int32_t, uint32_t, const zv_extent *, int32_t,
                        uint64_t *);

// Through void (*)(): the library function has the type F.
template <typename F>
F fn(zvp_any_fn f)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(f));
}

std::string slot_name(const char *slot)
{
    return std::string(slot, strnlen(slot, SU_SLOT));
}

}  // namespace

errinfo *qx_zvcl_get_storage_units(int32_t cd, val **list)
{
    if (!list)
        return msg_create(83210, CODE_MISUSE,
                          "Retrieving storage unit list failed (no buffer provided).");
    if (!initialised())
        return msg_create(83211, CODE_MISUSE,
                          "Retrieving storage unit list failed (ZVCL library not initialized).");
    if (!libzvp.get_storage_units_list_fn)
        return zvcl_not_supported("zvp_get_storage_units_list");
    auto call = fn<su_list_fn>(libzvp.get_storage_units_list_fn);
    std::vector<char> area(SU_SLOT, '\0');
    su_request req{1, area.data()};
    int e = call(cd, &req);
    if (e == 0) {
        if (req.count >= 1)
            vallist_add(list, slot_name(area.data()).c_str());
        else {
            vallist_free(*list);
            *list = nullptr;
        }
        return nullptr;
    }
    if (e == 5002) {
        const uint32_t need = req.count;
        area.assign(static_cast<size_t>(need) * SU_SLOT + (need ? 0 : SU_SLOT), '\0');
        req = su_request{need, area.data()};
        e = call(cd, &req);
        if (e == 0) {
            const uint32_t got = req.count < need ? req.count : need;
            for (uint32_t i = 0; i < got; ++i)
                vallist_add(list, slot_name(area.data() + i * SU_SLOT).c_str());
            vallist_sort(list, nullptr, 0);
            return nullptr;
        }
    }
    char *text = qx_zvcl_get_last_error_info(e, nullptr);
    errinfo *err;
    if (e == 5004 && area[0] == '\0') {
        err = msg_create(112709, zvcl_err_code(e),
                         "There are no storage units configured for the specified username and "
                         "password on Stovane system: [%d] (%s).",
                         ARGDESC_INT, inttostr(e), ARGDESC_ERRSTR,
                         libzvp.errstr_fn ? libzvp.errstr_fn(e) : "");
        DPRINTF(1, "Retrieving storage unit list failed: %s (%s)\n", err->text,
                text ? text : "<NULL>");
    } else {
        err = zvcl_lib_error(107491, e, "Retrieving storage unit list failed [%d] (%s).");
    }
    std::free(text);
    return err;
}

errinfo *qx_zvcl_create_storage_unit(int32_t cd, const char *name)
{
    if (!initialised())
        return msg_create(83076, CODE_MISUSE,
                          "Creating storage unit '%s' failed (ZVCL library not initialized).",
                          ARGDESC_STRING, shown(name));
    int e = fn<name_fn>(libzvp.create_storage_unit_fn)(cd, name);
    return e ? zvcl_lib_error(107494, e, "Creating storage unit '%s' failed [%d] (%s).",
                              ARGDESC_STRING, shown(name))
             : nullptr;
}

errinfo *qx_zvcl_delete_storage_unit(int32_t cd, const char *name)
{
    if (!initialised())
        return msg_create(83078, CODE_MISUSE,
                          "Deleting storage unit '%s' failed (ZVCL library not initialized).",
                          ARGDESC_STRING, shown(name));
    int e = fn<name_fn>(libzvp.delete_storage_unit_fn)(cd, name);
    return e ? zvcl_lib_error(107495, e, "Deleting storage unit '%s' failed [%d] (%s).",
                              ARGDESC_STRING, shown(name))
             : nullptr;
}

errinfo *qx_zvcl_get_stream_counts(int32_t cd, zv_stream_counts *out)
{
    if (!out)
        return msg_create(83213, CODE_MISUSE,
                          "Retrieving stream counts failed (no buffer provided).");
    std::memset(out, 0, sizeof *out);
    if (!initialised())
        return msg_create(83214, CODE_MISUSE,
                          "Retrieving stream counts failed (ZVCL library not initialized).");
    if (!libzvp.get_stream_counts_fn)
        return zvcl_not_supported("zvp_get_stream_counts");
    uint32_t counts[18] = {};
    if (int e = fn<counts_fn>(libzvp.get_stream_counts_fn)(cd, counts))
        return zvcl_lib_error(107492, e, "Retrieving stream counts failed [%d] (%s).");
    std::memcpy(out->words, counts, 9 * sizeof(uint32_t));
    out->words[9] = 0;
    std::memcpy(out->words + 10, counts + 9, 9 * sizeof(uint32_t));
    return nullptr;
}

errinfo *qx_zvcl_get_su_stream_counts(int32_t cd, const char *su, zv_su_stream_counts *out)
{
    if (!out)
        return msg_create(108346, CODE_MISUSE,
                          "Retrieving storage unit stream counts failed (no buffer provided).");
    std::memset(out, 0, sizeof *out);
    if (!initialised())
        return msg_create(108347, CODE_MISUSE,
                          "Retrieving stream unit counts failed (ZVCL library not initialized).");
    if (!libzvp.get_storage_unit_stream_counts_fn)
        return msg_create(
            108348, CODE_MISUSE,
            "LibZvlink does not support zvp_get_storage_unit_stream_counts function.");
    int32_t counts[12] = {};
    if (int e = fn<su_counts_fn>(libzvp.get_storage_unit_stream_counts_fn)(cd, su, counts))
        return zvcl_lib_error(108349, e, "Retrieving storage unit stream counts failed ([%d] %s).");
    std::memcpy(out, counts, sizeof counts);
    DPRINTF(9, "su_active_write[:%d]/read[%d] \n", out->active_write, out->active_read);
    DPRINTF(9, "su_active_repl-dst[:%d]/src[%d] \n", out->active_repl_dst, out->active_repl_src);
    DPRINTF(9, "su_soft_limit_write[:%d]/read[%d] \n", out->soft_write, out->soft_read);
    DPRINTF(9, "su_soft_limit_repl[:%d]/combined[%d] \n", out->soft_repl, out->soft_combined);
    DPRINTF(9, "su_soft_hard_write[:%d]/read[%d] \n", out->hard_write, out->hard_read);
    DPRINTF(9, "su_soft_hard_repl[:%d]/combined[%d] \n", out->hard_repl, out->hard_combined);
    return nullptr;
}

errinfo *qx_zvcl_get_su_info(int32_t cd, const char *su, zv_su_info *out)
{
    std::memset(out, 0, sizeof *out);
    if (!initialised())
        return msg_create(155910, CODE_MISUSE,
                          "Retrieving storage unit info failed (ZVCL library not initialized).");
    if (!libzvp.get_storage_unit_info_fn)
        return msg_create(155911, CODE_MISUSE,
                          "LibZvlink does not support zvp_get_storage_unit_info function.");
    uint64_t words[4] = {};
    if (int e = fn<su_info_fn>(libzvp.get_storage_unit_info_fn)(cd, su, words))
        return zvcl_lib_error(155912, e, "Retrieving storage unit info failed ([%d] %s).");
    std::memcpy(out->words, words, sizeof words);
    return nullptr;
}

errinfo *qx_zvcl_get_zfc_name(int32_t cd, zv_zfc_name *out)
{
    out->name = nullptr;
    out->length = 0;
    if (!initialised())
        return msg_create(108350, CODE_MISUSE,
                          "get zfc server name  failed (ZVCL library not initialized)).");
    if (!libzvp.get_zfc_server_name_fn)
        return msg_create(108351, CODE_MISUSE,
                          "LibZvlink does not support zvp_get_zfc_server_name function.");
    zfc_record rec{};
    if (int e = fn<zfc_fn>(libzvp.get_zfc_server_name_fn)(cd, &rec))
        return zvcl_lib_error(108352, e, "get zfc server name  failed ([%d] %s).");
    out->name = static_cast<uint8_t *>(std::malloc(rec.length ? rec.length : 1));
    if (rec.length)
        std::memcpy(out->name, rec.name, rec.length);
    out->length = rec.length;
    DPRINTF(2, "zfc_srv_name_len %lu\n", static_cast<unsigned long>(rec.length));
    DPRINTF(2, "zfc_srv_name\n");
    for (uint64_t at = 0; at < rec.length && qj_debug_on(2); at += 8) {
        unsigned b[8] = {};
        for (uint64_t i = 0; i < 8 && at + i < rec.length; ++i)
            b[i] = out->name[at + i];
        DPRINTF(2, "0x%x[%02x:%02x:%02x-%02x:%02x:%02x:%02x]\n", static_cast<unsigned>(at), b[0],
                b[1], b[2], b[3], b[4], b[5], b[6]);
    }
    return nullptr;
}

errinfo *qx_zvcl_open_remote(int32_t cd, const char *host, const char *path, int flags, mode_t mode,
                             int32_t *fd)
{
    *fd = -1;
    if (!initialised())
        return msg_create(108342, CODE_MISUSE,
                          "Remote opening the file '%s' failed (ZVCL library not initialized).",
                          ARGDESC_FILE, shown(path));
    if (!libzvp.open_remote_file_fn)
        return msg_create(108343, CODE_MISUSE,
                          "LibZvlink does not support zvp_open_remote_file function.");
    DPRINTF(5, "qx_zvcl_open_remote: opening %s\n", shown(path));
    uint32_t lib_flags = 5;
    if (flags & O_CREAT)
        lib_flags |= 0x100;
    if (flags & O_TRUNC)
        lib_flags |= 0x200;
    const zvp_path_t p{"", path};
    int32_t descriptor = -1;
    int e = fn<open_remote_fn>(libzvp.open_remote_file_fn)(cd, host, &p, lib_flags,
                                                           static_cast<uint32_t>(mode),
                                                           &descriptor);
    DPRINTF(5, "qx_zvcl_open_remote: after opening %s\n", shown(path));
    if (e)
        return zvcl_lib_error(79207, e, "Opening the file '%s' failed ([%d] %s).", ARGDESC_FILE,
                              shown(path));
    *fd = descriptor;
    return nullptr;
}

errinfo *qx_zvcl_unlink_remote(int32_t cd, const char *host, const char *path)
{
    if (!initialised())
        return msg_create(108344, CODE_MISUSE,
                          "Remote deleting '%s' failed (ZVCL library not initialized)).",
                          ARGDESC_FILE, shown(path));
    if (!libzvp.unlink_remote_file_fn)
        return msg_create(108345, CODE_MISUSE,
                          "LibZvlink does not support zvp_unlink_remote_file function.");
    DPRINTF(5, "qx_zvcl_unlink_remote: path=%s\n", shown(path));
    const zvp_path_t p{"", path};
    int e = fn<unlink_remote_fn>(libzvp.unlink_remote_file_fn)(cd, host, &p);
    return e ? zvcl_lib_error(79185, e, "Deleting '%s' failed ([%d] %s).", ARGDESC_FILE,
                              shown(path))
             : nullptr;
}

errinfo *qx_zvcl_synthesize_file(int32_t source_fd, int32_t target_fd, uint64_t target_offset,
                                 int flag, uint32_t count, const zv_extent *extents,
                                 int checksum_type, uint64_t *total)
{
    if (!libzvp.synthesize_file_fn)
        return msg_create(95016, CODE_MISUSE,
                          "libZvlink version does not support synthesize file function.\n");
    if (source_fd == -1 || target_fd == -1 || count == 0 || count > ZV_MAX_EXTENTS || !extents ||
        !total || *total == 0)
        return msg_create(95017, CODE_MISUSE, "Incorrect param to synthesize file function.\n");
    if (!initialised())
        return msg_create(95018, CODE_MISUSE,
                          "Synthesize file operation failed (ZVCL library not initialized)).");
    const int32_t lib_flag = flag == 1 ? 1 : 0;
    const int32_t lib_checksum = checksum_type == 1 || checksum_type == 2 ? checksum_type : 0;
    zv_extent all[ZV_MAX_EXTENTS] = {};
    std::memcpy(all, extents, count * sizeof *extents);
    DPRINTF(5,
            "synthesize file: src fd %d, tgt fd %d, offset %s, flag %d, extents %u, "
            "checksum %d\n",
            source_fd, target_fd, dec(target_offset).c_str(), lib_flag, count, lib_checksum);
    uint64_t written = 0;
    int e = fn<synth_fn>(libzvp.synthesize_file_fn)(source_fd, target_fd, target_offset, lib_flag,
                                                    count, all, lib_checksum, &written);
    if (e == 0 && written == *total) {
        DPRINTF(5,
                "synthesize file done: src fd %d, tgt fd %d, offset %s, flag %d, extents %u, "
                "checksum %d, written %s\n",
                source_fd, target_fd, dec(target_offset).c_str(), lib_flag, count, lib_checksum,
                dec(written).c_str());
        return nullptr;
    }
    // Also for a short total alone (e == 0): the library's text of its answer.
    const char *text = libzvp.errstr_fn ? libzvp.errstr_fn(e) : nullptr;
    const int code = e ? zvcl_err_code(e) : CODE_MISUSE;
    if (text)
        return msg_create(136747, code,
                          "Synthesize file failed, source fd %d, target fd %d at offset %s, %s out "
                          "of %s was written : %s\n",
                          ARGDESC_INT, inttostr(source_fd), ARGDESC_INT, inttostr(target_fd),
                          ARGDESC_INT64, dec(target_offset).c_str(), ARGDESC_INT64,
                          dec(written).c_str(), ARGDESC_INT64, dec(*total).c_str(), ARGDESC_ERRSTR,
                          text);
    return msg_create(136748, code,
                      "Synthesize file failed, source fd %d, target fd %d at offset %s, %s out of "
                      "%s was written\n",
                      ARGDESC_INT, inttostr(source_fd), ARGDESC_INT, inttostr(target_fd),
                      ARGDESC_INT64, dec(target_offset).c_str(), ARGDESC_INT64,
                      dec(written).c_str(), ARGDESC_INT64, dec(*total).c_str());
}
