// DB2's backup history entries through the history scan.
#include "db2/qvrdb2_history.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "db2/qvrdb2_utils.h"
#include "liblocal/core/qjalloc.h"

namespace {

// Reads DB2's recovery history and turns its backup entries into a list of attributes.
// DbGetHistBackupEntryList opens a scan, sizes the entry buffers from the maxima the open call
// returned, fetches row by row into that one entry, and closes the scan again. The buffers are
// reused for each row, so taken copies a field's text out before the next fetch. Allocation must
// follow the open, and release must follow the last fetch.
void text_field(db2Char *c, uint32_t size)
{
    c->pioData = static_cast<char *>(xcalloc(1, size));
    c->iLength = size;
    c->oLength = 0;
}

// The pointer is cleared so that releasing the same field twice does no harm.
void free_field(db2Char *c)
{
    free(c->pioData);
    c->pioData = nullptr;
}

// The length DB2 reports is not relied on alone: the copy is bounded by the buffer size, by 12287
// characters and by the first null. A reported 20 in an 18 byte buffer reads at most 18.
std::string taken(const db2Char &c)
{
    if (!c.pioData)
        return "";
    const uint32_t n = c.oLength < c.iLength ? c.oLength : c.iLength;
    return std::string(c.pioData, strnlen(c.pioData, n < 12287 ? n : 12287));
}

}  // namespace

void AllocHistoryEntryData(db2HistoryData *e, const db2HistoryOpenStruct *open)
{
    // Exactly eight characters are copied, so the id has no terminating null.
    memcpy(e->ioHistDataID, "SQLUHINF", 8);
    text_field(&e->oObjectPart, 18);
    text_field(&e->oEndTime, 15);
    text_field(&e->oID, 25);
    text_field(&e->oTableQualifier, 129);
    text_field(&e->oTableName, 129);
    text_field(&e->oLocation, 256);
    text_field(&e->oComment, 31);
    text_field(&e->oCommandText, 2097153);
    e->poEventSQLCA = static_cast<sqlca *>(xcalloc(1, sizeof(sqlca)));
    // The maxima of the open scan set the array sizes: 3 table spaces give three fields of 19
    // bytes. With 0, one zeroed element is still allocated, but it gets no buffer.
    e->iNumTablespaces = open ? open->oMaxTbspaces : 0;
    e->poTablespace = static_cast<db2Char *>(
        xcalloc(e->iNumTablespaces ? e->iNumTablespaces : 1, sizeof(db2Char)));
    for (uint32_t i = 0; i < e->iNumTablespaces; ++i)
        text_field(&e->poTablespace[i], 19);
    e->iNumLogStreams = open ? open->oMaxLogStreams : 0;
    e->poLogStreamRanges = static_cast<char *>(
        xcalloc(e->iNumLogStreams ? e->iNumLogStreams : 1, 12));
}

// Walks iNumTablespaces as AllocHistoryEntryData set it, so that count must not be changed in
// between.
void FreeHistoryEntryData(db2HistoryData *e, const db2HistoryOpenStruct *open)
{
    (void)open;
    for (db2Char *c : {&e->oObjectPart, &e->oEndTime, &e->oID, &e->oTableQualifier, &e->oTableName,
                       &e->oLocation, &e->oComment, &e->oCommandText})
        free_field(c);
    for (uint32_t i = 0; e->poTablespace && i < e->iNumTablespaces; ++i)
        free_field(&e->poTablespace[i]);
    free(e->poTablespace);
    e->poTablespace = nullptr;
    free(e->poLogStreamRanges);
    e->poLogStreamRanges = nullptr;
    free(e->poEventSQLCA);
    e->poEventSQLCA = nullptr;
}

