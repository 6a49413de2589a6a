// The data channel: segment creation by key file and project id, attach by key.
#include "db2/shim/db2cn_channel.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db2/shim/krix_std_logger.h"
#include "liblocal/fs/qjshared.h"

namespace {

// Two fields need values other than calloc's zeroes: 0 is a valid segment id and could be a key,
// so -1 stands for "none" in both. The empty key_path likewise means that no key file exists yet.
// Project ids start at 1.
data_channel *new_channel()
{
    auto *c = static_cast<data_channel *>(calloc(1, sizeof(data_channel)));
    if (c) {
        c->key = -1;
        c->shmid = -1;
        c->next_project_id = 1;
    }
    return c;
}

// Leaves key_path naming an existing file of this process, as ftok in make_segment needs, or empty
// on failure. create_data_channel and destory_data_channel read a non-empty key_path as "there is
// a key file".
bool make_key_file(krix_std_logger *logger, data_channel *c)
{
    const qj_shared_path dir = get_tmp_path() / std::to_string(getuid());
    // The temporary directory is shared: the key directory is this user's
    // own and private, and a name another user took first (a link, their
    // directory) costs only the name: a fresh directory is made beside it.
    qj_shared_path made;
    int dirfd = -1;
    if (qj_shared_dir_beside(dir, 0700, &dirfd, &made) != 0) {
        krix_std_logger_std_err(logger, "mkdir", errno);
        krix_std_logger_msg_level(logger, 1, "Unable to create directory '%s'.", dir.shown());
        return false;
    }
    close(dirfd);
    // The path is built from made, not dir, because the directory actually obtained may have
    // another name. The process id as file name keeps processes of the same user apart.
    snprintf(c->key_path, sizeof c->key_path, "%s/%d", made.shown(), static_cast<int>(getpid()));
    int fd = -1;
    if (qj_shared_open(c->key_path, O_RDWR | O_CREAT, 0600, QJ_SHARED_OWN, &fd) != 0) {
        krix_std_logger_std_err(logger, "open", errno);
        krix_std_logger_msg_level(logger, 1, "Unable to open the file '%s'.", c->key_path);
        // Without this reset, the cleanup would try to remove a file that was never opened, and a
        // later attempt would take the path for a finished key file.
        c->key_path[0] = '\0';
        return false;
    }
    // Only the file's existence matters, since ftok reads its inode and device; no descriptor
    // needs to stay open.
    close(fd);
    return true;
}

// Walks through project ids until one yields a key that no segment uses yet. Needs a key file at
// key_path, and fills size, key, shmid and address together only after the attach succeeded, so a
// failure leaves the record without a half-made segment.
bool make_segment(krix_std_logger *logger, data_channel *c, uint64_t size)
{
    krix_std_logger_msg_level(logger, 1, "The data channel size will be %d.",
                              static_cast<int>(size));
    for (int attempt = 0; attempt < 255; ++attempt) {
        // The id advances even when the attempt fails, so no id is tried twice in a row: if id 1
        // meets a key already taken, the next round uses 2, and a later re-creation goes on from
        // 3.
        const int id = c->next_project_id++;
        key_t key = ftok(c->key_path, id);
        if (key == -1) {
            krix_std_logger_std_err(logger, "ftok", errno);
            continue;
        }
        // IPC_EXCL makes the call fail when the key already has a segment, so the session never
        // shares one left by somebody else; the loop then moves on to the next id.
        int shmid = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
        if (shmid < 0) {
            krix_std_logger_std_err(logger, "shmget", errno);
            continue;
        }
        void *at = shmat(shmid, nullptr, 0);
        if (at == reinterpret_cast<void *>(-1)) {
            krix_std_logger_std_err(logger, "shmat", errno);
            // The segment is not yet recorded in the channel, so release_segment could not find
            // it; it has to be removed here or it would outlive the process.
            shmctl(shmid, IPC_RMID, nullptr);
            return false;
        }
        c->size = size;
        c->key = static_cast<int32_t>(key);
        c->shmid = shmid;
        c->address = at;
        return true;
    }
    krix_std_logger_msg_level(logger, 1, "Unable to find the usable KEY or ID.");
    return false;
}

// Used by both sides. IPC_RMID destroys the segment once the last process has detached, so the
// other side's mapping stays valid until it lets go, and the results are ignored because the id
// may already be gone. The record itself and its key_path are kept.
void release_segment(data_channel *c)
{
    if (c->address)
        shmdt(c->address);
    if (c->shmid >= 0)
        shmctl(c->shmid, IPC_RMID, nullptr);
    c->address = nullptr;
    c->shmid = -1;
    c->key = -1;
    c->size = 0;
}

}  // namespace

