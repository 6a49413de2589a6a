// The stand-in master daemon (see masterd.h).
#include "testbed/qvrsimd/masterd.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "rpc/lib/auth.h"
#include "rpc/lib/svc.h"
#include "testbed/qvrsimd/authsvc.h"
#include "testbed/qvrsimd/lockbox.h"

namespace {

qvrsimd_ctx *Ctx = nullptr;
std::mutex KeyLock;

// The key file's 32 bytes, made (0600, through a rename) when there is none
// yet; false when it exists with another size or cannot be read or made.
bool datazone_key(const qvrsimd_ctx &ctx, unsigned char key[QVR_DATAZONE_KEY_LEN])
{
    const std::string path = ctx.statedir + "/" + QVRSIMD_DATAZONE_KEYFILE;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        const bool ok = fstat(fd, &st) == 0 && st.st_size == QVR_DATAZONE_KEY_LEN &&
                        read(fd, key, QVR_DATAZONE_KEY_LEN) == QVR_DATAZONE_KEY_LEN;
        close(fd);
        return ok;
    }
    if (errno != ENOENT ||
        getrandom(key, QVR_DATAZONE_KEY_LEN, 0) != static_cast<ssize_t>(QVR_DATAZONE_KEY_LEN))
        return false;
    const std::string tmp = path + ".new";
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = write(fd, key, QVR_DATAZONE_KEY_LEN) == QVR_DATAZONE_KEY_LEN &&
                    fsync(fd) == 0;
    close(fd);
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

void serve_datazone_key(svc_req *request, SVCXPRT *xprt)
{
    const int32_t flavour = request->rq_cred.oa_flavor;
    if (flavour != RPCSEC_GSS && flavour != AUTH_QJMO) {
        __qjmo_svcerr_auth(xprt, 5 /* too weak */);
        return;
    }
    datazone_key_reply r{};
    errinfo *e = nullptr;
    {
        std::lock_guard<std::mutex> g(KeyLock);
        if (!datazone_key(*Ctx, r.dk_key)) {
            e = msg_create(0, 55000, "The data-zone key file is unreadable.");
            r.dk_stat.status = QVR_STAT_FAILED;
            r.dk_stat.err = *e;
        }
    }
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_datazone_key_reply), &r);
    explicit_bzero(r.dk_key, sizeof r.dk_key);
    msg_free(e);
}

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    const unsigned long proc = request->rq_proc;
    if (proc == 0) {
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    }
    if (proc >= 20 && proc <= 24 && Ctx && qvrsimd_lockbox_dispatch(*Ctx, request, xprt))
        return;
    if (proc == QVRPROC_DATAZONE_KEY && Ctx) {
        serve_datazone_key(request, xprt);
        return;
    }
    __qjmo_svcerr_noproc(xprt);
}

}  // namespace

bool qvrsimd_masterd_start(qvrsimd_ctx &ctx)
{
    Ctx = &ctx;
    // The lock box's callers authenticate with RPCSEC_GSS only.
    return qvrsimd_authsvc_server_cred(QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS) &&
           qvrsimd_register(ctx, QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS, dispatch);
}
