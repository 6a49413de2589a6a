// Bytes arriving in the report daemon's server FIFO: the input is what the
// pipe holds at one read. Every message handed out lies inside the bytes
// written and is as long as its envelope head says; nothing stays behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "oracle/qxora_fifo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Below the receive buffer a read takes all, so no receive waits.
    if (size == 0 || size >= QXORA_FIFO_BUF_SIZE)
        return 0;
    static qxora_fifo_block_t *server = [] {
        char tmpl[] = "/tmp/qxora_fifo_fuzz_XXXXXX";
        const char *dir = mkdtemp(tmpl);
        return dir ? qxora_fifo_create_in(nullptr, dir, 0, 1, QXORA_FIFO_SERVER) : nullptr;
    }();
    static int writer = server ? open(server->server_path, O_WRONLY | O_NONBLOCK) : -1;
    FZ_CHECK(writer >= 0);
    FZ_CHECK(write(writer, data, size) == static_cast<ssize_t>(size));
    size_t delivered = 0;
    do {
        unsigned char *msg = nullptr;
        size_t len = 0;
        qxora_fifo_recieve_msg(nullptr, server, &msg, &len);
        if (msg) {
            FZ_CHECK(len > 0 && delivered + QXORA_FIFO_HEAD_LEN + len <= size);
            FZ_CHECK(memcmp(msg, data + delivered + QXORA_FIFO_HEAD_LEN, len) == 0);
            FZ_CHECK(server->peer_head.total_len == QXORA_FIFO_HEAD_LEN + len);
            delivered += QXORA_FIFO_HEAD_LEN + len;
        }
    } while (server->recv_have > 0);
    return 0;
}
