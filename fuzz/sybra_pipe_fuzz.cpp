// The Sybase agent's login-check pipe: bytes through a pipe into the
// length-prefixed reader, then parsed both as the child's request (the
// password cut by its length) and as the parent's answer of database names.
#include <unistd.h>

#include <cstdlib>

#include "messages/vallist.h"
#include "remagents/sybra/ra/sybra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A pipe holds 64 KiB without a reader.
    if (size > 60000)
        size = 60000;
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    if (write(fds[1], data, size) != static_cast<ssize_t>(size)) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    close(fds[1]);
    char *text = nullptr;
    long length = 0;
    if (sybra_connect_get_msg_and_len(fds[0], &text, &length) == 0) {
        sybra_request req;
        sybra_parse_request(text, length, &req);
        val *names = nullptr;
        sybra_parse_answer(text, length, &names);
        vallist_free(names);
    }
    std::free(text);
    close(fds[0]);
    return 0;
}