int create_data_channel(krix_std_logger *logger, wrapper_cb *cb, uint64_t size, int first_id)
{
    if (!cb->channel) {
        cb->channel = new_channel();
        if (!cb->channel)
            return -1;
        // Set only on a fresh record: an existing channel carries its own counter, and first_id
        // matters just for the call from recreate_data_channel.
        if (first_id > 1)
            cb->channel->next_project_id = first_id;
    }
    data_channel *c = cb->channel;
    // Reuse needs a complete channel. With 8192 bytes in place, a request for 4096 returns at
    // once, while one for 16384 goes through recreate_data_channel, and the old contents are not
    // carried over.
    if (c->key_path[0] && c->key != -1 && c->shmid >= 0 && c->size && c->address) {
        if (c->size >= size)
            return 0;
        krix_std_logger_msg_level(logger, 1, "Increasing the data channel size from %d to %d.",
                                  static_cast<int>(c->size), static_cast<int>(size));
        return recreate_data_channel(logger, cb, size);
    }
    if ((c->key_path[0] || make_key_file(logger, c)) && make_segment(logger, c, size))
        return 0;
    // Drops the record along with a key file that may have been made before the segment failed, so
    // cb->channel is null after a failure.
    destory_data_channel(logger, cb);
    return -1;
}

int recreate_data_channel(krix_std_logger *logger, wrapper_cb *cb, uint64_t size)
{
    // Read before the destruction, which frees the record holding the counter. If the old segment
    // used id 1, the new one starts at 2, so its key is not built from the same id again.
    const int next = cb->channel ? cb->channel->next_project_id : 1;
    destory_data_channel(logger, cb);
    return create_data_channel(logger, cb, size, next);
}

void destory_data_channel(krix_std_logger *, wrapper_cb *cb)
{
    data_channel *c = cb ? cb->channel : nullptr;
    if (!c)
        return;
    release_segment(c);
    // The key file goes last; the segment is released by its id and needs no key any more.
    if (c->key_path[0])
        qj_shared_remove(c->key_path, QJ_SHARED_OWN);
    free(c);
    cb->channel = nullptr;
}

int copy_data_into_channel(krix_std_logger *logger, data_channel *channel, const void *source,
                           size_t n)
{
    // The data is placed at the start of the segment, so the size is the only bound to check; each
    // call overwrites what the one before left there.
    if (!channel || !channel->address || n > channel->size) {
        krix_std_logger_msg_level(logger, 1, "Unable to copy %zu bytes into the data channel.", n);
        return -1;
    }
    memcpy(channel->address, source, n);
    return 0;
}

int copy_data_from_channel(krix_std_logger *logger, data_channel *channel, void *target, size_t n)
{
    if (!channel || !channel->address || n > channel->size) {
        krix_std_logger_msg_level(logger, 1, "Unable to copy %zu bytes from the data channel.", n);
        return -1;
    }
    memcpy(target, channel->address, n);
    return 0;
}

// Every failure up to the attach ends in krixdb2conn_detach_data_channel, which leaves cb->channel
// null, so the next request starts from an empty record.
int krixdb2conn_attach_data_channel(krix_std_logger *logger, wrapper_cb *cb,
                                    const data_channel *descriptor, const Data *request,
                                    Data *local)
{
    if (!cb->channel && !(cb->channel = new_channel()))
        return -1;
    data_channel *c = cb->channel;
    if (!(c->key == descriptor->key && c->size == descriptor->size && c->address)) {
        release_segment(c);
        // Size 0 without IPC_CREAT only looks up an existing segment; a missing one is an error
        // and is not created here.
        int shmid = shmget(descriptor->key, 0, 0600);
        if (shmid < 0) {
            krix_std_logger_std_err(logger, "shmget", errno);
            krixdb2conn_detach_data_channel(logger, cb);
            return -1;
        }
        struct shmid_ds ds;
        // The descriptor's size becomes the bound for later buffers, so it is compared with the
        // real segment first; a larger claim would let writes run past the mapping.
        if (shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_segsz < descriptor->size) {
            krix_std_logger_msg_level(logger, 1, "The segment of key %d is smaller than %llu.",
                                      descriptor->key,
                                      static_cast<unsigned long long>(descriptor->size));
            krixdb2conn_detach_data_channel(logger, cb);
            return -1;
        }
        void *at = shmat(shmid, nullptr, 0);
        if (at == reinterpret_cast<void *>(-1)) {
            krix_std_logger_std_err(logger, "shmat", errno);
            krixdb2conn_detach_data_channel(logger, cb);
            return -1;
        }
        // Recorded only after all checks. On the failures above, shmid is still -1, so the detach
        // does not remove a segment that this side never took over.
        c->shmid = shmid;
        c->address = at;
        c->key = descriptor->key;
        c->size = descriptor->size;
    }
    // The library writes up to buff_size bytes: they must lie in the segment.
    if (request->buff_size < 0 || static_cast<uint64_t>(request->buff_size) > c->size) {
        // Unlike the failures above, this one keeps the segment attached, so a following request
        // with the same key and size can use it.
        krix_std_logger_msg_level(logger, 1, "The buffer of %d bytes exceeds the channel of %llu.",
                                  request->buff_size, static_cast<unsigned long long>(c->size));
        return -1;
    }
    *local = *request;
    // A pointer in the request is meaningless in this address space, so it is replaced by the
    // address at which this process attached the segment.
    local->dataptr = c->address;
    local->actual_buff_size = 0;
    return 0;
}

// Removes no key file: the connector's record never gets a key_path, as only the creating side
// makes one.
void krixdb2conn_detach_data_channel(krix_std_logger *, wrapper_cb *cb)
{
    if (!cb || !cb->channel)
        return;
    release_segment(cb->channel);
    free(cb->channel);
    cb->channel = nullptr;
}
