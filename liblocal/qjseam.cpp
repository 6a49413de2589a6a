// Stand-ins for operations that later topics complete. Each keeps to what its
// caller needs at start-up and does nothing the full version would not.
#include "liblocal/qjseam.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unistd.h>

#include "liblocal/qjinit.h"
#include "liblocal/qjsyspaths.h"
#include "messages/debug.h"

namespace {

std::mutex Seam_lock;
qj_seam_record Record;

}  // namespace

int clu_is_cluster_host()
{
    DPRINTF(7, "clu_is_cluster_host:ENTRY\n");
    DPRINTF(7, "clu_is_cluster_host:EXIT:returning FALSE\n");
    return 0;
}

qj_mntent *clu_get_vhost_mntent(void **)
{
    DPRINTF(7, "clu_get_vhost_mntent:ENTRY\n");
    DPRINTF(7, "clu_get_vhost_mntent:EXIT\n");
    return nullptr;
}

int clu_is_localvirthost(const char *)
{
    return 0;
}

const qj_seam_record &qj_seam_get_record()
{
    return Record;
}
