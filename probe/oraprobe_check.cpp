// The Oracle probe's two decisions: redo sequences per thread against the
// stored ones, or new disk backups and fast-recovery-area logs since the
// stored completion time; their SQL and the states they return.
#include <cstdio>
#include <cstring>
#include <string>

#include "backup/oracle/oci/qj_oci_conn.h"
#include "messages/msgrec.h"
#include "probe/oraprobe.h"

namespace {

// The Oracle text of the handle's last failure (256 bytes at most).
std::string oracle_text(const qxora_probe_t *p)
{
    sb4 code = 0;
    char text[256] = "";
    qj_oci_get_error(p->db, &code, text, sizeof text);
    return text;
}

// Takes ownership of e: it is converted and then destroyed, so the caller must not use it
// afterwards. Null gives null, which lets the result of a call be passed straight in. A conversion
// without text is replaced by message 73556, so that a failure still carries some text.
errinfo *from_tqv(tqv_error_t e)
{
    if (!e)
        return nullptr;
    errinfo *r = tqv_error_to_errinfo(e);
    if (!r || !r->text || !*r->text)
        r = msg_create(73556, 53000, "Unexpected probe error.\n");
    tqv_error_destroy(e);
    return r;
}

// One 128-byte text column of the first row; *code the run's Oracle number.
errinfo *one_text(qxora_probe_t *p, const char *sql, char (&buf)[128], int32_t *code)
{
    tqv_logger_msg(p->logger, "Running SQL query:\n\t%s", sql);
    // Emptied first, so a run that stores nothing, for lack of a row or because the column is
    // NULL, reads as empty text and not as leftover bytes.
    buf[0] = '\0';
    // The entry with the null buffer ends the column list. buf has to belong to the caller,
    // because build_thread_info goes on fetching into it after this function has returned.
    qj_oci_column defines[] = {{buf, sizeof buf, SQLT_STR}, {nullptr, 0, 0}};
    return from_tqv(qj_oci_run_sql_stmt(p->logger, p->db, sql, nullptr, defines, code));
}

// Text without a leading digit, such as the empty text of a NULL column, and numbers beyond 64
// bits give 0, which the callers store like a real value.
uint64_t digits_or_zero(const char *text)
{
    uint64_t v = 0;
    return oracle_probe_u64(text, &v) ? v : 0;
}

// Every nonzero Oracle number is a failure here, 100 (no row) included, unlike in
// get_current_sequence: without the resetlogs change the later sequence queries would filter on 0.
// *out is left unchanged on failure.
errinfo *incarnation_value(qxora_probe_t *p, const char *sql, int code, uint64_t *out)
{
    char buf[128];
    int32_t ora = 0;
    errinfo *err = one_text(p, sql, buf, &ora);
    if (!err && ora != 0)
        err = msg_create(74455, code,
                         "SQL statement from v$database_incarnation view could not be run "
                         "because: %s",
                         ARGDESC_ERRSTR, oracle_text(p).c_str());
    if (!err)
        *out = digits_or_zero(buf);
    return err;
}

// Fills p->threads with an entry per row of v$thread, both sequences at 0, then lays the stored
// sequences over them. The first row comes from one_text, the others from the loop below on the
// same statement. No row at all is an error, since an empty list would count as "all zero" in
// oracle_probe_decide_threshold.
errinfo *build_thread_info(qxora_probe_t *p)
{
    static const char sql[] = "select thread# from v$thread";
    char buf[128];
    int32_t ora = 0;
    errinfo *err = one_text(p, sql, buf, &ora);
    if (!err && ora == 100)
        err = msg_create(75943, 53000,
                         "The threads could not be determined. The following select statement "
                         "returned no data:\n%s",
                         ARGDESC_STRING, sql);
    uint64_t n = 0;
    if (!err && !oracle_probe_u64(buf, &n))
        err = msg_create(75948, 53000,
                         "The SQL statement below returned the invalid thread number %s:\n%s",
                         ARGDESC_STRING, buf, ARGDESC_STRING, sql);
    if (!err)
        p->threads.push_back({n, 0, 0});
    // OCIStmtFetch is called through a table of function pointers, so a missing entry has to be
    // caught before the loop uses it. p->db must be connected by now.
    const qj_oci_functions *f = p->db->functions;
    if (!err && !f->OCIStmtFetch)
        err = msg_create(75939, 53000,
                         "The SQL statement below could not execute because '%s':\n %s",
                         ARGDESC_ERRSTR, "OCIStmtFetch is missing from the OCI library",
                         ARGDESC_STRING, sql);
    // Fetches one row at a time into buf, which one_text bound to the statement. No other query
    // may run on p->db until the loop ends, because the rows come from the handle's own stmt; the
    // per-thread queries therefore wait for get_current_sequence.
    while (!err) {
        // Cleared for each row, or a NULL thread# would leave the previous row's number in place
        // and that thread would be added twice.
        buf[0] = '\0';
        const sword rc = f->OCIStmtFetch(p->db->handles->stmt, p->db->handles->error, 1,
                                         OCI_FETCH_NEXT, OCI_DEFAULT);
        if (rc == OCI_NO_DATA)
            break;
        if (rc != OCI_SUCCESS) {
            sb4 code = 0;
            char text[256] = "";
            qj_oci_get_error(p->db, &code, text, sizeof text);
            // 1405 is Oracle's number for a NULL column value. It passes this test and fails the
            // digit check below, so the error speaks of an invalid value and not of a failed
            // fetch.
            if (code != 1405) {
                err = msg_create(75939, 53000,
                                 "The SQL statement below could not execute because '%s':\n %s",
                                 ARGDESC_ERRSTR, text, ARGDESC_STRING, sql);
                break;
            }
        }
        if (!oracle_probe_u64(buf, &n))
            err = msg_create(75938, 53000,
                             "The SQL statement below returned the invalid value %s:\n%s",
                             ARGDESC_STRING, buf, ARGDESC_STRING, sql);
        else
            p->threads.push_back({n, 0, 0});
    }
    // Has to follow the loop: a stored thread that is not in p->threads at this point counts as
    // removed.
    if (!err)
        err = oracle_probe_parse_last_sequence(p);
    return err;
}

// Sets current_sequence to the highest sequence v$log_history holds for the thread under the
// current resetlogs change. p->resetlogs_change must be set before; without that filter, a higher
// number from before a resetlogs, when sequences start over, could win the MAX.
errinfo *get_current_sequence(qxora_probe_t *p)
{
    for (oracle_probe_thread &t : p->threads) {
        char sql[512];
        snprintf(sql, sizeof sql,
                 "select MAX(sequence#) from v$log_history where thread#='%llu' and "
                 "resetlogs_change#='%llu'",
                 static_cast<unsigned long long>(t.thread),
                 static_cast<unsigned long long>(p->resetlogs_change));
        char buf[128];
        int32_t ora = 0;
        if (errinfo *e = one_text(p, sql, buf, &ora))
            return e;
        // MAX over no matching rows still returns one row, holding NULL, which Oracle reports as
        // 1405. A thread without history therefore gets 0 and no error; 100 is treated the same
        // way.
        if (ora == 100 || ora == 1405) {
            t.current_sequence = 0;
        } else if (ora != 0) {
            return msg_create(74456, 53000,
                              "SQL statement from v$log_history view could not be run because: %s",
                              ARGDESC_ERRSTR, oracle_text(p).c_str());
        } else {
            t.current_sequence = digits_or_zero(buf);
            tqv_logger_msg(p->logger, "The sequence number for thread %s is %s.",
                           std::to_string(t.thread).c_str(),
                           std::to_string(t.current_sequence).c_str());
        }
    }
    return nullptr;
}

// The answer of one count query: how many files, and their newest completion time in two text
// forms. sortable starts with the year, so comparing the strings compares the times. state_form
// starts with the day, the form that the stored state and TO_DATE use.
struct CountResult {
    int32_t count = 0;
    std::string sortable, state_form;
};

// The statement must select three columns in this order: the count, the sortable time and the
// state time. *out is written only on success.
errinfo *query_count_and_completion_time(qxora_probe_t *p, const char *sql, CountResult *out)
{
    if (!sql)
        return msg_create(0, 53000, "No SQL statement was given.");
    tqv_logger_msg_level(p->logger, 5, "Sql command is:%s", sql);
    int32_t count = 0;
    char sortable[256] = "", state_form[256] = "";
    // SQLT_INT with length 4 writes straight into count, so the length here and the type of the
    // variable must change together.
    qj_oci_column defines[] = {{&count, 4, SQLT_INT},
                               {sortable, sizeof sortable, SQLT_STR},
                               {state_form, sizeof state_form, SQLT_STR},
                               {nullptr, 0, 0}};
    int32_t ora = 0;
    errinfo *err = from_tqv(qj_oci_run_sql_stmt(p->logger, p->db, sql, nullptr, defines, &ora));
    // When no file matches, COUNT is 0 and both MAX columns are NULL, reported as 1405. That is a
    // normal answer, and the time buffers keep the empty text they started with.
    if (!err && ora != 0 && ora != 1405 && ora != 100)
        err = msg_create(92984, 53000, "The SQL statement could not be run because: %s",
                         ARGDESC_ERRSTR, oracle_text(p).c_str());
    if (!err) {
        out->count = ora == 100 ? 0 : count;
        out->sortable = ora == 100 ? "" : sortable;
        out->state_form = ora == 100 ? "" : state_form;
        tqv_logger_msg_level(p->logger, 5,
                             "%d new files have been found with the max completion time:%s",
                             static_cast<int>(out->count), out->sortable.c_str());
    }
    return err;
}

// The statement with "%s" replaced by the time and "%%" by "%".
std::string format_sql(const char *form, const std::string &time)
{
    std::string out;
    // The inserted time is not scanned again, and a % before another character is copied as it
    // stands. "LIKE '%%SBT%%'" becomes "LIKE '%SBT%'", and "%%s" becomes "%s" without the time,
    // because both characters of a pair are consumed together.
    for (const char *c = form; *c; ++c) {
        if (c[0] == '%' && c[1] == '%') {
            out += '%';
            ++c;
        } else if (c[0] == '%' && c[1] == 's') {
            out += time;
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

// Counts what is new since last_completion_time with three queries: available data files and
// pieces not on SBT, archived logs in the recovery area, and those of these logs that already have
// an SBT backup. The first two are added and the third is subtracted. Without a stored time the
// queries have no lower time limit.
errinfo *get_disk_backup_num(qxora_probe_t *p)
{
    const bool timed = !p->last_completion_time.empty();
    // The stored time enters SQL run with the highest privilege: only its
    // own digits-and-dashes form may.
    if (timed && !oracle_probe_completion_time_ok(p->last_completion_time))
        return msg_create(66298, 53000, "The probe state was not set to a valid value: %s",
                          ARGDESC_STRING, p->last_completion_time.c_str());
    static const char q1[] =
        "SELECT COUNT(distinct FNAME), TO_CHAR(MAX(COMPLETION_TIME),'YYYY-MM-DD-HH24-MI-SS'),"
        "TO_CHAR(MAX(COMPLETION_TIME),'DD-MM-YYYY-HH24-MI-SS') FROM V$BACKUP_FILES WHERE "
        "STATUS='AVAILABLE' AND DEVICE_TYPE NOT LIKE '%%SBT%%' AND (FILE_TYPE='DATAFILE' OR "
        "FILE_TYPE='PIECE' )";
    static const char q2[] =
        "select count(distinct NAME), TO_CHAR(MAX(COMPLETION_TIME),'YYYY-MM-DD-HH24-MI-SS'),"
        "TO_CHAR(MAX(COMPLETION_TIME),'DD-MM-YYYY-HH24-MI-SS') from v$ARCHIVED_LOG where "
        "IS_RECOVERY_DEST_FILE='YES' and STATUS='A'";
    static const char q3_head_timed[] = "select  count(distinct a.NAME), ";
    static const char q3_head[] = "select count(distinct a.NAME), ";
    // The join returns a log once for each matching backup row, so distinct names are counted.
    // Thread and sequence alone do not identify a log, since sequences start over after a
    // resetlogs; hence the third join condition.
    static const char q3_body[] =
        "TO_CHAR(MAX(a.COMPLETION_TIME),'YYYY-MM-DD-HH24-MI-SS'),TO_CHAR(MAX(a.COMPLETION_TIME),"
        "'DD-MM-YYYY-HH24-MI-SS') from v$ARCHIVED_LOG a, v$BACKUP_FILES b where "
        "a.IS_RECOVERY_DEST_FILE='YES' and a.THREAD#=b.RL_THREAD# and a.SEQUENCE#=b.RL_SEQUENCE# "
        "and a.RESETLOGS_CHANGE#=b.RL_RESETLOGS_CHANGE# and a.STATUS='A' and b.BS_DEVICE_TYPE "
        "LIKE '%%SBT%%'";
    // The strict comparison leaves out the file whose own time was stored, so it does not count as
    // new again. The %s is filled in by format_sql below.
    const std::string q1_form =
        std::string(q1) +
        (timed ? " AND COMPLETION_TIME > TO_DATE('%s', 'DD-MM-YYYY-HH24-MI-SS')" : "");
    const std::string q2_form =
        std::string(q2) +
        (timed ? " and COMPLETION_TIME > TO_DATE('%s', 'DD-MM-YYYY-HH24-MI-SS')" : "");
    const std::string q3_form =
        std::string(timed ? q3_head_timed : q3_head) + q3_body +
        (timed ? " and a.COMPLETION_TIME > TO_DATE('%s', 'DD-MM-YYYY-HH24-MI-SS')" : "");
    CountResult r1, r2, r3;
    errinfo *err = query_count_and_completion_time(
        p, format_sql(q1_form.c_str(), p->last_completion_time).c_str(), &r1);
    if (!err)
        err = query_count_and_completion_time(
            p, format_sql(q2_form.c_str(), p->last_completion_time).c_str(), &r2);
    // Without logs in the recovery area there is nothing to subtract, so the join is skipped and
    // r3 keeps its count of 0.
    if (!err && r2.count > 0)
        err = query_count_and_completion_time(
            p, format_sql(q3_form.c_str(), p->last_completion_time).c_str(), &r3);
    if (err)
        return err;
    // With 3 files, 5 logs and 2 of those logs already on SBT the result is 3 + 5 - 2 = 6. The
    // third query repeats the second one's conditions and adds the join, so it takes away logs
    // that r2 had counted.
    p->disk_backup_count = static_cast<uint32_t>(r1.count) + static_cast<uint32_t>(r2.count) -
                           static_cast<uint32_t>(r3.count);
    if (p->disk_backup_count != 0) {
        // The later of the two newest times becomes the next stored time. In the state form 01-03
        // would sort before 28-02 of the same year although it is later, hence the sortable form.
        // An empty time sorts lowest, so a source without files loses to one with files.
        p->new_completion_time = r2.sortable <= r1.sortable ? r1.state_form : r2.state_form;
        tqv_logger_msg_level(p->logger, 5,
                             "%d new files in FRA have been generated since the latest completion "
                             "time:%s",
                             static_cast<int>(p->disk_backup_count),
                             p->last_completion_time.empty() ? "NULL"
                                                             : p->last_completion_time.c_str());
    }
    return nullptr;
}

// Looks for sessions with rman in CLIENT_INFO whose present wait is under 60 seconds, leaving out
// waits on MML or sbt events, which belong to backups that do not go to disk. The flag is set here
// but not cleared, so it relies on the record starting at 0.
errinfo *check_running_disk_backup(qxora_probe_t *p)
{
    // The statement has no %s; format_sql is needed here to reduce the %% pairs to single
    // wildcards.
    const std::string sql = format_sql(
        "SELECT COUNT(s.CLIENT_INFO) FROM V$SESSION_WAIT sw, V$PROCESS p, V$SESSION s WHERE "
        "p.ADDR = s.PADDR AND s.SID=sw.SID AND CLIENT_INFO LIKE '%%rman%%' AND STATUS LIKE "
        "'%%ACTIVE' AND sw.EVENT NOT LIKE '%%MML%%' AND sw.EVENT NOT LIKE '%%sbt%%' AND "
        "sw.SECONDS_IN_WAIT < 60",
        "");
    tqv_logger_msg_level(p->logger, 5, "Sql command is:%s", sql.c_str());
    int32_t count = 0;
    qj_oci_column defines[] = {{&count, 4, SQLT_INT}, {nullptr, 0, 0}};
    int32_t ora = 0;
    errinfo *err = from_tqv(
        qj_oci_run_sql_stmt(p->logger, p->db, sql.c_str(), nullptr, defines, &ora));
    // No row is no running backup; any other Oracle number is a failure
    // (a backup that may be running must not read as none).
    if (!err && ora != 0 && ora != 100)
        err = msg_create(92984, 53000, "The SQL statement could not be run because: %s",
                         ARGDESC_ERRSTR, oracle_text(p).c_str());
    if (!err && ora == 0 && count != 0)
        p->disk_backup_running = 1;
    return err;
}

}  // namespace

// Reading stops at the first character that is not a digit, so "12x" gives 12; a caller that must
// refuse trailing text has to check for it. *out is unchanged when the result is false.
bool oracle_probe_u64(const std::string &text, uint64_t *out)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, as an unsigned overflow would wrap unnoticed. With v =
        // 1844674407370955161 a next digit 5 still fits and gives the largest 64-bit value, while
        // for 6 the limit drops to 1844674407370955160 and the number is refused.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// Checks the form, not the calendar: month 13 passes here and is left to TO_DATE, whose error
// comes back from the count query. A text that passes is 19 characters of digits and dashes, so it
// cannot close the quotes around it in the SQL.
bool oracle_probe_completion_time_ok(const std::string &text)
{
    static const char shape[] = "99-99-9999-99-99-99";
    if (text.size() != sizeof shape - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '9' ? (text[i] < '0' || text[i] > '9') : text[i] != '-')
            return false;
    return true;
}

// Splits the stored text at the colons and sets last_sequence on the matching threads, so
// p->threads must be filled first. For threads 1 and 2, "1-120:2-95:" gives 120 and 95. A thread
// the state does not name keeps 0, which oracle_probe_decide_threshold takes as a reason for a
// backup.
errinfo *oracle_probe_parse_last_sequence(qxora_probe_t *p)
{
    if (p->last_sequences.empty())
        return nullptr;
    const std::string &state = p->last_sequences;
    size_t start = 0;
    // After a trailing colon start equals the size; substr then returns an empty text and the test
    // for an empty entry ends the loop. An empty entry in the middle ends it too.
    while (start <= state.size()) {
        const size_t colon = state.find(':', start);
        const std::string entry = state.substr(start, colon == std::string::npos ? std::string::npos
                                                                                 : colon - start);
        if (entry.empty())
            break;
        // An entry without a dash is a bare sequence for thread 1, so "120" reads like "1-120".
        uint64_t thread = 1, sequence = 0;
        const size_t dash = entry.find('-');
        if (dash != std::string::npos) {
            const std::string t = entry.substr(0, dash), s = entry.substr(dash + 1);
            if (!oracle_probe_u64(t, &thread))
                return msg_create(75941, 53000,
                                  "The 'state' attribute in the QVR probe is invalid.  The '%s' "
                                  "portion could not be converted to a thread number:\n %s",
                                  ARGDESC_STRING, t.c_str(), ARGDESC_STRING, state.c_str());
            if (!oracle_probe_u64(s, &sequence))
                return msg_create(75942, 53000,
                                  "The 'state' attribute in the QVR probe is invalid.  The '%s' "
                                  "portion could not be converted to a sequence number:\n %s",
                                  ARGDESC_STRING, s.c_str(), ARGDESC_STRING, state.c_str());
        } else if (!oracle_probe_u64(entry, &sequence)) {
            return msg_create(75940, 53000,
                              "The 'state' attribute in the QVR probe is invalid.  It could not be "
                              "converted to a log sequence number:\n %s",
                              ARGDESC_STRING, state.c_str());
        }
        bool found = false;
        for (oracle_probe_thread &t : p->threads)
            if (t.thread == thread) {
                t.last_sequence = sequence;
                found = true;
            }
        // The stored thread is gone from the database. This is noted for the decision and is no
        // error, and parsing goes on, so a malformed later entry is still reported.
        if (!found)
            p->threads_removed = 1;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return nullptr;
}

// Writes the pairs in the form oracle_probe_parse_last_sequence reads, for example
// "LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-125:2-3:". The last pair has its colon too, which
// the parser accepts as the end.
std::string oracle_probe_build_state_string(const qxora_probe_t &p)
{
    std::string s = "LAST_INCARNATION=" + std::to_string(p.incarnation) + ", LAST_SEQUENCE_NUMBER=";
    for (const oracle_probe_thread &t : p.threads)
        s += std::to_string(t.thread) + "-" + std::to_string(t.current_sequence) + ":";
    return s;
}

std::string build_disk_backup_state_string(const qxora_probe_t &p)
{
    // The name and equals sign take 21 characters and a well-formed time 19, so the 40 stay under
    // the cut at 63. A longer name or time form must still fit, or the time would lose its end.
    return ("LAST_COMPLETION_TIME=" + p.last_completion_time).substr(0, 63);
}

// The first matching test decides. Those that make a comparison of sequences meaningless come
// first, and logs are counted only when every thread has a stored sequence in the same
// incarnation.
int oracle_probe_decide_threshold(qxora_probe_t *p)
{
    tqv_logger_t logger = p->logger;
    bool all_zero = true, some_zero = false;
    // A last sequence of 0 stands for "none stored". Zero for all threads reads as a first run,
    // zero for just some as a state that lacks a thread; both are due, with different log
    // messages.
    for (const oracle_probe_thread &t : p->threads) {
        all_zero = all_zero && t.last_sequence == 0;
        some_zero = some_zero || t.last_sequence == 0;
    }
    if (p->threads_removed) {
        tqv_logger_msg(logger, "Threads were removed from the database. Setting result to TRUE.");
        return 0;
    } else if (p->last_incarnation < p->incarnation) {
        // A last_incarnation of 0, as in a fresh record, is below any incarnation from 1 up, so
        // such a run is logged as a resetlogs and does not reach the first-run test.
        tqv_logger_msg(logger, "A resetlogs has taken place. Setting result to TRUE.");
        return 0;
    } else if (all_zero) {
        tqv_logger_msg(logger,
                       "This is the first time the probe was run.  Setting result to TRUE.");
        return 0;
    } else if (some_zero) {
        tqv_logger_msg(logger,
                       "One or more of the last sequence number could not be determined.  For "
                       "safety's sake a backup will be performed.  The state in the QVR probe "
                       "resource is incorrect: %s",
                       p->last_sequences.c_str());
        return 0;
    } else {
        uint64_t sum = 0;
        // A current sequence below the stored one is taken as numbering that started over, so the
        // current value itself is the count; subtracting would wrap the unsigned number. Stored
        // 120 and 95 with current 125 and 3 give 5 + 3 = 8.
        for (const oracle_probe_thread &t : p->threads)
            sum += t.current_sequence < t.last_sequence ? t.current_sequence
                                                        : t.current_sequence - t.last_sequence;
        tqv_logger_msg(logger, "Total number of log changes: %s", std::to_string(sum).c_str());
        // Reaching the threshold exactly is enough: a sum of 8 returns 1 for a threshold of 10 and
        // 0 for a threshold of 8.
        if (sum < p->threshold) {
            tqv_logger_msg(logger, "Setting result to FALSE.");
            return 1;
        } else {
            tqv_logger_msg(logger, "Setting result to TRUE.");
            return 0;
        }
    }
}

// Each step needs the ones before it: the resetlogs change filters the sequence queries, and the
// threads must be known before their sequences are read. After a failed query *exit_code stays -1
// and *new_state null. Threads are appended to the record, so a record serves one check.
errinfo *oracle_probe_perform_check_threshold(qxora_probe_t *p, int *exit_code, char **new_state)
{
    if (!exit_code || !new_state)
        return msg_create(74415, 53000, "%s: Invalid input argument.", ARGDESC_STRING,
                          "oracle_probe_perform_check_threshold");
    *exit_code = -1;
    *new_state = nullptr;
    tqv_logger_t logger = p->logger;
    tqv_logger_msg(logger, "Getting the resetlogs change number.");
    errinfo *err = incarnation_value(
        p, "select resetlogs_change# from v$database_incarnation where status = 'CURRENT'", 0,
        &p->resetlogs_change);
    if (!err) {
        tqv_logger_msg(logger, "Resetlogs change number: %s",
                       std::to_string(p->resetlogs_change).c_str());
        tqv_logger_msg(logger, "Getting the current incarnation.");
        err = incarnation_value(
            p, "select incarnation# from v$database_incarnation where status = 'CURRENT'", 53000,
            &p->incarnation);
    }
    if (!err) {
        tqv_logger_msg(logger, "Current incarnation: %s", std::to_string(p->incarnation).c_str());
        err = build_thread_info(p);
    }
    if (!err)
        err = get_current_sequence(p);
    if (err)
        return err;
    *exit_code = oracle_probe_decide_threshold(p);
    *new_state = strdup(oracle_probe_build_state_string(*p).c_str());
    return nullptr;
}

// Due takes both new files and no running backup. The running check is made even when the count is
// 0, so its failure is still returned, with *exit_code left at -1 and *new_state null.
errinfo *oracle_probe_perform_check_disk_backup(qxora_probe_t *p, int *exit_code, char **new_state)
{
    if (!exit_code || !new_state)
        return msg_create(74415, 53000, "%s: Invalid input argument.", ARGDESC_STRING,
                          "oracle_probe_perform_check_disk_backup");
    *exit_code = -1;
    *new_state = nullptr;
    tqv_logger_t logger = p->logger;
    tqv_logger_msg_level(logger, 5, "Getting the number of disk backups taken.");
    errinfo *err = get_disk_backup_num(p);
    if (err)
        return err;
    tqv_logger_msg_level(logger, 5, "The number of disk backups taken: %d",
                         static_cast<int>(p->disk_backup_count));
    tqv_logger_msg_level(logger, 5, "Checking if there is any running disk backup.");
    if ((err = check_running_disk_backup(p)))
        return err;
    if (p->disk_backup_running)
        tqv_logger_msg_level(logger, 5, "There is a disk backup running.");
    // While a backup runs the stored time stays as it was, so the files found now remain newer
    // than it. With 6 new files and a running backup the result is 1 and the state repeats the old
    // time.
    if (p->disk_backup_count == 0 || p->disk_backup_running) {
        tqv_logger_msg(logger, "Setting result to FALSE.");
        *exit_code = 1;
    } else {
        tqv_logger_msg(logger, "Setting result to TRUE.");
        *exit_code = 0;
        // Has to come before the state text is built from this field. A count other than 0
        // guarantees that get_disk_backup_num has set new_completion_time.
        p->last_completion_time = p->new_completion_time;
    }
    *new_state = strdup(build_disk_backup_state_string(*p).c_str());
    return nullptr;
}
