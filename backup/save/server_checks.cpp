// The save program's resource-database checks before data moves: the
// destination pool, the backup template and the client's operating system.
#include "backup/save/server_checks.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/save/save_options.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/direct/bkup_template.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"

namespace {

// A pool query may match every pool the server holds.
constexpr int kAllPools = 134217727;

// An absent record and a record without text both give "", so the result can go straight to a %s.
// The pointer belongs to the record, so callers format it before they call err_free.
const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// The cached connection, or a new one to server; absent when neither works.
resdb *resource_db(const char *server)
{
    // A cached connection is returned without comparing it to server; the name matters only when a
    // new connection has to be made.
    resdb *db = get_Svcdb();
    if (db)
        return db;
    DPRINTF(5, "resdb handle is null. Trying to re-establish.\n");
    // The failure goes to the debug output only. Each caller decides what a missing database
    // means: the pool check refuses the run, the operating system check lets it go on.
    if (errinfo *e = reget_Svcdb(server, &db)) {
        DPRINTF(5, "%s\n", text_of(e));
        err_free(e);
        return nullptr;
    }
    return db;
}

// The "client OS type" of the client resource called name; empty when none.
std::string client_os_type(resdb *db, const char *name)
{
    // Each attribute is passed as its name, its values and a null, and one more null ends the
    // list. The list of wanted attributes gives names without values.
    attr *query = attrlist_build("type", "QVR client", nullptr, "name", name, nullptr, nullptr);
    attr *wanted = attrlist_build("client OS type", nullptr, nullptr);
    reslist *found = nullptr;
    std::string type;
    if (errinfo *e = resdb_query(db, query, wanted, 1, &found)) {
        DPRINTF(5, "client OS type of '%s': %s\n", name, text_of(e));
        err_free(e);
    } else if (found) {
        const char *v = attrlist_getvalue(found->res.attrs, "client OS type");
        // The value is copied into type because the list it was read from is freed before the
        // return.
        type = v ? v : "";
    }
    reslist_free(found);
    attrlist_free(wanted);
    attrlist_free(query);
    return type;
}

}  // namespace

