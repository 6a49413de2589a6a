// What the server's index answers a DB2 restore with: an image's path name
// (/KIND.TIMESTAMP.SEQUENCE) and its object info (INSTANCE:SESSIONS). A name
// that parses has a known kind, a non-empty timestamp free of dots and a
// sequence that reads back as the number written; fields stay within 31
// characters. The object-space and log-name parsers leave -1 on every
// failure and give values that print back into the name; a name always
// matches itself as a wildcard pattern.
#include <cstdlib>
#include <cstring>
#include <string>

#include "db2/qvrdb2_query.h"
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
    for (int which : {0, 1})
        FZ_CHECK(getObjectInfoField(name.c_str(), which).size() <= 31);
    checkForBadBackup(nullptr, name.c_str(), 1);

    char db[256];
    if (errinfo *e = get_dbName_from_objSpaceName(name.c_str(), db, sizeof db))
        msg_free(e);
    int32_t node = 0;
    errinfo *e = get_nodeNum_from_objSpaceName(name.c_str(), &node);
    FZ_CHECK(e ? node == -1 : node >= 0 && node <= 1000);
    if (e)
        msg_free(e);
    uint32_t chain = 0, seq = 0;
    e = get_chainNum_from_objPathName(name.c_str(), &chain);
    FZ_CHECK(!e || chain == UINT32_MAX);
    if (e)
        msg_free(e);
    e = get_sequenceNum_from_objPathName(name.c_str(), &seq);
    FZ_CHECK(!e || seq == UINT32_MAX);
    if (e)
        msg_free(e);
    FZ_CHECK(_qxbsa_strcmp(0, name.c_str(), name.c_str()) == 0);
    // The first half as a pattern against the second: a bounded walk.
    const std::string pattern = name.substr(0, name.size() / 2),
                      other = name.substr(name.size() / 2);
    const int r = _qxbsa_strcmp(0, other.c_str(), pattern.c_str());
    if (pattern == "*")
        FZ_CHECK(r == 0);
    return 0;
}
