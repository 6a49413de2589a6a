// A probe state as the server hands it back (-t), against one to three DB2
// partitions: the decision never reads past its partitions, a due run's new
// state names every partition, and a not-due run returns none.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_common.h"
#include "probe/db2probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t partitions = data[0] % 4;
    kxdb2_probe p;
    p.threshold = 1 + data[1] % 16;
    p.last_state.assign(reinterpret_cast<const char *>(data + 2), size - 2);
    for (size_t i = 0; i < partitions; ++i) {
        kxdb2_probe_partition q;
        q.node = static_cast<uint32_t>(i);
        q.active_log = 100 + static_cast<int64_t>(i) * 7;
        q.active_log_name = qvrdb2probe_long_to_log(q.active_log);
        p.partitions.push_back(q);
    }
    const bool due = qvrdb2probe_perform_check(nullptr, &p);
    FZ_CHECK(p.partitions.size() == partitions);
    if (!due)
        FZ_CHECK(p.next_state.empty());
    if (due && partitions > 0)
        for (const kxdb2_probe_partition &q : p.partitions)
            FZ_CHECK(p.next_state.find(q.active_log_name) != std::string::npos);
    return 0;
}
