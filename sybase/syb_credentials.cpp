// The Sybase lockbox credentials and the operating-system user name.
#include "sybase/syb_credentials.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/proc/qjpwd.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

bool present(const char *s)
{
    return s && *s;
}

// Renders err without freeing it, so the caller can still return it or must free it. The text is
// copied into the string before the rendered messages are released.
std::string c_text(const errinfo *err)
{
    if (!err)
        return "NULL";
    rendered_msgs *r = msg_render(err, "C");
    std::string t = r && r->text ? r->text : "NULL";
    free_rendered_msgs(&r);
    return t;
}

}  // namespace

// Checks the arguments, opens the server's resource database, resolves the client's canonical name
// and fetches the secret under it. An error from the lookup is wrapped in a new message.
errinfo *retrieve_passwords_from_lockbox(const char *server, const char *client,
                                         const char *instance, const char *user, const char *prefix,
                                         char **password, tqv_logger_t logger)
{
    static const char fn[] = "retrieve_passwords_from_lockbox()";
    tqv_logger_entry_msg(logger, fn);
    // Only null is refused here. An empty user or prefix passes, and later skips the lookup
    // without an error.
    if (!user || !prefix || !password)
        return msg_create(0, 53000, "%s: An argument is missing.", ARGDESC_STRING, fn);
    *password = nullptr;
    if (!present(server))
        return msg_create(0, 53000, "The Corvane server was not specified.");
    if (!present(client))
        return msg_create(0, 0, "The Corvane client was not specified.");
    if (!present(instance))
        return msg_create(0, 53000, "The Sybase Server was not specified.");
    tqv_logger_msg_level(logger, 5, "The server is %s.\n", server);
    tqv_logger_msg_level(logger, 5, "The client is %s.\n", client);
    tqv_logger_msg_level(logger, 5, "The instance is %s.\n", instance);
    tqv_logger_msg_level(logger, 5, "The user is %s.\n", user);
    tqv_logger_msg_level(logger, 5, "The prefix is %s.\n", prefix);
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db)) {
        tqv_logger_msg_level(logger, 1, "The qvr_resdb_net returned error: %s.",
                             c_text(err).c_str());
        return err;
    }
    // clientname takes no database argument, so the connection is handed over through this shared
    // slot. The slot is process state: two fetches at once would disturb each other.
    set_clientname_db(db);
    char *canonical = clientname(client);
    errinfo *err = nullptr;
    if (!present(canonical)) {
        err = msg_create(0, 0, "The Corvane client name could not be retrieved for '%s'.",
                         ARGDESC_STRING, client);
    } else if (present(user) && present(prefix)) {
        tqv_logger_msg_level(logger, 5, "The canonical_client is %s.\n", canonical);
        // With prefix "SYB_CONN", instance "SYB1" and user "sa" the key is "SYB_CONN:SYB1:sa". The
        // parts are joined as they are, so a colon inside one is not escaped.
        const std::string key = std::string(prefix) + ":" + instance + ":" + user;
        char *secret = nullptr;
        if (errinfo *got = qvr_retrieve_secret(server, canonical, key.c_str(), &secret)) {
            err = msg_create(0, 55000,
                             "Unable to obtain the user credentials from the lockbox due to the "
                             "following error: %s.",
                             ARGDESC_STRING, c_text(got).c_str());
            // The lookup's error can go now, because its text was already copied into the new
            // message.
            err_free(got);
        } else if (present(secret)) {
            *password = strdup(secret);
        }
        // Stands outside the branches so that an empty secret, or one returned along with an
        // error, is released too. The caller holds its own copy.
        if (secret) {
            std::memset(secret, 0, std::strlen(secret));
            std::free(secret);
        }
    }
    // Cleared before the close below, so the slot never refers to a closed database.
    set_clientname_db(nullptr);
    // An error from closing is dropped, so it cannot replace the result of the lookup.
    if (db && db->ops && db->ops->close)
        err_free(db->ops->close(db));
    std::free(canonical);
    tqv_logger_exit_msg(logger, fn, nullptr);
    return err;
}

errinfo *setupUserName(char **name)
{
    *name = static_cast<char *>(std::calloc(1, 128));
    if (!*name)
        return msg_create(149597, 53000, "The memory allocation was unsuccessful.");
    // The buffer starts zeroed, so if no name is written the test below sees an empty string. On
    // that error *name still holds the buffer.
    getusername(*name, 128);
    if (!(*name)[0])
        return msg_create(149598, 53000, "Could not obtain the operating system username.");
    return nullptr;
}

errinfo *iq_get_os_username(char **name)
{
    return setupUserName(name);
}