int save_check_dest_pool(const char *server, const attr *ssattrs)
{
    resdb *db = resource_db(server);
    // Without the database the pool type cannot be confirmed, so the run is refused here, while
    // save_check_client_os lets it continue.
    if (!db) {
        msg_print(208478, 55000, MSG_STDERR,
                  "Using server '%s' to access the QVR resource database was unsuccessful. Try "
                  "specifying a server name with the '-s server' option.\n",
                  ARGDESC_STRING, server ? server : "");
        return 1;
    }
    const char *first = attrlist_getvalue(ssattrs, "volume pool");
    // A save set without a pool gives "" instead of null, since a null in the argument list below
    // would end the values of "name" early.
    const char *pool = first ? first : "";
    attr *query = attrlist_build("type", "QVR pool", nullptr, "name", pool, nullptr, nullptr);
    attr *wanted = attrlist_build("devices", nullptr, "pool type", nullptr, "type", nullptr, "name",
                                  nullptr, "media type required", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *e = resdb_query(db, query, wanted, kAllPools, &found);
    // Both lists can go before the outcome is examined: the messages below use pool, which comes
    // from ssattrs and not from these lists.
    attrlist_free(wanted);
    attrlist_free(query);
    int result = 0;
    if (e) {
        msg_print(208481, 55000, MSG_STDERR,
                  "Unable to query RAP database for pool_name: '%s',  err: %s\n", ARGDESC_POOL,
                  pool, ARGDESC_ERRSTR, text_of(e));
        err_free(e);
        result = 1;
    } else if (!found) {
        msg_print(208480, 55000, MSG_STDERR, "pool_name: '%s' not found in RAP database.\n",
                  ARGDESC_POOL, pool);
        result = 1;
    } else {
        // Only the first resource returned is judged, although the query may return many. The
        // comparison is case-sensitive, so "backup" is refused, and so is a pool without a type,
        // which the message shows as ''.
        const char *type = attrlist_getvalue(found->res.attrs, "pool type");
        if (!type || strcmp(type, "Backup") != 0) {
            msg_print(208479, 55000, MSG_STDERR,
                      "Invalid destination pool specified: Pool type of '%s' pool is '%s'.This job "
                      "requires pool with pool type '%s'.\n",
                      ARGDESC_POOL, pool, ARGDESC_STRING, type ? type : "", ARGDESC_STRING,
                      "Backup");
            result = 1;
        } else {
            DPRINTF(5, "Start twinning.\n");
        }
    }
    reslist_free(found);
    return result;
}

int save_apply_template(const char *server, save_flags_t *flags, ssinfo_t *ssinfo,
                        save_run_opts *run)
{
    // A scheduled run's server applied its template already, unless it asks
    // the client to.
    const char *mast = getenv("QVR_MAST");
    // With QVR_MAST unset, or set to "qvr_template" in any letter case, the template is applied
    // here. Any other value, such as "srv", returns before a template is fetched.
    if (mast && strcasecmp(mast, "qvr_template") != 0)
        return 0;
    const char *given = attrlist_getvalue(ssinfo->attrs, "template");
    const std::string name = given ? given : "";
    // The client named with -c takes precedence, so both the default template and the merge follow
    // the client the data is saved for.
    const char *client = flags->client_name ? flags->client_name : flags->client;
    attr *templ = get_template_attrs(server, given ? name.c_str() : nullptr, client);
    if (!templ) {
        if (!given)
            return 0;
        msg_print(205143, 55008, MSG_STDERR, "Failed to retrieve requested backup template '%s'.\n",
                  ARGDESC_STRING, name.c_str());
        return 1;
    }
    // The merge works on 64-bit copies, while the flags hold time_t. They are written back only
    // after success, so a refused template leaves the flags' two times as they were.
    int64_t retention = flags->retention;
    int64_t browse = flags->browse;
    errinfo *e = apply_template_attrs(templ, &ssinfo->attrs, &retention, &browse, client);
    // The template is released before the error is looked at, so both outcomes free it once.
    attrlist_free(templ);
    if (e) {
        err_print(e);
        err_free(e);
        return 1;
    }
    flags->retention = static_cast<time_t>(retention);
    flags->browse = static_cast<time_t>(browse);
    // This has to follow the write-back above, because the twin takes the merged retention. A
    // retention of 1700000000 gives the text "1700000000", allocated with strdup because
    // save_run_opts_free releases it with the run's other texts. A twin text already given leaves
    // both twin values alone.
    if (!run->twin_text) {
        flags->twin_retention = flags->retention;
        run->twin_text = strdup(std::to_string(static_cast<long long>(retention)).c_str());
    }
    return 0;
}

int save_check_client_os(const char *server, const save_flags_t *flags, const attr *ssattrs)
{
    const char *local = attrlist_getvalue(ssattrs, "*ACTUAL_HOST");
    if (!flags->client_name || !local)
        return 0;
    resdb *db = resource_db(server);
    if (!db)
        return 0;
    const std::string here = client_os_type(db, local);
    const std::string there = client_os_type(db, flags->client_name);
    // The test is a case-sensitive prefix match and works in one direction. With "Linux" here,
    // "Linux x86" there passes; with "Linux x86" here, "Linux" there is refused. An empty type has
    // to be sorted out first, since an empty prefix would match every type.
    if (here.empty() || there.empty() || there.compare(0, here.size(), here) == 0)
        return 0;
    msg_print(202989, 55008, MSG_STDERR,
              "Specified client hostname '%s' is configured as '%s' and is not compatible with "
              "local host '%s' which is '%s'.  Aborting save to prevent client index "
              "corruption.\n",
              ARGDESC_STRING, flags->client_name, ARGDESC_STRING, there.c_str(), ARGDESC_STRING,
              local, ARGDESC_STRING, here.c_str());
    return 1;
}
