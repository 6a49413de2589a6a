// ssdfasm and cdsfasm: whole save files and CDSF trees between a save stream and a device.
#include "qvr/lib/asm/modules/asm_ssdfasm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "liblocal/fs/qjfile.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/modules/asm_rawasm.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

constexpr uint32_t CHUNK = 9000;

thread_local const ssdf_device *Device = nullptr;
thread_local cdsf_stream *Stream = nullptr;

const char *n2s(uint64_t v)
{
    return asm_num(static_cast<long long>(v));
}
const char *shown(const sv_t *sv)
{
    return sv && sv->sv_name && *sv->sv_name ? sv->sv_name : "./";
}

void ind(int num, int sev, const char *fmt, const char *a, const char *b = nullptr)
{
    if (b)
        asm_post(num, sev, false, fmt, ARGDESC_STRING, a, ARGDESC_STRING, b);
    else
        asm_post(num, sev, false, fmt, ARGDESC_STRING, a);
}

int fail_status(const svsess_t *ctx)
{
    return ctx && ctx->sv_stop_on_error ? ASM_ERROR : ASM_WARNING;
}

// Opens the directory that holds path's last component below the device's
// root (whole: path itself), making missing directories when asked; -1
// with errno when a component is "..", a link or not a directory.
int open_below(const char *path, bool make, bool whole, std::string *leaf)
{
    if (!Device || !Device->root) {
        errno = ENODEV;
        return -1;
    }
    const char sep = Device->dirsep ? Device->dirsep : '/';
    std::vector<std::string> parts;
    for (const char *p = path; *p;) {
        const char *q = std::strchr(p, sep);
        const size_t n = q ? static_cast<size_t>(q - p) : std::strlen(p);
        std::string c(p, n);
        if (c == "..") {
            errno = EPERM;
            return -1;
        }
        if (!c.empty() && c != ".")
            parts.push_back(c);
        p += n;
        if (*p)
            ++p;
    }
    std::string last;
    if (!whole) {
        if (parts.empty()) {
            errno = EINVAL;
            return -1;
        }
        last = parts.back();
        parts.pop_back();
    }
    int fd = open(Device->root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string &c : parts) {
        if (fd < 0)
            return -1;
        int next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make &&
            (mkdirat(fd, c.c_str(), 0710) == 0 || errno == EEXIST))
            next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int e = errno;
        close(fd);
        errno = e;
        fd = next;
    }
    if (leaf)
        *leaf = last;
    return fd;
}

// The old form's chunks up to its end marker.
bool drop_old(XDR *x)
{
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more))
            return false;
        if (!more)
            return true;
        char room[CHUNK];
        uint32_t n = sizeof room;
        if (!xdr_fastbytes(x, room, &n))
            return false;
    }
}

int skip_file(svsess_t *ctx)
{
    uint32_t sum = 0;
    const bool ok = drop_old(&ctx->sv_xdr) && xdr_checksum(&ctx->sv_xdr, &sum);
    return ok ? fail_status(ctx) : ASM_ERROR;
}

// Reads a section body of length bytes in pieces of buf's size, handing each
// piece's length to each; false when the stream breaks.
template <class Each>
bool read_body(XDR *x, uint64_t length, std::vector<char> &buf, Each each)
{
    for (uint64_t left = length; left > 0;) {
        const uint32_t n = static_cast<uint32_t>(left < buf.size() ? left : buf.size());
        if (!__qjmo_xdr_opaque(x, buf.data(), n))
            return false;
        left -= n;
        each(n);
    }
    return true;
}

int createdirs(char *path, bool whole, const char *nodev)
{
    DPRINTF(3, "Creating Path: %s.\n", path);
    if (!Device) {
        asm_post(0, 5000, false, "%s", ARGDESC_STRING, nodev);
        return ASM_ERROR;
    }
    const char dev = Device->dirsep ? Device->dirsep : '/';
    const char *first = std::strchr(path, '\\');
    if (!first)
        first = std::strchr(path, '/');
    if (first && *first != dev)
        replace_dirsep(path, dev, *first);
    const char *last = std::strrchr(path, dev);
    if (!whole && (!last || last == path))
        return ASM_OK;
    DPRINTF(3, "Creating asm_mkdirpath: %s.\n", path);
    const int fd = open_below(path, true, whole, nullptr);
    if (fd < 0)
        return ASM_ERROR;
    close(fd);
    return ASM_OK;
}

}  // namespace

