// What the dedup agent answers a request with: the records after the
// request, read by a context over a socket pair while one call waits for
// its reply. First byte: which call (0 init, 1 check file, 2 check backup,
// 3 get environment, 4 get state, 5 state query, 6 abort, 7 get file).
// A failed call hands out nothing; whatever a call hands out is freed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/transports/dvctl_ctx.h"

namespace {

void call(dvctl_context *c, int which)
{
    switch (which) {
    case 0: {
        dvctl_env entry{const_cast<char *>("worktype"), const_cast<char *>("backup")};
        const dvctl_envlist env{1, &entry};
        dvctl_init_request_msg(c, &env);
        break;
    }
    case 1: {
        saverec rec{};
        rec.sr_filename = const_cast<char *>("/data/a");
        int found = -1;
        char *hashid = nullptr;
        if (dvctl_check_file(c, &found, &hashid, &rec) != 0)
            FZ_CHECK(hashid == nullptr && found == 0);
        FZ_CHECK(found == 0 || found == 1);
        free(hashid);
        break;
    }
    case 2: {
        int before = -1;
        dvctl_check_backup(c, "/p", &before);
        FZ_CHECK(before == 0 || before == 1);
        break;
    }
    case 3: {
        dvctl_envlist env{0, nullptr};
        if (dvctl_get_env(c, &env) != 0)
            FZ_CHECK(env.count == 0 && env.entries == nullptr);
        for (uint32_t i = 0; env.entries && i < env.count; ++i) {
            free(env.entries[i].name);
            free(env.entries[i].value);
        }
        free(env.entries);
        break;
    }
    case 4: {
        dvctl_get_state_reply *state = nullptr;
        if (dvctl_get_state(c, &state) != 0)
            FZ_CHECK(state == nullptr);
        dvctl_free_reply(c, DVCTL_GET_STATE, state);
        break;
    }
    case 5:
        dvctl_query_stat(c);
        break;
    case 6:
        dvctl_abort(c);
        break;
    default:
        dvctl_get_file(c, 3, "/data/a");
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    size_t off = 0;
    while (off < in.bytes.size()) {
        const ssize_t n = write(sv[1], in.bytes.data() + off, in.bytes.size() - off);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    dvctl_data session{};
    dvctl_data_init(&session, DVCTL_TASK_BACKUP);
    if (dvctl_context *c = dvctl_create_context(sv[0], &session)) {
        call(c, in.select % 8);
        dvctl_shutdown(c);
    } else {
        close(sv[0]);
    }
    attrlist_free(session.attrs);
    close(sv[1]);
    return 0;
}
