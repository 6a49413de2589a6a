// Reading Oracle passwords from the lockbox for the canonical client.
#include "backup/oracle/admin/qxora_lockbox.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

// Fetches stored Oracle passwords under a key made of database kind, service and user, for the
// client's canonical name. Both entry points open the server's resource database through a scoped
// object, resolve the name with it and then ask for the secret. The object must outlive that
// request because it owns the canonical name. Failures come back as tqv errors, with the
// lower-level errinfo converted and freed on the way.
constexpr int AREA = 121;
constexpr int AREA_RESDB = 119;
constexpr int CODE_INVALID = 13;
constexpr int CODE_LOCKBOX = 5;
constexpr int CODE_RESDB = 126;

bool empty(const char *s)
{
    return !s || !*s;
}

// The server's resource database as the client-name database while it
// lives; the canonical client name of `client`.
class ClientNames {
public:
    explicit ClientNames(const char *server) { err_ = qvr_resdb_net(server, &db_); }
    ClientNames(const ClientNames &) = delete;
    ClientNames &operator=(const ClientNames &) = delete;
    ~ClientNames()
    {
        set_clientname_db(nullptr);
        free(canonical_);
        // When the open failed there may be no handle to close, hence the checks. The name
        // database is unset above before the handle behind it is closed.
        if (db_ && db_->ops && db_->ops->close)
            err_free(db_->ops->close(db_));
    }
    // The object does not free this error. Whoever finds one converts it and frees it, as both
    // entry points do.
    errinfo *error() const { return err_; }
    const char *canonical(const char *client)
    {
        set_clientname_db(db_);
        // Each call replaces the earlier name, so a pointer from a previous call is no longer
        // valid.
        free(canonical_);
        canonical_ = clientname(client);
        return canonical_;
    }

private:
    resdb *db_ = nullptr;
    errinfo *err_ = nullptr;
    char *canonical_ = nullptr;
};

// Service comes before user both here and in the key, so "ORCL_TARGET", "PROD" and "SCOTT" give
// "ORCL_TARGET:PROD:SCOTT". The public single-password function takes user first, and since both
// are plain strings the compiler will not catch a swap.
tqv_error_t fetch(const char *fn, const char *server, const char *client, const char *prefix,
                  const char *service, const char *user, char **password)
{
    *password = nullptr;
    const std::string key = std::string(prefix) + ":" + service + ":" + user;
    errinfo *e = qvr_retrieve_secret(server, client, key.c_str(), password);
    if (!e)
        return nullptr;
    const char *text = render_structext("C", &e->structext);
    tqv_error_t err = tqv_error_raise(
        fn, AREA, CODE_LOCKBOX, 139170,
        "Unable to obtain the user credentials from the lockbox due to the following error: "
        "'%s'.",
        ARGDESC_STRING, text && *text ? text : "NULL");
    // Freed only after the message has been raised, because the text was rendered from this error.
    err_free(e);
    return err;
}

tqv_error_t invalid(const char *fn, int msgnum, const char *text, const char *arg = nullptr)
{
    if (arg)
        return tqv_error_raise(fn, AREA, CODE_INVALID, msgnum, text, ARGDESC_STRING, arg);
    return tqv_error_raise(fn, AREA, CODE_INVALID, msgnum, text);
}

}  // namespace

// Target and catalog are independent, and an empty user skips that half without touching its
// password pointer. The target is read first, so a failing catalog lookup returns an error while
// the target password is already set.
tqv_error_t qxora_read_from_box(const char *server, const char *client, const char *target_user,
                                const char *target_service, char **target_password,
                                const char *catalog_user, const char *catalog_service,
                                char **catalog_password)
{
    static const char fn[] = "qxora_read_from_box";
    if (empty(server))
        return invalid(fn, 67488, "No Corvane server was specified.");
    ClientNames names(server);
    if (errinfo *e = names.error()) {
        tqv_error_t err = tqv_error_from_errinfo(fn, AREA_RESDB, CODE_RESDB, e);
        err_free(e);
        return err;
    }
    if (empty(client))
        return invalid(fn, 67489, "No Corvane client was specified.");
    // The returned name belongs to the names object, which stays in scope for both lookups.
    const char *canonical = names.canonical(client);
    if (empty(canonical))
        return invalid(fn, 68071,
                       "The Corvane canonical client name could not be retrieved for %s.", client);
    if (!empty(target_user)) {
        if (empty(target_service))
            return invalid(fn, 67491, "The target service is not specified.");
        if (!target_password)
            return invalid(fn, 67061, "The target password pointer is NULL.");
        if (tqv_error_t err = fetch(fn, server, canonical, "ORCL_TARGET", target_service,
                                    target_user, target_password))
            return err;
    }
    if (!empty(catalog_user)) {
        if (empty(catalog_service))
            return invalid(fn, 67492, "The catalog service is not specified.");
        if (!catalog_password)
            return invalid(fn, 67062, "The catalog password pointer is NULL.");
        if (tqv_error_t err = fetch(fn, server, canonical, "ORCL_CATALOG", catalog_service,
                                    catalog_user, catalog_password))
            return err;
    }
    return nullptr;
}

// Reads one password for a caller-chosen prefix. The result is cleared early, so after a later
// failed check the caller finds null and not an old value.
tqv_error_t qxora_read_password_from_box(const char *server, const char *client, const char *prefix,
                                         const char *user, const char *service, char **password)
{
    static const char fn[] = "qxora_read_password_from_box";
    if (!password)
        return invalid(fn, 115989, "The password pointer was not specified.");
    *password = nullptr;
    if (empty(server))
        return invalid(fn, 68655, "The Corvane server was not specified.");
    ClientNames names(server);
    if (errinfo *e = names.error()) {
        tqv_error_t err = tqv_error_from_errinfo(fn, AREA_RESDB, CODE_RESDB, e);
        err_free(e);
        return err;
    }
    if (empty(client))
        return invalid(fn, 68656, "The Corvane client was not specified.");
    const char *canonical = names.canonical(client);
    if (empty(canonical))
        return invalid(
            fn, 115990,
            "The Corvane client name could not be \t\t\t\t\t\tretrieved for the host '%s'.",
            client);
    // Only these three exact, case-sensitive prefixes are accepted. The test comes before the user
    // check, so a wrong prefix is reported even when no user was given.
    if (empty(prefix) ||
        (strcmp(prefix, "ORCL_TARGET") != 0 && strcmp(prefix, "ORCL_CATALOG") != 0 &&
         strcmp(prefix, "ORCL_AUXILIARY") != 0))
        return invalid(fn, 115991, "The prefix for the database type is invalid.");
    // No user means there is nothing to look up. This counts as success with a null password, so
    // callers must check the pointer as well as the error.
    if (empty(user))
        return nullptr;
    if (empty(service))
        return invalid(fn, 115992, "The service is not specified.");
    return fetch(fn, server, canonical, prefix, service, user, password);
}
