// What the other probes read from outside: the state the server hands back
// through -t (a Sybase "db=logptr,used;…" list, Oracle thread sequences and a
// completion time) and dbaccess's output. First byte: which. A Sybase list
// that parses holds only entries that print back as read; Oracle's stored
// sequences land only on threads the database has, or mark them removed; a
// completion time accepted is 19 characters of digits and dashes; the
// dbaccess reading is -1 or a number above 0.
#include <string>

#include "fuzz/fuzz_common.h"
#include "probe/ifmxprobe.h"
#include "probe/oraprobe.h"
#include "probe/sybprobe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        qxsybprobe p(nullptr);
        if (errinfo *e = p.getProbeState(text)) {
            FZ_CHECK(!p.has_previous);
            msg_free(e);
            break;
        }
        std::string again;
        for (const qxsybprobe_prev &d : p.previous) {
            FZ_CHECK(!d.name.empty() && d.name.find_first_of("=;") == std::string::npos);
            again += (again.empty() ? "" : ";") + d.name + "=" + std::to_string(d.logptr) + "," +
                     std::to_string(d.used);
        }
        qxsybprobe q(nullptr);
        FZ_CHECK(q.getProbeState(again) == nullptr);
        FZ_CHECK(q.previous.size() == p.previous.size());
        break;
    }
    case 1: {
        qxora_probe_t p;
        p.last_sequences = text;
        p.threads = {{1, 0, 10}, {2, 0, 20}};
        if (errinfo *e = oracle_probe_parse_last_sequence(&p)) {
            msg_free(e);
            break;
        }
        const int code = oracle_probe_decide_threshold(&p);
        FZ_CHECK(code == 0 || code == 1);
        FZ_CHECK(p.threads.size() == 2);
        break;
    }
    case 2:
        if (oracle_probe_completion_time_ok(text)) {
            FZ_CHECK(text.size() == 19);
            FZ_CHECK(text.find_first_not_of("0123456789-") == std::string::npos);
        }
        break;
    default: {
        const int64_t n = qvrkxiprobe_parse_output(nullptr, text);
        FZ_CHECK(n == -1 || n > 0);
        if (errinfo *e = qvrkxiprobe_check_sql_error(nullptr, "", text))
            msg_free(e);
        break;
    }
    }
    return 0;
}