void ssdfasm_set_device(const ssdf_device *dev)
{
    Device = dev;
}
const ssdf_device *ssdfasm_device()
{
    return Device;
}
void cdsfasm_set_stream(cdsf_stream *s)
{
    Stream = s;
}

const char *cdsf_label(uint32_t t)
{
    switch (t) {
    case 0x00000000u:
        return "ASDF NULL";
    case 0x00000100u:
        return "File Data";
    case 0x00009B00u:
        return "Directory Begin";
    case 0x00009C00u:
        return "Directory End";
    case 0x00009D00u:
        return "File Begin";
    case 0x00009E00u:
        return "File End";
    case 0x00009F00u:
        return "Container Meta";
    case 0x00009F01u:
        return "Container Meta (continue)";
    case 0x00009F02u:
        return "Container Meta (end)";
    case 0x0000A000u:
        return "Flatten direlem";
    case 0xAAAA0100u:
        return "File Data (64-bit)";
    case 0xAAAA1C00u:
        return "File Backup API Data (64-bit)";
    case 0xAAAA2C00u:
        return "File Alternate Stream Data (64-bit)";
    case 0xAAAA3C00u:
        return "File Data and Chksum (64-bit)";
    case 0xAAAA9900u:
        return "File Skip (64-bit)";
    default:
        return "unidentified ASDF type";
    }
}

void replace_dirsep(char *path, char now, char old)
{
    DPRINTF(3, "Calling replace_dirsep.\n");
    if (!path || now == old)
        return;
    for (char *p = path; *p; ++p)
        if (*p == old)
            *p = now;
}

void setssidFileName(const char *path, char *out)
{
    const char *slash = std::strrchr(path, '/');
    std::snprintf(out, CDSF_DIR_MAX, "%s", slash ? slash + 1 : path);
    DPRINTF(3, "SSID file name: '%s'.\n", out);
}

int ssdfasm_createdirs(char *path)
{
    DPRINTF(3, "Calling ssdfasm_createdirs.\n");
    return createdirs(path, false, "device is null. failed to create directories\n");
}

int cdsfasm_createdirs(char *path)
{
    DPRINTF(3, "Calling cdsfasm_createdirs().\n");
    const int r = createdirs(path, true, "Device is null. failed to create directories\n");
    if (r == ASM_OK)
        DPRINTF(3, "asm_mkdirpath for '%s' success.\n", path);
    return r;
}

int cdsfasm_file_close(const char *name, int *fd)
{
    if (!fd || *fd < 0)
        return ASM_WARNING;
    const int r = close(*fd);
    *fd = -1;
    if (r != 0) {
        asm_post(154509, 5000, false, "Failed to close file [%s]\n", ARGDESC_STRING,
                 name ? name : "");
        return ASM_WARNING;
    }
    return ASM_OK;
}

int ssdfasm_query(sv_t *, statattr *)
{
    DPRINTF(3, "Calling ssdfasm_query.\n");
    return 1;
}

int ssdfasm_count(sv_t *sv, void *attrs, statattr *st)
{
    DPRINTF(3, "Calling ssdfasm_count.\n");
    return default_count(sv, attrs, st);
}

