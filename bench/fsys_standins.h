// The stand-in gateway (and, given its library, appliance) libraries' host
// directories on tmpfs, for the file-system wrapper benchmarks: host gw1 with
// user alice/secret, appliance zv1 with storage unit unit1. Removed at exit.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "messages/msgrec.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/skcl_lib.h"
#include "qvr/lib/fsys/zvcl_lib.h"

namespace bench {

struct FsysStandIns {
    std::string dir;
    bool appliance;
    explicit FsysStandIns(const char *skyfs_so, const char *zvlink_so = nullptr)
        : appliance(zvlink_so != nullptr)
    {
        char tmpl[] = "/dev/shm/fsysbenchXXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "";
        // mkdir makes one level at a time, so parents stand before their children in the list.
        for (const char *d : {"/sky", "/sky/hosts", "/sky/hosts/gw1", "/sky/hosts/gw1/fs"})
            mkdir((dir + d).c_str(), 0755);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the library starts.
        std::ofstream(dir + "/sky/hosts/gw1/users") << "alice secret\n";
        setenv("SKYFS_STANDIN_DIR", (dir + "/sky").c_str(), 1);
        setenv("SKV_CACHE_LOCATION", (dir + "/cache").c_str(), 1);
        setenv("SKV_LOG_DIR_LOCATION", (dir + "/log").c_str(), 1);
        if (appliance) {
            for (const char *d : {"/zv", "/zv/hosts", "/zv/hosts/zv1", "/zv/hosts/zv1/fs",
                                  "/zv/hosts/zv1/fs/unit1"})
                mkdir((dir + d).c_str(), 0755);
            std::ofstream(dir + "/zv/hosts/zv1/users") << "alice secret rw\n";
            std::ofstream(dir + "/zv/hosts/zv1/zvos") << "Stovane OS 7.2.0.1-100\n";
            setenv("ZVLINK_STANDIN_DIR", (dir + "/zv").c_str(), 1);
            msg_free(qx_zvcl_init_ex(zvlink_so, 0, nullptr));
        }
        msg_free(qx_skcl_init_from(skyfs_so));
        if (appliance)
            msg_free(zv_wrapper_init(255, 1, 0));
    }
    ~FsysStandIns()
    {
        if (appliance)
            msg_free(zv_cleanup());
        msg_free(skv_wrapper_fini());
        std::system(("rm -rf '" + dir + "'").c_str());
    }
};

}  // namespace bench
