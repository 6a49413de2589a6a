// The snapshot query session over the ACS metadata index.
#include "db2/acs/acs_query.h"

#include <strings.h>

#include <cstdlib>

#include "db2/acs/acs_config.h"
#include "db2/acs/acs_logger.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"

namespace {

// A missing text on either side counts as different, so a record without the field does not pass a
// criterion that is set. Case is ignored.
bool same(const char *a, const char *b)
{
    return a && b && strcasecmp(a, b) == 0;
}

}  // namespace

QuerySnapshot::QuerySnapshot()
{
    AcsTrace t("QuerySnapshot::QuerySnapshot()");
}

QuerySnapshot::~QuerySnapshot()
{
    AcsTrace t("QuerySnapshot::~QuerySnapshot()");
}

int QuerySnapshot::terminate()
{
    AcsTrace t("QuerySnapshot::terminate()");
    Session::cleanup();
    m_cfx.cleanup();
    return 0;
}

int QuerySnapshot::endQuery()
{
    AcsTrace t("QuerySnapshot::endQuery()");
    m_cfx.destroyTQVIndex();
    return 0;
}

int QuerySnapshot::beginQuery()
{
    AcsTrace t("QuerySnapshot::beginQuery()");
    m_cfx.destroyTQVIndex();
    m_cfx.setCfgAttrList(cfg());
    AcsKeyFilter f;
    // An empty timestamp counts as not set.
    if (m_timeStampP && *m_timeStampP)
        f.timestamp = m_timeStampP;
    f.dbname = acs_cfg_value(cfg(), "DBNAME");
    f.instance = acs_cfg_value(cfg(), "INSTANCE");
    const char *part = attrlist_getvalue(cfg(), "PARTITION");
    if (part && !all_whitespace(part) && std::atoi(part) >= 0)
        f.partition = std::atoi(part);
    // Only the first criterion that is set drives the index lookup; the others are applied to the
    // assembled records further down. With a timestamp and a DBNAME, the lookup goes by timestamp
    // and the database name is compared later. With no criterion at all the query fails.
    if (f.timestamp)
        m_cfx.queryByTimeStamp(f.timestamp);
    else if (f.dbname)
        m_cfx.queryByDatabaseName(f.dbname);
    else if (f.instance)
        m_cfx.queryByInstanceName();
    else if (f.partition >= 0)
        m_cfx.queryByPartition(part);
    else
        return -1;
    const std::list<tqv_ssinfo_s *> pages = m_cfx.getQueryResults();
    if (pages.empty()) {
        setErrorInfo(msg_create(125475, 55000,
                                "Unable to find the metadata record matches for the query.\n"));
        return -1;
    }
    log_fmt(0, "Number of rounds of records = %lu\n", static_cast<unsigned long>(pages.size()));
    std::vector<const idxrec6 *> keys;
    for (const tqv_ssinfo_s *p : pages) {
        log_fmt(0, "srecs.sreca_len = %d\n", static_cast<int>(p->count));
        for (uint32_t i = 0; i < p->count; ++i)
            if (p->records[i])
                keys.push_back(p->records[i]);
    }
    for (const idxrec6 *rec : keys) {
        // The key is not compared with anything here: extracting it only shows that the entry can
        // be decoded. One entry that cannot be read fails the whole query.
        db2_acs_key_md_s key{};
        if (m_cfx.extractKeyMD(rec, key) != 0) {
            acs_free_key_md(&key);
            setErrorInfo(m_cfx.getErrorInfo());
            return -1;
        }
        acs_free_key_md(&key);
        // An aborted or removed backup's entries may outlive its save set.
        if (!m_cfx.saveSetExists(rec->sr_savetime)) {
            log_fmt(1, "Skipping the metadata entry of save time %ld: its save set is gone.",
                    static_cast<long>(rec->sr_savetime));
            continue;
        }
        m_cfx.queryBySaveTime(qvrfx6_qtime{1, rec->sr_savetime, {}});
        std::vector<tqv_ssinfo_s *> times = m_cfx.getQueryTimeResults();
        auto *md = static_cast<db2_acs_object_md_s *>(xcalloc(1, sizeof(db2_acs_object_md_s)));
        // The zeroed record is still owned here, so a failed assembly has to free it, partly
        // filled or not.
        if (m_cfx.assembleObjectMetaData(times, *md) != 0) {
            setErrorInfo(m_cfx.getErrorInfo());
            acs_free_object_md(md);
            return -1;
        }
        // An unset criterion lets every record through. With DBNAME "SAMPLE" and partition -1, a
        // record of "sample" on partition 3 is kept. A kept record passes to the session's map, a
        // rejected one is freed at once.
        const bool keep = (!f.timestamp || same(f.timestamp, md->timestamp)) &&
                          (!f.dbname || same(f.dbname, md->dbname)) &&
                          (!f.instance || same(f.instance, md->instance)) &&
                          (f.partition < 0 || static_cast<uint32_t>(f.partition) == md->partition);
        if (keep)
            addMetaDataObject(md);
        else
            acs_free_object_md(md);
    }
    // Success does not mean a match: when the filter rejected every record, nothing was added.
    return 0;
}
