// The object information texts the restore programs read from the index,
// first byte choosing: even a Sybase summary ("<level>:<stripes>"), odd an
// SAP IQ object ("<type>:<level>:..."). The rest is cut into texts at NUL,
// each an object of a later time; the chains built from them keep time
// order and start at a full backup.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "sybase/restore/iq_restore_plan.h"
#include "sybase/restore/syb_restore_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<std::string> texts(1);
    for (size_t i = 1; i < size && texts.size() < 64; ++i) {
        if (data[i] == 0)
            texts.emplace_back();
        else
            texts.back() += static_cast<char>(data[i]);
    }
    if (data[0] % 2 == 0) {
        syb_backup_list list;
        syb_query_walk walk;
        int64_t t = 100;
        for (const std::string &s : texts)
            walk.add(&list, s.c_str(), t += (s.size() % 3));
        for (size_t i = 1; i < list.size(); ++i)
            FZ_CHECK(list[i - 1].time <= list[i].time);
        backup_list_from_last_full(&list);
        FZ_CHECK(list.empty() || list.front().level == 0);
        apply_cumulative_rule(&list, data[0] & 2);
        FZ_CHECK(list.empty() || backup_list_max_stripes(list) >= 1);
    } else {
        iq_backup_list list;
        iq_list_walk walk{static_cast<int32_t>(data[0] >> 1) % 5};
        int64_t t = 100;
        for (const std::string &s : texts)
            walk.add(&list, s.c_str(), t += (s.size() % 3));
        const iq_backup_list chain = iq_restore_chain(list);
        FZ_CHECK(chain.empty() || chain.front().level == 0);
        for (size_t i = 1; i < chain.size(); ++i)
            FZ_CHECK(chain[i - 1].time <= chain[i].time);
    }
    return 0;
}