int ssdfasm_save(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    DPRINTF(3, "Calling ssdfasm_save.\n");
    if (!attrs || !sv->sv_state)
        return ASM_ERROR;
    fhandle_t f;
    fhandle_init(&f, -1);
    f.statattrp = st;
    f.nosizecheck = sv->sv_state->sv_extra_section ? 1 : 0;
    DPRINTF(7, "init fh from sv_name [%s] sv_fname [%s]\n", shown(sv),
            sv->sv_fname ? sv->sv_fname : "");
    f.fd = asm_open(shown(sv), O_RDONLY | O_CLOEXEC, 0);
    if (f.fd < 0) {
        asm_post(0, 5000, false, "failed to initialize file handle for read\n");
        return sv->sv_sess && sv->sv_sess->sv_stop_on_error ? ASM_ERROR : ASM_WARNING;
    }
    fstat(f.fd, &f.st);
    f.regular = S_ISREG(f.st.st_mode) ? 1 : 0;
    char attrbuf[SAVE_ATTRBUF_LEN];
    f.attrbuf = attrbuf;
    f.attrbuflen = SAVE_ATTRBUF_LEN;
    // The data go in the old chunked form, so the header says so too: every
    // reader of the stream then stays in step with it.
    svstate_t old_form = *sv->sv_state;
    old_form.sv_asdf = 0;
    svstate_t *was = sv->sv_state;
    sv->sv_state = &old_form;
    const bool started = output_saverec(sv, attrs, &f) == ASM_OK;
    if (started) {
        non_asdf_save_data(sv, attrs, &f);
        DPRINTF(9, "read real data, write to stream [%lu] bytes\n",
                static_cast<unsigned long>(f.offset));
    }
    sv->sv_state = was;
    set_rawasm_data_size(f.offset);
    DPRINTF(3, "Calling ssdfasm_file_fini_save_handle.\n");
    if (f.fd >= 0) {
        DPRINTF(9, "`%s' final f->offset = %s.\n", shown(sv), n2s(f.offset));
        if (started && f.status == ASM_OK && !f.nosizecheck && f.offset != uca_size(attrs)) {
            ind(f.offset > uca_size(attrs) ? 128013 : 128014, 30,
                f.offset > uca_size(attrs) ? "Warning: `%s' size grew during save\n"
                                           : "Warning: `%s' size shrunk during save\n",
                shown(sv));
            asm_post(154508, 30, false, "Expected %s bytes for `%s', got %s bytes\n",
                     ARGDESC_STRING, n2s(uca_size(attrs)), ARGDESC_STRING, shown(sv),
                     ARGDESC_STRING, n2s(f.offset));
        }
        if (asm_close(f.fd) != 0)
            ind(154509, 5000, "Failed to close file [%s]\n", shown(sv));
        f.fd = -1;
    }
    // Once the header went out the save file is always ended.
    if (started && !savefile_fini(&sv->sv_sess->sv_xdr, FALSE, f.checksum))
        f.status = ASM_ERROR;
    if (f.status == ASM_ERROR)
        ind(5203, 55000, "save failed on %s\n", shown(sv));
    fhandle_end(&f);
    return f.status;
}

int ssdfasm_recover(svsess_t *ctx, sfhead *h, uca *)
{
    DPRINTF(3, "Calling ssdfasm_recover.\n");
    char *name = h->sf_saverec.sr_filename;
    if (!name || ssdfasm_createdirs(name) != ASM_OK)
        return skip_file(ctx);
    DPRINTF(3, "Calling ssdfasm_asm_init_recover_handle.\n");
    DPRINTF(7, "open file [%s]\n", name);
    std::string leaf;
    const int dfd = open_below(name, false, false, &leaf);
    const int fd = dfd < 0 ? -1
                           : openat(dfd, leaf.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    const int err = errno;
    if (dfd >= 0)
        close(dfd);
    if (fd < 0) {
        asm_post(0, 5000, false, "opened file [%s] failed\n", ARGDESC_STRING, name);
        ind(127961, 50, "Failed to create %s: %s\n", name, std::strerror(err));
        return skip_file(ctx);
    }
    fhandle_t f;
    fhandle_init(&f, fd);
    XDR *x = &ctx->sv_xdr;
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more)) {
            ind(4668, 50, "xdr bool failed -- bad save stream\n", "");
            f.status = ASM_ERROR;
            break;
        }
        if (!more)
            break;
        char room[CHUNK];
        uint32_t n = sizeof room;
        char *p = xdr_fastbytes(x, room, &n);
        if (!p) {
            ind(4669, 50, "xdr bytes failed -- bad save stream\n", "");
            f.status = ASM_ERROR;
            break;
        }
        if (!qj_write_all(fd, p, n)) {
            const int e = errno;
            asm_post(0, 5000, false, "asm_write return -1 error [%d] [%s]\n", ARGDESC_STRING,
                     n2s(e), ARGDESC_ERRSTR, std::strerror(e));
            ind(32211, 50, "write failed to %s: %s\n", name, std::strerror(e));
            if (!drop_old(x))
                f.status = ASM_ERROR;
            if (f.status < fail_status(ctx))
                f.status = fail_status(ctx);
            break;
        }
        f.offset += n;
    }
    DPRINTF(9, "ssdfasm_asdf_recover end offset [%lu]\n", static_cast<unsigned long>(f.offset));
    DPRINTF(3, "Calling ssdfasm_fini_recover_handle.\n");
    uint32_t sum = 0;
    if (f.status != ASM_ERROR && !xdr_checksum(x, &sum)) {
        ind(5041, 50, "Unable to read checksum from save stream\n", "");
        f.status = ASM_ERROR;
    }
    if (close(fd) != 0)
        ind(154509, 5000, "Failed to close file [%s]\n", name);
    const int status = f.status;
    f.fd = -1;
    fhandle_end(&f);
    return status;
}

