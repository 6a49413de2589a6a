// Sybase logtail backups.
#include "backup/sybase/syb_logtail.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "backup/sybase/syb_bsa_index.h"
#include "backup/sybase/syb_dump.h"
#include "backup/sybase/syb_envfile.h"
#include "backup/sybase/syb_logging.h"
#include "backup/sybase/syb_session.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/app/krix_summary.h"
#include "sybase/syb_summary.h"
#include "liblocal/text/qjtime.h"

namespace {

// Saves the log tail of databases by dumping their transaction logs with no_truncate, which leaves
// the logs as they are. syb_backup_logtails walks the databases, calls syb_backup_logtail on each
// and then writes the index entries on the caller's XBSA session. Every attempt leaves two
// records: one in o->details, which syb_logtail_summary prints and clears, and one in
// o->logtail_details, which syb_logtail_was_skipped searches later.
constexpr uint32_t Stdout = 1, Stderr = 2;

}  // namespace

int syb_backup_logtail(syb_session *s, syb_options *o, const char *instance, const syb_db_info *db)
{
    const char *name = db->name;
    msg_print(169105, 0, Stdout, "Performing a logtail backup of database '%s'.\n", ARGDESC_STRING,
              name);
    syb_details d;
    d.db = name;
    d.level = 10;
    d.stripes = static_cast<int32_t>(o->parallelism);
    d.start = qj_time(nullptr);
    // A second copy for o->logtail_details, which outlives the clearing of the shared records in
    // the summary. Its level is set at the end together with that of d.
    syb_details kept = d;
    if (db->status & 0x100)
        msg_print(24102, 52000, Stdout,
                  "Database %s is marked as suspect in the master..sysdatabases status field, but "
                  "backup will be attempted.\n",
                  ARGDESC_STRING, name);
    if (db->status & 0x20)
        msg_print(24103, 52000, Stdout,
                  "Database %s is marked as for load in the master..sysdatabases status field, but "
                  "backup will be attempted.\n",
                  ARGDESC_STRING, name);
    syb_post_message(
        o, msg_create(169106, 50000,
                      "Logtail backup backs up the transaction log '%s' without truncating it.\n",
                      ARGDESC_STRING, name));
    // result tells whether something went wrong, dumped whether a log was saved. A database that
    // does not allow incrementals ends with result 1 and dumped false: no failure, but level -1.
    int result = 1;
    bool dumped = false;
    int allowed = 0;
    std::string reason;
    const int decided = are_incrementals_allowed(s, *db, name, &allowed, &reason);
    tqv_logger_msg_level(o->logger, 3, "%s allowed=%d", reason.c_str(), allowed);
    if (!decided) {
        // Not knowing is no reason to pass the database over: its restore
        // would go on without the log tail.
        msg_print(94179, 53000, Stderr,
                  "Failed to assess if incremental backup is allowed for database '%s'.\n",
                  ARGDESC_STRING, name);
        result = 0;
    } else if (!allowed) {
        msg_print(94180, 52000, Stdout,
                  "Unable to perform incremental backup on database '%s', so logtail backup is "
                  "not performed for this database.\n",
                  ARGDESC_STRING, name);
    } else if (!syb_name_is_safe(name)) {
        msg_print(0, 53000, Stderr,
                  "The database name '%s' holds characters that cannot be used in a dump "
                  "statement.\n",
                  ARGDESC_STRING, name);
        result = 0;
    } else {
        // One destination, whatever the parallelism says.
        const std::string specifier = create_syb_lib_specifier(name, db->dbid, 0, o->env_file,
                                                               d.stripes);
        // For a database named pubs2 this gives "dump transaction pubs2 to", the specifier, and
        // then "with no_truncate".
        const std::string command = std::string("dump transaction ") + name + " to " + specifier +
                                    " with no_truncate ";
        tqv_logger_msg_level(o->logger, 3, "Sending: %s", command.c_str());
        if (syb_exec_command(s->command, command.c_str()) == CS_SUCCEED) {
            dumped = true;
        } else {
            result = 0;
            msg_print(95301, 53000, Stderr,
                      "Unable to dump the transaction log for database %s in instance %s.\n",
                      ARGDESC_STRING, name, ARGDESC_STRING, instance);
            // The server's message number is read from the connection straight after the failed
            // command, before another command could replace it. Known numbers get a message with
            // the reason, the rest a general one.
            switch (syb_last_server_msgno(s->connection)) {
            case 4221:
                msg_print(96404, 53000, Stderr,
                          "A dump database with truncate only was done since the last database "
                          "backup.\n \t\t\t\t\t  Logtail backup cannot be performed.\n");
                break;
            case 4225:
                msg_print(96405, 53000, Stderr,
                          "There is no full database backup yet.\n \t\t\t\t\t  Logtail backup "
                          "cannot be performed.\n");
                break;
            case 4207:
                msg_print(96403, 53000, Stderr,
                          "Unlogged operations have occurred since the last database backup.\n "
                          "\t\t\t\t\t  Logtail backup cannot be performed.\n");
                break;
            default:
                msg_print(94184, 53000, Stderr, "Failed to backup the logtail.\n");
            }
        }
    }
    d.end = qj_time(nullptr);
    // Level 10 needs both a clean result and a dump that was really sent. Skipped and failed
    // databases both get -1, so the level alone does not tell them apart.
    d.level = kept.level = result == 1 && dumped ? 10 : -1;
    std::lock_guard<std::mutex> lock(o->details->mutex);
    o->details->records.push_back(d);
    o->logtail_details.push_back(kept);
    return result;
}

