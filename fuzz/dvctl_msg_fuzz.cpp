// What the dedup agent sends: control-message bodies and save-file headers
// from a memory stream, and whole control records received, dispatched and
// answered by a context over a socket pair. First byte: which.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/transports/dvctl_ctx.h"
#include "qvr/lib/transports/dvdata_ctx.h"

namespace {

// Records through a context: every message the bytes hold is taken in.
void through_context(const std::vector<char> &bytes)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return;
    // The whole input is queued before a context exists to read it. A write may take only part of
    // the bytes, so off moves by what was taken; an error ends the loop and the context then sees
    // a shorter stream.
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = write(sv[1], bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    // Only the sending side closes here: the context meets end of file after the last queued byte,
    // while sv[1] stays open as the peer for its answers, which would otherwise fail with EPIPE.
    shutdown(sv[1], SHUT_WR);
    dvctl_data data{};
    dvctl_data_init(&data, DVCTL_TASK_BACKUP);
    dvctl_context *c = dvctl_create_context(sv[0], &data);
    if (c) {
        // End of file normally ends the loop; the limit of 64 polls bounds the run if it is never
        // reported.
        for (int i = 0; i < 64 && !dvctl_eof(c); ++i)
            dvctl_poll(c, 1);
        dvctl_shutdown(c);
    } else {
        // Without a context nothing else holds sv[0], so it is closed here; on the other path it
        // is left to the context.
        close(sv[0]);
    }
    // The context was given a pointer to data, so the attributes go only after it has been shut
    // down.
    attrlist_free(data.attrs);
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // Remainders 0 to 10 each pick one decoder and 11 falls to the default: a selector of 23 gives
    // 11 and runs the socket pair, 24 gives 0 and decodes a header.
    switch (in.select % 12) {
    case 0:
        fz::roundtrip_mem<dvctl_header>(in.bytes, xdr_dvctl_header);
        break;
    case 1:
        fz::roundtrip_mem<dvctl_check_backup_reply>(in.bytes, xdr_dvctl_check_backup_reply);
        break;
    case 2:
        fz::roundtrip_mem<dvctl_get_state_reply>(in.bytes, xdr_dvctl_get_state_reply);
        break;
    case 3:
        fz::roundtrip_mem<dvctl_logmsg_post>(in.bytes, xdr_dvctl_logmsg_post);
        break;
    case 4:
        fz::roundtrip_mem<dvctl_checkfile_reply>(in.bytes, xdr_dvctl_checkfile_reply);
        break;
    case 5:
        fz::roundtrip_mem<dvctl_getenv_reply>(in.bytes, xdr_dvctl_getenv_reply);
        break;
    case 6:
        fz::roundtrip_mem<dvctl_notify_halted_status>(in.bytes, xdr_dvctl_notify_halted_status);
        break;
    case 7:
        fz::roundtrip_mem<dvctl_notify_connect_status>(in.bytes, xdr_dvctl_notify_connect_status);
        break;
    case 8:
        fz::roundtrip_mem<dvctl_init_request>(in.bytes, xdr_dvctl_init_request);
        break;
    case 9:
        fz::roundtrip_mem<dvctl_checkfile_request>(in.bytes, xdr_dvctl_checkfile_request);
        break;
    case 10:
        fz::roundtrip_mem<sfhead>(in.bytes, dvdata_xdr_sfhead);
        break;
    default:
        through_context(in.bytes);
        break;
    }
    return 0;
}
