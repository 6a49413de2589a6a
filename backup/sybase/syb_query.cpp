// Sybase ASE catalogue queries and consistency checks.
#include "backup/sybase/syb_query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "backup/sybase/syb_session.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/util/tqv_textconv.h"

namespace {

// Builds the SQL text for catalogue questions, sends it through the command helpers of the session
// code and turns the answers into a list, a flag or a version. The database list takes two passes,
// a count and then a cursor, because the fetch binds arrays of exactly the counted size. Version
// answers decide which query or feature applies. The online, use, durability and dbcc texts come
// from one builder that gives an empty text for a refused name, and an empty text is not sent. An
// answer has to be read to its end or cancelled before the same command handle sends again.
constexpr int name_buffer = SYB_MAX_DBNAME + 1;

// Each %d pair takes the same mask twice, so a row stays only while that bit is clear: status3 =
// 256 gives 256 & 256 = 256 and drops the row, status3 = 8 gives 0 and keeps it.
const char *filter_pairs =
    " where name != \"tempdb\" and (status3 & %d != %d) and (status3 & %d != %d) and (status3 & %d != %d)";

// Cuts text off at 1999 characters without telling the caller. The longest text built here, the
// log device query with two names of at most 255 bytes, stays below 800.
std::string format(const char *pattern, auto... args)
{
    char buffer[2000];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// The count and the list query share this filter and must be given the same flag: a different
// filter would make the number of fetched rows differ from the count, which fails the fetch.
std::string list_query(const char *head, int all)
{
    std::string query = head;
    if (!all)
        query += format(filter_pairs, 256, 256, 536870912, 536870912, 1073741824, 1073741824);
    return query;
}

// The text of a command on one database; empty when the name is refused.
std::string db_command(const char *pattern, const char *dbname)
{
    if (!syb_name_is_safe(dbname)) {
        msg_print(0, 53000, 2, "The database name %s cannot be used in a command.\n",
                  ARGDESC_STRING, dbname ? dbname : "");
        return {};
    }
    char buffer[1024];
    // The name is passed twice so that a pattern may use it once or twice; printf ignores a
    // surplus argument.
    int n = std::snprintf(buffer, sizeof buffer, pattern, dbname, dbname);
    // A cut-off command could name another database or lose its options, so it is dropped and the
    // caller sees the same empty text as for a refused name.
    if (n < 0 || n >= static_cast<int>(sizeof buffer))
        return {};
    return buffer;
}

CS_RETCODE count_databases(CS_COMMAND *command, syb_db_list *list, int all, tqv_logger_t logger)
{
    std::string query = list_query("select count(dbid) from master..sysdatabases", all);
    tqv_logger_msg_level(logger, 3, "SQL QUERY: %s\n", query.c_str());
    CS_RETCODE rc = syb_send_sql(command, query.c_str());
    if (rc == CS_SUCCEED)
        rc = syb_get_count_result(command, list);
    if (rc != CS_SUCCEED)
        syb_cancel_query(command, 0);
    return rc;
}

// The select order is fixed by syb_fetch_dblist_rows, which binds by position: the name first,
// then dbid and the four status columns. A failure returns its own code, and the result of closing
// the cursor counts only when the fetch worked.
CS_RETCODE fetch_databases(CS_COMMAND *command, syb_db_list *list, int all, tqv_logger_t logger)
{
    std::string query =
        list_query("select name, dbid, status, status2, status3, status4 from master..sysdatabases",
                   all);
    tqv_logger_msg_level(logger, 3, "SQL QUERY: %s\n", query.c_str());
    CS_RETCODE rc = syb_open_cursor(command, query.c_str(), "cursor1", 20);
    if (rc == CS_SUCCEED)
        rc = syb_get_dblist_result(command, list);
    if (rc != CS_SUCCEED) {
        syb_cancel_query(command, 0);
        syb_close_cursor(command);
        return rc;
    }
    return syb_close_cursor(command);
}

void log_databases(const syb_db_list *list, tqv_logger_t logger)
{
    tqv_logger_msg_level(logger, 9, "'name', 'dbid', 'status', 'status2', 'status3', 'status4'.\n");
    for (int32_t i = 0; i < list->count; ++i) {
        const syb_db_info &db = list->dbs[i];
        tqv_logger_msg_level(logger, 9, "'%s', '%d', '%d', '%d', '%d', '%d'.\n", db.name, db.dbid,
                             db.status, db.status2, db.status3, db.status4);
    }
}

// The arguments are swapped on purpose: syb_compare_versions gives 1 when its first is lower. For
// version "16.0" and minimum "15.7" it compares 15 with 16, gives 1, and the answer is true. An
// empty or absent version gives -1 and so meets no minimum.
bool at_least(const char *version, const char *minimum)
{
    return syb_compare_versions(minimum, version) >= 0;
}

// One string answer of a language command into buffer (2000 bytes).
CS_RETCODE string_query(CS_COMMAND *command, const char *text, char *buffer)
{
    // Clearing first means that an answer without rows leaves an empty string, not the previous
    // answer; syb_get_version reuses one buffer for two queries and tests for this.
    std::memset(buffer, 0, 2000);
    CS_RETCODE rc = syb_send_sql(command, text);
    return rc == CS_SUCCEED ? syb_get_string_result(command, buffer) : rc;
}

errinfo *version_error(int number, const char *text)
{
    return msg_create(number, 53000, text);
}

struct version_component {
    long number;
    bool has_blank;
};

// Splits at the dots and reads the leading digits of each part, so "15.7 SP100" becomes 15 and 7,
// the second marked as having a blank. A part without leading digits counts as 0.
std::vector<version_component> components(std::string_view text)
{
    std::vector<version_component> parts;
    size_t start = 0;
    // The test includes the end of the text so that a trailing dot still yields a last, empty
    // part: "15." gives 15 and 0.
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        std::string part(text.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                          : dot - start));
        parts.push_back(
            {std::strtol(part.c_str(), nullptr, 10), part.find(' ') != std::string::npos});
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

// May be called again on the same list, because the absent array ends the second call at once.
// Since the count stays, readers must test the array and not the count.
void syb_dbinfo_list_free(syb_db_list *list)
{
    if (!list || !list->dbs)
        return;
    for (int32_t i = 0; i < list->count; ++i)
        std::free(list->dbs[i].name);
    std::free(list->dbs);
    list->dbs = nullptr;
}

CS_RETCODE syb_fetch_dblist_rows(CS_COMMAND *command, syb_db_list *list)
{
    int32_t count = list->count;
    // With nothing counted there is nothing to bind, but the cursor still has to be read to its
    // end. A row arriving now means the list grew after the count, which fails as it does below.
    if (count <= 0) {
        CS_INT read = 0;
        CS_RETCODE rc;
        while ((rc = syb_API.ct_fetch(command, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read)) ==
               CS_SUCCEED)
            if (read > 0)
                return CS_FAIL;
        return rc == CS_END_DATA ? CS_SUCCEED : rc;
    }
    std::vector<char> names;
    std::vector<CS_INT> columns[5];
    try {
        // One block holds the names at a fixed stride of 256 bytes, as array binding requires: the
        // name of row 2 starts at byte 512.
        names.assign(static_cast<size_t>(count) * name_buffer, '\0');
        for (auto &column : columns)
            column.assign(static_cast<size_t>(count), 0);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    CS_DATAFMT format{};
    format.datatype = CS_CHAR_TYPE;
    format.format = CS_FMT_NULLTERM;
    format.maxlength = name_buffer;
    format.count = count;
    CS_RETCODE rc = syb_API.ct_bind(command, 1, &format, names.data(), nullptr, nullptr);
    for (int c = 0; c < 5 && rc == CS_SUCCEED; ++c) {
        CS_DATAFMT integer{};
        integer.datatype = CS_INT_TYPE;
        integer.format = CS_UNUSED;
        integer.maxlength = sizeof(CS_INT);
        integer.count = count;
        // Item 1 is the name, so array 0 goes to item 2 (dbid) and array 4 to item 6 (status4).
        rc = syb_API.ct_bind(command, c + 2, &integer, columns[c].data(), nullptr, nullptr);
    }
    if (rc != CS_SUCCEED)
        return rc;
    // The arrays hold count rows: a list that grew after it was counted
    // would overwrite them, so more rows than counted fail the fetch.
    int64_t total = 0;
    CS_INT read = 0;
    while ((rc = syb_API.ct_fetch(command, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read)) == CS_SUCCEED) {
        // A fetch fills the arrays from their first element again, so the rows must all arrive in
        // the first one that delivers any.
        if (total > 0 && read > 0)
            return CS_FAIL;
        total += read;
    }
    if (rc != CS_END_DATA)
        return rc;
    // Fewer rows than counted fail too; otherwise the tail of the list would be zeroed entries
    // with empty names.
    if (total != count)
        return CS_FAIL;
    auto *dbs = static_cast<syb_db_info *>(
        std::calloc(static_cast<size_t>(count), sizeof(syb_db_info)));
    if (!dbs)
        return -1;
    for (int32_t i = 0; i < count; ++i) {
        const char *name = &names[static_cast<size_t>(i) * name_buffer];
        dbs[i].name = strndup(name, SYB_MAX_DBNAME);
        dbs[i].dbid = columns[0][i];
        dbs[i].status = columns[1][i];
        dbs[i].status2 = columns[2][i];
        dbs[i].status3 = columns[3][i];
        dbs[i].status4 = columns[4][i];
        if (!dbs[i].name) {
            // Entry i has no name, so a count of i frees exactly the names made so far, and the
            // array with them.
            syb_db_list partial{i, dbs};
            syb_dbinfo_list_free(&partial);
            return -1;
        }
    }
    // Handed over only when complete, so a failed fetch leaves the caller's array pointer as it
    // was.
    list->dbs = dbs;
    return CS_SUCCEED;
}

// Overwrites the list without reading it, so it may come in uninitialised, but an array it still
// owns must be freed before. After a failure the count can be above zero while the array is
// absent.
CS_RETCODE get_database_list_state(CS_COMMAND *command, syb_db_list *list, int all,
                                   tqv_logger_t logger)
{
    tqv_logger_entry_msg(logger, "get_database_list_state");
    list->count = 0;
    list->dbs = nullptr;
    CS_RETCODE rc = count_databases(command, list, all, logger);
    if (rc == CS_SUCCEED)
        rc = fetch_databases(command, list, all, logger);
    if (rc != CS_SUCCEED)
        syb_dbinfo_list_free(list);
    else if (list->count > 0)
        log_databases(list, logger);
    tqv_logger_exit_msg(logger, "get_database_list_state", nullptr);
    return rc;
}

// Gives a position in the array, not a dbid, and 0 is a valid hit. The name searched for must
// already be in the converted encoding, since the server's names are converted before the
// comparison. With duplicates the first match wins.
int syb_find_db_index(const char *name, const syb_db_list *list, tqv_logger_t logger)
{
    if (!name || !list || !list->dbs)
        return -1;
    for (int32_t i = 0; i < list->count; ++i) {
        tqv_logger_msg_level(logger, 1, "DB Name(ASE) = %s\n", list->dbs[i].name);
        char converted[4 * name_buffer + 4] = {};
        size_t length = 0;
        // A name that cannot be converted is passed over, so one odd entry does not hide the
        // databases after it.
        if (tqv_to_mbts(converted, list->dbs[i].name, sizeof converted, &length) != 0)
            continue;
        tqv_logger_msg_level(logger, 1, "DB Name(QX utf-8) = %s\n", converted);
        if (std::strcmp(converted, name) == 0)
            return i;
    }
    return -1;
}

bool syb_dbccdb_exists(const syb_db_list *list, tqv_logger_t logger)
{
    return syb_find_db_index("dbccdb", list, logger) >= 0;
}

int syb_compare_versions(const char *a, const char *b)
{
    bool a_empty = !a || !*a;
    bool b_empty = !b || !*b;
    if (a_empty || b_empty)
        return a_empty == b_empty ? 0 : a_empty ? 1 : -1;
    std::vector<version_component> left = components(a);
    std::vector<version_component> right = components(b);
    size_t i = 0;
    for (; i < left.size() && i < right.size(); ++i) {
        if (left[i].number != right[i].number)
            return left[i].number < right[i].number ? 1 : -1;
        // What follows a blank is a label, not a number.
        if (left[i].has_blank || right[i].has_blank)
            return 0;
    }
    if (left.size() == right.size())
        return 0;
    return i < left.size() ? -1 : 1;
}

// For "A/15.7/B" the slashes are at 1 and 6, so 6 - 1 - 1 = 4 characters are copied. A missing
// second slash, nothing between the two, or no room for the terminator gives false.
bool syb_extract_version(const char *answer, char *out, size_t size)
{
    if (size == 0)
        return false;
    out[0] = '\0';
    const char *first = answer ? std::strchr(answer, '/') : nullptr;
    const char *second = first ? std::strchr(first + 1, '/') : nullptr;
    if (!second || second == first + 1)
        return false;
    size_t length = static_cast<size_t>(second - first - 1);
    if (length >= size)
        return false;
    std::memcpy(out, first + 1, length);
    out[length] = '\0';
    return true;
}

errinfo *syb_get_version(CS_COMMAND *command, const char *minimum, char **version,
                         bool *at_least_out, tqv_logger_t logger)
{
    *at_least_out = false;
    if (version)
        *version = nullptr;
    // An absent or empty minimum falls back to this one.
    const char *wanted = minimum && *minimum ? minimum : "11.0.0";
    std::vector<char> buffer(2000, '\0');
    if (string_query(command, "select @@version", buffer.data()) != CS_SUCCEED)
        return version_error(75748, "The select @@version command failed.");
    if (logger)
        tqv_logger_msg_level(logger, 3, "Sybase ASE version is \"%s\".", buffer.data());
    char found[2000];
    if (!syb_extract_version(buffer.data(), found, sizeof found))
        return version_error(142642, "The Sybase ASE version could not be determined.");
    std::string result = found;
    if (syb_compare_versions(found, "15.7") != 1) {
        if (string_query(command, "select @@sbssav", buffer.data()) != CS_SUCCEED)
            return version_error(157329, "The select @@sbssav command failed.");
        if (!buffer[0])
            return version_error(157330, "The select @@sbssav command returned an invalid result.");
        result = buffer.data();
    }
    *at_least_out = at_least(result.c_str(), wanted);
    if (version)
        *version = strdup(result.c_str());
    return nullptr;
}

bool syb_version_supports(const char *version, int cumulative)
{
    if (!version || !*version)
        return false;
    if (at_least(version, "16"))
        return true;
    return at_least(version, cumulative == 1 ? "15.7.0.100" : "15.7.0.20");
}

bool syb_name_is_safe(const char *name)
{
    if (!name || !*name)
        return false;
    size_t length = std::strlen(name);
    if (length > SYB_MAX_DBNAME)
        return false;
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 0x80 up, as in non-ASCII names, do not turn negative and
        // fall under the control character test.
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f || std::strchr("'\"`[]();, \t", c))
            return false;
    }
    return true;
}

CS_RETCODE syb_log_on_separate_device(CS_COMMAND *command, const char *dbname, int32_t dbid,
                                      bool *separate)
{
    *separate = false;
    bool modern = false;
    // A failed version query is dropped on purpose: the flag stays false and the older form of the
    // query is used.
    err_free(syb_get_version(command, "15.0", nullptr, &modern, nullptr));
    std::string query;
    if (modern) {
        // Of the three lowest segmap bits only 4 may be set: 4 & 7 = 4 matches, 7 & 7 = 7 does
        // not. One matching row is enough.
        query = format("select segmap from master..sysusages where dbid = %d and (segmap & 7) = 4",
                       dbid);
    } else {
        // Only this form puts the name into the text, so only here is it checked.
        if (!syb_name_is_safe(dbname))
            return CS_FAIL;
        query = format(
            "select segmap from master..sysusages where dbid = %d and (segmap & 7) = 4 and lstart < "
            "(select first from %s..sysindexes where id = 8) and lstart + size >= (select first from "
            "%s..sysindexes where id = 8)",
            dbid, dbname, dbname);
    }
    CS_RETCODE rc = syb_open_cursor(command, query.c_str(), "device", 20);
    int32_t rows = 0;
    if (rc == CS_SUCCEED)
        rc = syb_count_result_rows(command, &rows);
    if (rc != CS_SUCCEED)
        return rc;
    *separate = rows > 0;
    return syb_close_cursor(command);
}

CS_RETCODE syb_is_full_durability(CS_COMMAND *command, const char *dbname, bool *full)
{
    *full = false;
    bool recent = false;
    errinfo *err = syb_get_version(command, "15.5", nullptr, &recent, nullptr);
    if (err) {
        err_free(err);
        return CS_FAIL;
    }
    if (!recent) {
        *full = true;
        return CS_SUCCEED;
    }
    std::string query = db_command("select db_attr('%s', 'durability')", dbname);
    if (query.empty())
        return CS_FAIL;
    char text[32] = {};
    CS_RETCODE rc = syb_send_sql(command, query.c_str());
    if (rc == CS_SUCCEED)
        rc = syb_get_short_text_result(command, text);
    if (rc == CS_SUCCEED)
        *full = !std::strstr(text, "no_recovery") && !std::strstr(text, "at_shutdown");
    // The short text loop stops after the first row, so the rest of the answer is still pending
    // and would block the next command on this handle.
    syb_cancel_query(command, 1);
    return rc;
}

CS_RETCODE syb_online_database(CS_COMMAND *command, const char *dbname)
{
    std::string text = db_command("online database %s", dbname);
    return text.empty() ? CS_FAIL : syb_exec_command(command, text.c_str());
}

CS_RETCODE syb_use_database(CS_COMMAND *command, const char *dbname)
{
    std::string text = db_command("use %s", dbname);
    return text.empty() ? CS_FAIL : syb_exec_command(command, text.c_str());
}

// Judged by the rows the procedure sends back; its return status is read but not counted.
CS_RETCODE syb_enable_concurrent_dump_tran(CS_COMMAND *command, bool *enabled)
{
    int32_t rows = 0;
    CS_RETCODE rc = syb_exec_count_rows(command, "sp_configure 'enable concurrent dump tran',1",
                                        &rows);
    *enabled = rows >= 1;
    return rc;
}

CS_RETCODE syb_has_replicated_tables(CS_COMMAND *command, const char *dbname, bool *replicated)
{
    *replicated = false;
    // The procedure is called without a database name, so the session has to be in the right
    // database first.
    CS_RETCODE rc = syb_use_database(command, dbname);
    if (rc != CS_SUCCEED)
        return rc;
    int32_t rows = 0;
    rc = syb_exec_count_rows(command, "sp_setreptable", &rows);
    // Only CS_FAIL is read as "none"; other failure codes go back to the caller.
    if (rc == CS_FAIL)
        return CS_SUCCEED;
    *replicated = rc == CS_SUCCEED && rows > 0;
    return rc;
}

CS_RETCODE syb_run_dbcc(CS_COMMAND *command, const char *dbname, uint32_t selection,
                        const char *server_version, bool dbccdb_exists, int verbose,
                        tqv_logger_t logger)
{
    // An absent or empty version counts as an old server.
    bool old_server = !at_least(server_version, "11.0.0");
    if (selection & SYB_DBCC_CHECKSTORAGE) {
        if (old_server) {
            msg_print(
                24151, 53000, 1,
                "The -o ckstor option cannot be used. It is only available for Adaptive Server version 11.5 "
                "and later.\n");
            selection &= ~uint32_t{SYB_DBCC_CHECKSTORAGE};
        } else if (!dbccdb_exists) {
            msg_print(
                24152, 53000, 1,
                "The dbccdb database does not exist, so the -o ckstor option cannot be used.\n");
            selection &= ~uint32_t{SYB_DBCC_CHECKSTORAGE};
        }
    }
    // Also reached when checkstorage was the sole choice and has just been removed: 0x80 without
    // dbccdb becomes 0 and then 0x02 | 0x04 | 0x08 = 0x0e. From 0x81 the bit 0x01 is left, and no
    // default is added.
    if (selection == 0) {
        if (old_server || !dbccdb_exists) {
            selection = SYB_DBCC_CHECKDB_NOIDX | SYB_DBCC_CHECKALLOC | SYB_DBCC_CHECKCATALOG;
            if (verbose > 0)
                msg_print(24154, 50000, 1,
                          "Defaulting options to -o ckal, -o ckcat, and -o ckdbnoidx.\n");
        } else {
            selection = SYB_DBCC_CHECKSTORAGE;
            if (verbose > 0)
                msg_print(24153, 50000, 1, "Defaulting option to -o ckstor.\n");
        }
    }
    struct dbcc_step {
        uint32_t bit;
        const char *pattern;
    };
    // The table order is the order of execution, whatever the bit values: checkstorage runs before
    // the tablealloc steps.
    static constexpr dbcc_step steps[] = {
        {SYB_DBCC_CHECKDB, "dbcc checkdb(%s)"},
        {SYB_DBCC_CHECKDB_NOIDX, "dbcc checkdb(%s, skip_ncindex)"},
        {SYB_DBCC_CHECKALLOC, "dbcc checkalloc(%s)"},
        {SYB_DBCC_CHECKCATALOG, "dbcc checkcatalog(%s)"},
        {SYB_DBCC_CHECKSTORAGE, "dbcc checkstorage(%s)"},
        {SYB_DBCC_TABLEALLOC_FULL, "dbcc tablealloc(%s, full)"},
        {SYB_DBCC_TABLEALLOC_OPTIMIZED, "dbcc tablealloc(%s, optimized)"},
        {SYB_DBCC_TABLEALLOC_FAST, "dbcc tablealloc(%s, fast)"},
    };
    CS_RETCODE rc = CS_SUCCEED;
    for (const dbcc_step &step : steps) {
        if (!(selection & step.bit))
            continue;
        std::string text = db_command(step.pattern, dbname);
        if (text.empty())
            return CS_FAIL;
        tqv_logger_msg_level(logger, 4, "DBCC command : %s\n", text.c_str());
        rc = syb_exec_command(command, text.c_str());
        if (rc != CS_SUCCEED)
            break;
    }
    return rc;
}
