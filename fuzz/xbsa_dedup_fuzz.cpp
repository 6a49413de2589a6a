// What the dedup agent answers on its data channel after an XBSA object's
// data: a save-file header and the hashed sections up to the end section and
// checksum, copied into the save stream. The header is ours (its save record
// decoder has targets of its own; an unbounded list string there would only
// measure the allocator) with the magic byte 0 picks; the sections are the
// input as the agent sends them over a socket. What is copied is never more
// than the answer held, and a short or malformed answer fails cleanly.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "fuzz/xbsa_fuzz_session.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/transports/dvdata_ctx.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_dedup_path.h"
#include "xbsa/qxbsa_message.h"

namespace {

qxbsa_session_t *session()
{
    static qxbsa_session_t *s = fuzzxbsa::open_session("xbsa_dedup_fuzz");
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qxbsa_session_t *s = session();
    // The whole answer fits the socket's buffer, so no reader thread is needed.
    if (!s || size < 1 || size > 60000)
        return 0;
    static const uint32_t magics[] = {SF_MAGIC3, SF_MAGIC2, SF_MAGIC1, 0x12345678u};
    std::vector<char> answer(512);
    sfhead h{};
    h.sf_more = 1;
    h.sf_magic = SF_MAGIC3;
    char name[] = "/SAMPLE:/NODE0000";
    h.sf_saverec.sr_filename = name;
    XDR hx;
    __qjmo_xdrmem_create(&hx, answer.data(), static_cast<int>(answer.size()), XDR_ENCODE);
    FZ_CHECK(dvdata_xdr_sfhead(&hx, &h));
    answer.resize(XDR_GETPOS(&hx));
    XDR_DESTROY(&hx);
    const uint32_t magic = htonl(magics[data[0] % 4]);
    memcpy(answer.data() + 4, &magic, 4);
    answer.insert(answer.end(), data + 1, data + size);
    int sv[2];
    FZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
    FZ_CHECK(write(sv[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()));
    shutdown(sv[1], SHUT_WR);
    ddup_session agent{};
    agent.data = dvdata_create_context(sv[0], nullptr);
    FZ_CHECK(agent.data != nullptr);
    std::vector<char> out(size + 64);
    XDR save;
    __qjmo_xdrmem_create(&save, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
    const int r = _qxbsa_save_asdf_with_hashes(s, &agent, &save);
    FZ_CHECK(r == 0 || r == BSA_RC_ABORT_SYSTEM_ERROR);
    // Copied sections are never longer than the answer they came from.
    FZ_CHECK(XDR_GETPOS(&save) <= size);
    XDR_DESTROY(&save);
    dvdata_destroy_context(agent.data);
    close(sv[1]);
    _qxbsa_flush_message_list(s, &s->messages);
    qxbsa_clear_errorlist();
    return 0;
}
