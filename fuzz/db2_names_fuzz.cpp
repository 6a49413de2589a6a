// What the server's index answers a DB2 restore with: an image's path name
// (/KIND.TIMESTAMP.SEQUENCE) and its object info (INSTANCE:SESSIONS). A name
// that parses has a known kind, a non-empty timestamp free of dots and a
// sequence that reads back as the number written; fields stay within 31
// characters.
#include <cstring>
#include <string>

#include "db2/qvrdb2_restore.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string name = text.substr(0, text.find('\0'));
    std::string kind, timestamp;
    unsigned long sequence = 0;
    if (qvrdb2_parse_image_name(name.c_str(), &kind, &timestamp, &sequence)) {
        FZ_CHECK(kind == "DB_BACKUP" || kind == "FULL_BACKUP" || kind == "TS_BACKUP");
        FZ_CHECK(!timestamp.empty() && timestamp.find('.') == std::string::npos);
        FZ_CHECK(sequence <= 999999999ul);
        std::string again_kind, again_ts;
        unsigned long again = 0;
        const std::string rebuilt = "/" + kind + "." + timestamp + "." + std::to_string(sequence);
        FZ_CHECK(qvrdb2_parse_image_name(rebuilt.c_str(), &again_kind, &again_ts, &again));
        FZ_CHECK(again_kind == kind && again_ts == timestamp && again == sequence);
    }
    for (int which : {0, 1}) FZ_CHECK(getObjectInfoField(name.c_str(), which).size() <= 31);
    checkForBadBackup(nullptr, name.c_str(), 1);
    return 0;
}
