// One request as the report daemon's FIFO layer hands it out: the 40-byte
// report head and its texts. Checking and handling never read outside the
// bytes, and a message the checks refuse leaves no session behind.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "oracle/tools/qxora_snmpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that a read past the message is caught.
    std::vector<unsigned char> msg(data, data + size);
    sbtsnmp_parms_t parms{};
    parms.lock_fd = -1;
    parms.process_pid = 1;
    sbtsnmp_dispatch_msg(nullptr, &parms, msg.data(), msg.size());
    // The same bytes twice: a second channel start or end changes nothing new.
    sbtsnmp_dispatch_msg(nullptr, &parms, msg.data(), msg.size());
    size_t channels = 0;
    for (sbtsnmp_sess_t *s = parms.sess_list; s; s = s->next)
        for (sbtsnmp_channel_t *c = s->channels; c; c = c->next)
            ++channels;
    FZ_CHECK(channels <= 1);
    sbtsnmp_rman_sess_destory(nullptr, parms.sess_list);
    return 0;
}
