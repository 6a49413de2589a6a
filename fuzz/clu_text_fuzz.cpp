// The cluster tools' texts as the cluster back ends read them: the first byte
// selects the reader, the rest is the text (a map program's output or cache
// file, a ServiceGuard configuration file or command output).
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/cluster/clu_lines.h"
#include "qvr/lib/cluster/clu_mapfile.h"
#include "qvr/lib/cluster/clu_mcsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    clu_text in{text};
    std::string line;
    size_t total = 0;
    switch (data[0] % 3) {
    case 0:  // map text
        while (clu_read_map_line(in, line, 64)) {
            FZ_CHECK(line.size() < 64);
            total += line.size();
            std::string name;
            std::vector<std::string> values;
            if (clu_zq_split_line(line, &name, &values)) {
                FZ_CHECK(!values.empty());
                FZ_CHECK(name.find(':') == std::string::npos);
            }
        }
        FZ_CHECK(total <= text.size());
        break;
    case 1: {  // configuration file lines
        const char delim = size > 1 ? static_cast<char>(data[1]) : ':';
        while (clu_get_line(in, line, 128)) {
            FZ_CHECK(line.size() < 128);
            clu_hp_line parsed;
            if (clu_hp_split_line(line, delim ? delim : ':', &parsed)) {
                FZ_CHECK(!parsed.pkgname.empty() && !parsed.ipaddr.empty());
            }
        }
        break;
    }
    default: {  // key readers
        const std::string z = text.c_str();
        for (const char *key : {"QVR_CLUSTER_DELIMITER=", "K[", "K "}) {
            char value[32];
            const char *kp = nullptr, *ve = nullptr;
            int index = 0;
            if (get_keyword_value(key, z.c_str(), value, sizeof value, &kp, &ve, &index)) {
                FZ_CHECK(kp >= z.c_str() && ve >= kp && ve <= z.c_str() + z.size());
                FZ_CHECK(strlen(value) < sizeof value);
            }
        }
        break;
    }
    }
    return 0;
}
