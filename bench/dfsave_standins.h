// A Client Direct save-set record as the set-up leaves it, for the save
// benchmarks: a file opened through the wrapper on the stand-in appliance
// (zv1, storage unit /unit1) or on a local disk device in the stand-ins'
// directory, with the writer's buffer (and, resilient, its cache).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/fsys_standins.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace bench {

inline FsysStandIns &dfsave_tree()
{
    static FsysStandIns t(SKYFS_SO, ZVLINK_SO);
    return t;
}

struct SavedRecord {
    dfile_info_t d;
    zvinfo zv;
    aftdinfo disk;
    std::string file;

    // name: the file's name; on_disk: a local disk device, else the appliance.
    SavedRecord(const char *name, bool on_disk, bool resilient)
    {
        Dfa_resilient_write = resilient ? 1 : 0;
        d.session = get_qvr_t_varp();
        d.io_buffer = static_cast<char *>(std::malloc(DFA_IO_BUFFER_SIZE));
        d.io_buffer_size = DFA_IO_BUFFER_SIZE;
        std::memset(d.io_buffer, 'x', DFA_IO_BUFFER_SIZE);
        if (resilient) {
            d.cache = static_cast<char *>(std::calloc(1, DFA_CACHE_SIZE));
            d.cache_size = DFA_CACHE_SIZE;
        }
        std::string path;
        if (!on_disk) {
            zv.host = const_cast<char *>("zv1");
            zv.devpath = zv.storage_unit = const_cast<char *>("/unit1");
            zv.user = const_cast<char *>("alice");
            zv.password = const_cast<char *>("secret");
            msg_free(zv_connection_init(&zv, 0x1000000, 255, 1, 0, 0, 0, 0));
            d.appliance = 1;
            d.zv = &zv;
            path = std::string("/unit1/") + name;
            file = dfsave_tree().dir + "/zv/hosts/zv1/fs" + path;
        } else {
            d.disk = &disk;
            path = file = dfsave_tree().dir + "/" + name;
        }
        d.path = strdup(path.c_str());
        fsys_t h = dfile_handle(&d);
        int32_t fd = -1;
        if (errinfo *e = fsys_open(&h, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, 0, &fd))
            msg_free(e);
        d.fd = fd;
    }
    ~SavedRecord()
    {
        fsys_t h = dfile_handle(&d);
        msg_free(fsys_close(&h, static_cast<int32_t>(d.fd)));
        if (d.appliance)
            msg_free(zv_connection_fini(&zv));
        std::free(d.path);
        std::free(d.io_buffer);
        std::free(d.cache);
        d.zv = nullptr;
        d.disk = nullptr;
        unlink(file.c_str());
        Dfa_resilient_write = 0;
    }
    void rewind()
    {
        fsys_t h = dfile_handle(&d);
        fsys_lseek(&h, 0, static_cast<int32_t>(d.fd), 0, SEEK_SET);
        d.offset = 0;
        d.cache_start = 0;
        d.cache_used = 0;
    }
};

}  // namespace bench
