// Shared memory segments: System V first, a file in the secure directory when
// System V is not to be had, private memory for callers that share nothing.
// A name handed over by a peer is mapped only when it can be nothing else
// than a segment: a regular file of this user in the secure directory.
#include "liblocal/proc/qjshmem.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjprint.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

int32_t Shmem_mode = 0600;

namespace {

constexpr size_t kPrivateAlign = 8192;
constexpr size_t kKindMax = 15;
constexpr int64_t kPopulateStep = 1023;

int No_populate = -1;  // SHMEM_NOPOPULATE, read once

errinfo *system_error(int e)
{
    return err_set(ERR_TYPE_SYSTEM, e);
}

const char *err_text(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

uint64_t lock_offset16(uint64_t offset)
{
    return (offset + 15) & ~uint64_t(15);
}

// The lock word must lie inside the mapped pages of the segment.
bool lock_fits(uint64_t length, uint64_t offset)
{
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    if (length == 0 || length > UINT64_MAX - page)
        return false;
    const uint64_t mapped = (length + page - 1) / page * page;
    const uint64_t at = lock_offset16(offset);
    return at >= offset && at <= mapped && mapped - at >= sizeof(int32_t);
}

shmem_seg *new_record(const char *name, uint64_t length)
{
    auto *s = static_cast<shmem_seg *>(calloc(1, sizeof(shmem_seg)));
    if (!s)
        return nullptr;
    if (name && !(s->name = strdup(name))) {
        free(s);
        return nullptr;
    }
    s->length = length;
    s->shmid = -1;
    s->fd = -1;
    return s;
}

void free_record(shmem_seg **seg)
{
    free((*seg)->name);
    free(*seg);
    *seg = nullptr;
}

// ---- lock word (all kinds) --------------------------------------------------------

int seg_try_lock(shmem_seg *s)
{
    if (!s || !s->lock_word)
        return 0;
    if (__atomic_exchange_n(s->lock_word, -1, __ATOMIC_ACQ_REL) == 0) {
        s->lock_held = 1;
        return 1;
    }
    return 0;
}

void seg_unlock(shmem_seg *s)
{
    if (!s)
        return;
    s->lock_held = 0;
    if (s->lock_word)
        __atomic_store_n(s->lock_word, 0, __ATOMIC_RELEASE);
}

void seg_reset_lock(shmem_seg *s)
{
    if (s && s->lock_word)
        __atomic_store_n(s->lock_word, 0, __ATOMIC_RELEASE);
}

// ---- private ----------------------------------------------------------------------

void private_release(shmem_seg **seg)
{
    if (!seg || !*seg)
        return;
    free((*seg)->private_block);
    free_record(seg);
}

const shmem_ops Private_ops = {private_release, private_release, seg_try_lock, seg_unlock,
                               seg_reset_lock};

// ---- file-backed --------------------------------------------------------------------

const char *file_path(const char *name)
{
    const char *colon = strchr(name, ':');
    return colon ? colon + 1 : name;
}

void file_detach(shmem_seg **seg)
{
    if (!seg || !*seg)
        return;
    shmem_seg *s = *seg;
    if (s->lock_held)
        seg_unlock(s);
    if (s->base)
        munmap(s->base, s->length);
    if (s->fd > 2)
        close(s->fd);
    free_record(seg);
}

void file_remove(shmem_seg **seg)
{
    if (!seg || !*seg)
        return;
    if ((*seg)->name)
        qj_unlink(file_path((*seg)->name));
    file_detach(seg);
}

// ---- System V ------------------------------------------------------------------------

void sysv_detach(shmem_seg **seg)
{
    if (!seg || !*seg)
        return;
    shmem_seg *s = *seg;
    if (s->lock_held)
        seg_unlock(s);
    if (s->mem_locked && s->shmid >= 0)
        shmctl(s->shmid, SHM_UNLOCK, nullptr);
    if (s->base)
        shmdt(s->base);
    free_record(seg);
}

void sysv_remove(shmem_seg **seg)
{
    if (!seg || !*seg)
        return;
    const int id = (*seg)->shmid;
    sysv_detach(seg);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

const shmem_ops File_ops = {file_remove, file_detach, seg_try_lock, seg_unlock, seg_reset_lock};
const shmem_ops Sysv_ops = {sysv_remove, sysv_detach, seg_try_lock, seg_unlock, seg_reset_lock};

// ---- mapping --------------------------------------------------------------------------

errinfo *map_failed(const char *name, int e)
{
    DPRINTF(1, "Unable to map %s: %s\n", name ? name : "(NULL)", qj_strerror(e));
    return system_error(e);
}

// A segment file is a direct entry of the secure directory.
bool in_secure_dir(const char *path)
{
    const char *dir = qj_get_securedir();
    if (!dir || !*dir)
        return false;
    const size_t n = strlen(dir);
    if (strncmp(path, dir, n) != 0 || path[n] != '/')
        return false;
    const char *leaf = path + n + 1;
    return *leaf && !strchr(leaf, '/') && strcmp(leaf, ".") != 0 && strcmp(leaf, "..") != 0;
}

errinfo *map_file(const char *name, uint64_t length, uint64_t lock_offset, shmem_seg **out)
{
    const char *path = file_path(name);
    if (!lock_fits(length, lock_offset) || length > SIZE_MAX || !in_secure_dir(path))
        return map_failed(name, EINVAL);
    shmem_seg *s = new_record(name, length);
    if (!s)
        return map_failed(name, ENOMEM);
    s->ops = &File_ops;
    s->fd = qj_open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0, 0);
    if (s->fd < 0) {
        const int e = errno;
        free_record(&s);
        return map_failed(name, e);
    }
    struct stat st;
    int e = 0;
    if (fstat(s->fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
        e = EACCES;
    else if (static_cast<uint64_t>(st.st_size) < length)
        e = EINVAL;  // touching the pages past the end would fault
    if (e == 0) {
        void *base = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                          s->fd, 0);
        if (base == MAP_FAILED)
            e = errno;
        else
            s->base = base;
    }
    if (e != 0) {
        file_detach(&s);
        return map_failed(name, e);
    }
    s->lock_word = reinterpret_cast<int32_t *>(static_cast<char *>(s->base) +
                                               lock_offset16(lock_offset));
    *out = s;
    return nullptr;
}

errinfo *map_sysv(const char *name, uint64_t length, uint64_t lock_offset, shmem_seg **out)
{
    const char *text = file_path(name);
    unsigned id = 0;
    char extra = 0;
    if (sscanf(text, "semid %u%c", &id, &extra) != 1 || id > static_cast<unsigned>(INT_MAX)) {
        DPRINTF(1, "Unable to parse shmem name %s\n", name);
        return map_failed(name, EINVAL);
    }
    if (!lock_fits(length, lock_offset))
        return map_failed(name, EINVAL);
    shmem_seg *s = new_record(name, length);
    if (!s)
        return map_failed(name, ENOMEM);
    s->ops = &Sysv_ops;
    struct shmid_ds ds;
    if (shmctl(static_cast<int>(id), IPC_STAT, &ds) != 0) {
        const int e = errno;
        free_record(&s);
        return map_failed(name, e);
    }
    if (ds.shm_segsz < length) {
        free_record(&s);
        return map_failed(name, EINVAL);
    }
    void *base = shmat(static_cast<int>(id), nullptr, 0);
    if (base == reinterpret_cast<void *>(-1)) {
        const int e = errno;
        DPRINTF(1, "shmat on %s failed\n", name);
        free_record(&s);
        return map_failed(name, e);
    }
    s->base = base;
    s->shmid = static_cast<int32_t>(id);
    if (shmctl(s->shmid, SHM_LOCK, nullptr) == 0)
        s->mem_locked = 1;
    s->lock_word = reinterpret_cast<int32_t *>(static_cast<char *>(base) +
                                               lock_offset16(lock_offset));
    *out = s;
    return nullptr;
}

// ---- creating ---------------------------------------------------------------------------

errinfo *create_private(uint64_t length, shmem_seg **out)
{
    void *block = nullptr;
    if (length <= SIZE_MAX - kPrivateAlign)
        block = calloc(static_cast<size_t>(length) + kPrivateAlign - 1, 1);
    shmem_seg *s = block ? new_record(nullptr, length) : nullptr;
    if (!s) {
        free(block);
        msg_print(84744, 15000 + ENOMEM, MSG_STDERR, "Unable to allocate shared memory: %s.\n",
                  ARGDESC_ERRSTR, qj_strerror(ENOMEM));
        return system_error(ENOMEM);
    }
    const auto at = reinterpret_cast<uintptr_t>(block);
    s->base = reinterpret_cast<void *>((at + kPrivateAlign - 1) & ~uintptr_t(kPrivateAlign - 1));
    s->private_block = block;
    s->ops = &Private_ops;
    *out = s;
    return nullptr;
}

errinfo *create_sysv(uint64_t length, uint64_t lock_offset, shmem_seg **out)
{
    if (!lock_fits(length, lock_offset))
        return system_error(EINVAL);
    int id = shmget(IPC_PRIVATE, static_cast<size_t>(length), (Shmem_mode & 0777) | IPC_CREAT);
    if (id < 0) {
        const int e = errno;
        DPRINTF(1, "shmget failed to get %lu memory buffer: %s\n",
                static_cast<unsigned long>(length), qj_strerror(e));
        return system_error(e);
    }
    char name[64];
    snprintf(name, sizeof name, "%s%csemid %u", "sysv", ':', static_cast<unsigned>(id));
    shmem_seg *s = nullptr;
    if (errinfo *err = map_sysv(name, length, lock_offset, &s)) {
        shmctl(id, IPC_RMID, nullptr);
        return err;
    }
    *s->lock_word = 0;
    if (!s->mem_locked && shmctl(id, SHM_LOCK, nullptr) == 0)
        s->mem_locked = 1;
    DPRINTF(2, "created %lu byte system V shared memory region id %u\n",
            static_cast<unsigned long>(length), static_cast<unsigned>(id));
    *out = s;
    return nullptr;
}

// Backups skip the tmp directory: it holds a ".qvr" directive saying so.
void ensure_skip_directive(const char *tmpdir)
{
    if (!tmpdir)
        return;
    const std::string directive = std::string(tmpdir) + "/.qvr";
    qj_stat_t st;
    if (qj_stat(directive.c_str(), &st) == 0)
        return;
    qj_unlink(directive.c_str());
    if (FILE *fp = qj_fopen(directive.c_str(), "w", 0)) {
        fputs("skip: * .?*\n", fp);
        qj_fclose(fp);
    }
}

errinfo *create_file(int32_t id, uint64_t length, uint64_t lock_offset, shmem_seg **out)
{
    const char *secure = qj_get_securedir();
    if (!secure)
        return system_error(ENOENT);
    char path[QJ_PATH_BUF];
    snprintf(path, sizeof path, "%s%c%u", secure, '/', static_cast<unsigned>(id));
    const std::string name = std::string("mmap") + ':' + path;
    if (!lock_fits(length, lock_offset) || length == 0 || length > static_cast<uint64_t>(INT64_MAX))
        return system_error(EINVAL);

    // A fresh file of our own: nothing left there may be opened instead.
    const int flags = O_RDWR | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t mode = static_cast<mode_t>(Shmem_mode & 0777);
    qj_unlink(path);
    int fd = qj_open(path, flags, mode, 0);
    if (fd < 0) {
        const char *tmp = qj_get_tmpdir();
        const char *app = find_appdir(nullptr);
        if ((app && !qj_mkdirpath(app, 0755)) || (tmp && !qj_mkdirpath(tmp, 0755)) ||
            !qj_mkdirpath(secure, 0711)) {
            const int e = errno;
            DPRINTF(1, "Failed to create %s: %s\n", secure, qj_strerror(e));
            return system_error(e);
        }
        fd = qj_open(path, flags, mode, 0);
        if (fd < 0) {
            const int e = errno;
            DPRINTF(1, "Failed to create %s: %s\n", path, qj_strerror(e));
            return system_error(e);
        }
        ensure_skip_directive(tmp);
    }
    fchmod(fd, mode);

    if (No_populate < 0)
        No_populate = getenv("SHMEM_NOPOPULATE") ? 1 : 0;
    static const char zero = 0;
    auto put_zero = [fd](int64_t at) {
        return qj_lseek(fd, at, SEEK_SET) == at && write(fd, &zero, 1) == 1;
    };
    bool ok = put_zero(static_cast<int64_t>(length) - 1);
    if (ok && No_populate == 0)
        for (int64_t at = static_cast<int64_t>(length) - 1 - kPopulateStep; ok && at > 0;
             at -= kPopulateStep)
            ok = put_zero(at);
    if (!ok) {
        const int e = errno;
        close(fd);
        qj_unlink(path);
        DPRINTF(1, "Failed to initialize %s: %s\n", path, qj_strerror(e));
        return system_error(e);
    }
    close(fd);

    shmem_seg *s = nullptr;
    if (errinfo *err = map_file(name.c_str(), length, lock_offset, &s)) {
        qj_unlink(path);
        return err;
    }
    memset(s->base, 0, static_cast<size_t>(length));
    *s->lock_word = 0;
    DPRINTF(2, "created %lu byte shared memory file in %s\n", static_cast<unsigned long>(length),
            path);
    *out = s;
    return nullptr;
}

bool sysv_disabled()
{
    const char *debugdir = qj_get_debugdir();
    if (!debugdir)
        return false;
    char flag[QJ_PATH_BUF];
    snprintf(flag, sizeof flag, "%s%cnosysvshmem", debugdir, '/');
    qj_stat_t st;
    return qj_stat(flag, &st) == 0;
}

}  // namespace

errinfo *shmem_create(int32_t id, uint64_t length, uint64_t lock_offset, int shared,
                      shmem_seg **out)
{
    if (!out)
        return system_error(EINVAL);
    *out = nullptr;
    if (!shared)
        return create_private(length, out);
    if (sysv_disabled()) {
        DPRINTF(1, "skipping use of System V shmem\n");
    } else {
        errinfo *err = create_sysv(length, lock_offset, out);
        if (!err)
            return nullptr;
        DPRINTF(2, "sysv shmem create failed: %s\n", err_text(err));
        msg_free(err);
    }
    errinfo *err = create_file(id, length, lock_offset, out);
    if (!err)
        return nullptr;
    DPRINTF(2, "mmap shmem create failed: %s\n", err_text(err));
    DPRINTF(1, "unable to allocate shared memory: %s\n", err_text(err));
    return err;
}

errinfo *shmem_map(const char *name, uint64_t length, uint64_t lock_offset, shmem_seg **out)
{
    if (!out)
        return system_error(EINVAL);
    *out = nullptr;
    errinfo *err = nullptr;
    const char *colon = name ? strchr(name, ':') : nullptr;
    if (colon) {
        const std::string kind(name, std::min<size_t>(static_cast<size_t>(colon - name), kKindMax));
        if (static_cast<size_t>(colon - name) <= kKindMax && kind == "sysv")
            err = map_sysv(name, length, lock_offset, out);
        else if (static_cast<size_t>(colon - name) <= kKindMax && kind == "mmap")
            err = map_file(name, length, lock_offset, out);
        else
            err = msg_create(28249, 13022, "not compiled to support shmem type `%s' for `%s'\n",
                             ARGDESC_STRING, kind.c_str(), ARGDESC_STRING, name);
    } else {
        bool mapped = false;
        if (name && name[0] == '/') {
            errinfo *e = map_file(name, length, lock_offset, out);
            if (!e)
                mapped = true;
            else
                msg_free(e);
        }
        if (!mapped && name) {
            errinfo *e = map_sysv(name, length, lock_offset, out);
            if (!e)
                mapped = true;
            else
                msg_free(e);
        }
        if (!mapped) {
            err = msg_create(84743, 13022, "Unable to handle shared memory name '%s'\n",
                             ARGDESC_STRING, name ? name : "(NULL)");
            DPRINTF(1, "%s", err_text(err));
        }
    }
    if (err)
        DPRINTF(1, "shmem map failed for `%s': %s\n", name ? name : "(NULL)", err_text(err));
    else
        DPRINTF(2, "shmem map for `%s' succeeded\n", name);
    return err;
}

int shmem_secure()
{
    return 0;
}