tqv_error_t DbGetHistBackupEntryList(tqv_logger_t logger, const char *alias, const char *start,
                                     const char *end, attr **out, int newest_first)
{
    const char *fn = "DbGetHistBackupEntryList";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    // Cleared before the first possible failure, so the caller finds no stale pointer after an
    // error.
    if (out)
        *out = nullptr;
    if (!libdb2_API) {
        errinfo *rec = msg_create(0, 53000, "%s: the DB2 API is not loaded.", ARGDESC_STRING, fn);
        tqv_error_t e = tqv_error_from_errinfo(fn, 0, 16, rec);
        msg_free(rec);
        return e;
    }
    const uint32_t version = static_cast<uint32_t>(get_db2_version(logger));
    // DB2's structure takes writable pointers, so the names are copied; the copies must live as
    // long as the open request uses them.
    std::string alias_text = alias ? alias : "", start_text = start ? start : "";
    db2HistoryOpenStruct open = {};
    open.piDatabaseAlias = alias_text.data();
    open.piTimestamp = start ? start_text.data() : nullptr;
    open.iCallerAction = 1;
    db2HistoryData entry = {};
    db2HistoryGetEntryStruct get = {&entry, 0, 2};
    sqlca ca = {};
    reinterpret_cast<db2_versioned_fn>(libdb2_API->db2HistoryOpenScan)(version, &open, &ca);
    tqv_error_t e = CheckSqlca(&ca);
    attr *chain = nullptr, *tail = nullptr;
    // Kept apart from e: a fetch error later must still close the scan and free the buffers.
    bool opened = !e;
    if (opened) {
        AllocHistoryEntryData(&entry, &open);
        get.iHandle = open.oHandle;
        struct tm limit_tm = {};
        // An end that cannot be converted means no upper limit, not an error.
        const bool limited = convert_timestamp(end, &limit_tm) == 1;
        const time_t limit = limited ? mktime(&limit_tm) : 0;
        for (uint32_t row = 0; row < open.oNumRows; ++row) {
            ca = {};
            reinterpret_cast<db2_versioned_fn>(libdb2_API->db2HistoryGetEntry)(version, &get, &ca);
            if ((e = CheckSqlca(&ca)))
                break;
            if (entry.oOperation != 'B')
                continue;
            // The sequence digits after the timestamp are cut off: "20240131120000001" becomes
            // "20240131120000".
            const std::string key = taken(entry.oObjectPart).substr(0, 14);
            struct tm key_tm = {};
            // An image at exactly the limit is kept. Stopping here instead of skipping relies on
            // the scan delivering entries in time order.
            if (limited && convert_timestamp(key.c_str(), &key_tm) == 1 && mktime(&key_tm) > limit)
                break;
            attr *one = nullptr;
            char word[32];
            snprintf(word, sizeof word, "BACKUPTYPE:%c", entry.oOptype);
            attrlist_add(&one, key.c_str(), word);
            snprintf(word, sizeof word, "OBJECTTYPE:%c", entry.oObject);
            attrlist_add(&one, key.c_str(), word);
            // Bounded by the number of buffers allocated, in case the entry reports more table
            // spaces.
            const uint32_t spaces = entry.oNumTablespaces < entry.iNumTablespaces
                                        ? entry.oNumTablespaces
                                        : entry.iNumTablespaces;
            for (uint32_t i = 0; i < spaces; ++i)
                attrlist_add(&one, key.c_str(), taken(entry.poTablespace[i]).c_str());
            // Kept in scan order: the chain is built by hand, not by name.
            if (newest_first) {
                // Putting each image in front reverses the scan: A, B, C becomes C, B, A.
                one->next = chain;
                chain = one;
                if (!tail)
                    tail = one;
            } else {
                if (tail)
                    tail->next = one;
                else
                    chain = one;
                tail = one;
            }
        }
        sqlca close_ca = {};
        uint16_t handle = open.oHandle;
        reinterpret_cast<db2_close_scan_fn>(libdb2_API->db2HistoryCloseScan)(version, &handle,
                                                                             &close_ca);
        // A failed close is logged but does not change the result, since the rows have been read.
        if (tqv_error_t c = CheckSqlca(&close_ca)) {
            if (c->err)
                tqv_logger_errinfo_msg_level(logger, 0, c->err);
            tqv_error_destroy(c);
        }
    }
    // Images read before the error are discarded, so a partial history is not taken for a complete
    // one.
    if (e) {
        if (e->err)
            tqv_logger_errinfo_msg_level(logger, 0, e->err);
        attrlist_free(chain);
        chain = nullptr;
    }
    if (out)
        *out = chain;
    else
        attrlist_free(chain);
    if (opened)
        FreeHistoryEntryData(&entry, &open);
    tqv_logger_exit_msg(logger, fn, nullptr);
    return e;
}