int ssdfasm_verify(svsess_t *ctx, sfhead *)
{
    asm_post(0, 5000, false, "ssdfasm_verify - unsupported function");
    return skip_file(ctx) == ASM_ERROR ? ASM_ERROR : ASM_OK;
}

int cdsfasm_verify(svsess_t *ctx, sfhead *)
{
    asm_post(0, 5000, false, "cdsfasm_verify - unsupported function");
    // Read past in the stream's own header form, so the next save file
    // follows in step.
    XDR *x = &ctx->sv_xdr;
    std::vector<char> buf(CHUNK);
    for (;;) {
        asdf_hdr64 hd{};
        if (!xdr_asdf_hdr64(x, &hd))
            return ASM_ERROR;
        if (hd.typevers == 0)
            break;
        if (hd.typevers <= 0xFF)
            continue;
        if (!read_body(x, hd.length, buf, [](uint32_t) {}))
            return ASM_ERROR;
    }
    uint32_t sum = 0;
    return xdr_checksum(x, &sum) ? ASM_OK : ASM_ERROR;
}

int cdsfasm_recover(svsess_t *ctx, sfhead *h, uca *)
{
    DPRINTF(3, "Calling cdsfasm_recover.\n");
    XDR *x = &ctx->sv_xdr;
    const char *name = h->sf_saverec.sr_filename ? h->sf_saverec.sr_filename : "";
    int status = ASM_OK;
    bool failed = false;
    auto fail = [&](int s) {
        failed = true;
        if (status < s)
            status = s;
    };
    cdsf_stream *cs = Stream;
    if (!cs) {
        asm_post(197902, 5000, false, "Could not get Thread local storage for CDSF stream\n");
        fail(ASM_ERROR);
    } else {
        if (!cs->root_set) {
            setssidFileName(cs->ssid_path ? cs->ssid_path : "", cs->cur_dir);
            DPRINTF(3, "SSID full form '%s'.\n", cs->cur_dir);
            cs->root_set = 1;
        }
        DPRINTF(3, "Calling cdsfasm_asdf_recover.\n");
        if (cdsfasm_createdirs(cs->cur_dir) != ASM_OK)
            fail(ASM_ERROR);
        else
            DPRINTF(3, "Directory %s created successfully.\n", cs->cur_dir);
    }
    // A name of a save file is one or more components below the current
    // directory, never above it.
    const bool bad_name = std::strstr(name, "..") &&
                          (std::string("/") + name + "/").find("/../") != std::string::npos;
    int fd = -1;
    std::string open_path;
    bool writing = false;
    uint64_t written = 0;
    std::vector<char> buf(CHUNK);
    for (;;) {
        asdf_hdr64 hd{};
        if (!xdr_asdf_hdr64(x, &hd)) {
            DPRINTF(3, "xdr_asdf_hdr64 is NULL. Exiting.\n");
            cdsfasm_file_close(name, &fd);
            return ASM_ERROR;
        }
        DPRINTF(3, "\t\t<asdf_hdr typevers=\"0x%x\" length=%ld type=\"%s\" />\n", hd.typevers,
                static_cast<long>(hd.length), cdsf_label(hd.typevers));
        if (hd.typevers == 0)
            break;
        if (!failed &&
            (hd.typevers == CDSF_FILE_DATA || hd.typevers == CDSF_FILE_DATA64 ||
             hd.typevers == CDSF_DIR_BEGIN) &&
            (bad_name || !*name)) {
            ind(0, 50, "%s: refusing `%s': the name leaves its directory\n", "cdsfasm", name);
            fail(ASM_ERROR);
        }
        if (!failed) {
            switch (hd.typevers) {
            case CDSF_FILE_DATA:
            case CDSF_FILE_DATA64: {
                char path[CDSF_DIR_MAX + 512];
                std::snprintf(path, sizeof path, "%s/%s", cs->cur_dir, name);
                // More data of the file already open go on where it stands.
                if (fd >= 0 && open_path == path) {
                    writing = true;
                    break;
                }
                cdsfasm_file_close(name, &fd);
                open_path = path;
                std::string leaf;
                const int dfd = open_below(path, false, false, &leaf);
                fd = dfd < 0 ? -1
                             : openat(dfd, leaf.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                      0660);
                const int e = errno;
                if (dfd >= 0)
                    close(dfd);
                if (fd < 0) {
                    asm_post(0, 5000, false, "opened file [%s] failed\n", ARGDESC_STRING, path);
                    ind(127961, 50, "Failed to create %s: %s\n", path, std::strerror(e));
                    fail(ASM_ERROR);
                    writing = false;
                } else {
                    DPRINTF(3, "File create for '%s' success.\n", path);
                    DPRINTF(3, "\t\t** Start Writing.\n");
                    writing = true;
                }
                break;
            }
            case CDSF_DIR_BEGIN: {
                const size_t len = std::strlen(cs->cur_dir);
                if (len + 1 + std::strlen(name) >= CDSF_DIR_MAX) {
                    fail(ASM_ERROR);
                    break;
                }
                std::snprintf(cs->cur_dir + len, CDSF_DIR_MAX - len, "/%s", name);
                if (cdsfasm_createdirs(cs->cur_dir) != ASM_OK) {
                    DPRINTF(3, "Cannot create the directory '%s' for resurrection.\n", cs->cur_dir);
                    // A directory that was not made is never entered.
                    cs->cur_dir[len] = '\0';
                    fail(ASM_ERROR);
                }
                break;
            }
            case CDSF_DIR_END: {
                for (size_t i = std::strlen(cs->cur_dir); i > 1; --i)
                    if (cs->cur_dir[i - 1] == '/') {
                        cs->cur_dir[i - 1] = '\0';
                        break;
                    }
                break;
            }
            case CDSF_FILE_END:
                cdsfasm_file_close(name, &fd);
                writing = false;
                break;
            default:
                break;
            }
        }
        if (hd.typevers <= 0xFF)
            continue;
        // The body, read in step whatever happens to the file.
        const bool read = read_body(x, hd.length, buf, [&](uint32_t n) {
            if (writing && fd >= 0 && !failed) {
                if (!qj_write_all(fd, buf.data(), n)) {
                    const int e = errno;
                    asm_post(0, 5000, false, "asm_write return -1 error [%d] [%s]\n",
                             ARGDESC_STRING, n2s(e), ARGDESC_ERRSTR, std::strerror(e));
                    ind(184046, 50, "write failed: %s\n", std::strerror(e));
                    fail(fail_status(ctx));
                    writing = false;
                    return;
                }
                const uint64_t gib = written >> 30;
                written += n;
                if ((written >> 30) != gib)
                    DPRINTF(3, "Completed Reading / Writing %d GB of Data.\n",
                            static_cast<int>(written >> 30));
            }
        });
        if (!read) {
            DPRINTF(3, "File read error\n");
            cdsfasm_file_close(name, &fd);
            return ASM_ERROR;
        }
        if (writing)
            DPRINTF(3, "Completed Writing to the file.\n");
    }
    cdsfasm_file_close(name, &fd);
    DPRINTF(3, "Calling xdr_checksum for the file '%s'.\n", name);
    uint32_t sum = 0;
    if (!xdr_checksum(x, &sum)) {
        ind(5041, 50, "Unable to read checksum from save stream\n", "");
        return ASM_ERROR;
    }
    DPRINTF(3, "Setting the return status code to SRS_OK in the xdr_checksum function.\n");
    return status;
}