int syb_backup_logtails(syb_options *o, BSA_Handle *xbsa, syb_session *s, const syb_db_list *dbs)
{
    // The level is forced to 10 for the whole pass, and it is also the level under which the save
    // set is renamed and the index entries are made.
    o->promote_full = 0;
    o->level = 10;
    int last = 1;
    bool failed = false;
    // The databases of the pass, for the index entries; dumped: any log.
    std::vector<syb_db_info> listed;
    bool dumped = false;
    // last holds the result of the latest database, while failed remembers a failure from earlier
    // in the pass.
    auto one = [&](const syb_db_info &db) {
        last = syb_backup_logtail(s, o, o->instance, &db);
        if (last != 1)
            failed = true;
        listed.push_back(db);
        // The lookup depends on the record that syb_backup_logtail has just added, so it has to
        // follow that call.
        dumped = dumped || !syb_logtail_was_skipped(o, db.name);
    };
    if (o->whole_instance) {
        for (int32_t i = 0; dbs && dbs->dbs && i < dbs->count; ++i)
            one(dbs->dbs[i]);
    } else {
        for (const std::string &name : o->databases) {
            const int at = syb_find_db_index(name.c_str(), dbs, o->logger);
            // A missing name does not stop the pass, whereas a failed backup of a named database
            // ends the loop below. With one name missing and the next one dumped, the index
            // entries are still written, yet the method returns 0.
            if (at < 0) {
                msg_print(24100, 53000, Stderr, "Error: cannot find database %s in instance %s.\n",
                          ARGDESC_STRING, name.c_str(), ARGDESC_STRING, o->instance);
                failed = true;
                continue;
            }
            one(dbs->dbs[at]);
            if (last != 1)
                break;
        }
    }
    if (last != 1 || !dumped)
        return failed ? 0 : last;
    // Borrows the array of listed, so that vector must not grow while entries is in use.
    const syb_db_list entries{static_cast<int32_t>(listed.size()), listed.data()};
    char err[1024] = "";
    int recorded = change_saveset_name(*xbsa, o->instance, nullptr, o->level);
    if (recorded == 0) {
        recorded = syb_create_index_entries(*xbsa, o->instance, o->level,
                                            static_cast<int>(o->parallelism), &entries, err,
                                            sizeof err);
        if (recorded != 0 && err[0])
            msg_print(0, 53000, Stderr, "%s", ARGDESC_STRING, err);
    }
    if (recorded != 0) {
        // Both steps end the session when they fail.
        *xbsa = 0;
        msg_print(24101, 53000, Stderr, "Error: Unable to create index entries.\n");
        return 0;
    }
    return failed ? 0 : 1;
}

errinfo *syb_logtail_summary(syb_options *o, BSA_Handle xbsa, int *xbsa_open)
{
    errinfo *err = nullptr;
    if (xbsa_open && *xbsa_open) {
        // The flag is cleared even when the logout fails, so the caller does not try to end the
        // same session twice.
        if (syb_logout_from_bsa(xbsa, BSAVote_COMMIT) != 0)
            err = msg_create(75755, 53000, "The logout from the XBSA library failed.");
        *xbsa_open = 0;
    }
    msg_print(94185, 0, Stdout, "******** SUMMARY OF SYBASE LOGTAIL BACKUP ********\n");
    std::lock_guard<std::mutex> lock(o->details->mutex);
    for (const syb_details &d : o->details->records)
        if (d.level == 10) {
            // Instance ASE1 and database pubs2 give "SYBASE:/ASE1/pubs2"; without an instance the
            // part between the slashes is empty.
            const std::string name = std::string("SYBASE:/") + (o->instance ? o->instance : "") +
                                     "/" + d.db;
            process_backup_summary("Sybase", d.start, d.end, o->client, o->server, 10, name.c_str(),
                                   0, 0, nullptr, nullptr);
        }
    // Emptied under the same lock, so records added later do not mix with those of the logtail
    // pass.
    o->details->records.clear();
    msg_print(6042, 0, Stdout, "\n");
    o->env_file = nullptr;
    return err;
}

// True for a database whose logtail failed as well as for one passed over, because both are
// recorded with -1. A database without a record gives false, and a null name is compared as an
// empty one.
bool syb_logtail_was_skipped(const syb_options *o, const char *db)
{
    for (const syb_details &d : o->logtail_details)
        if (d.db == (db ? db : "") && d.level == -1)
            return true;
    return false;
}
