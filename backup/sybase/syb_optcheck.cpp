// Checks of the Sybase options: user, dbcc words, server, dry-run dump.
#include "backup/sybase/syb_optcheck.h"
#include "backup/sybase/syb_logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "module/log/tqv_mask.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/save/save_start.h"

namespace {

// Tests Sybase backup settings against the QVR server and logs the run's parameters. The
// parallelism check opens the server's resource database, reads one value for the server and one
// for the client, and lowers the request in the options record when the limit that applies is too
// small. The server check opens and ends a QVR session, repeating this only for one range of error
// codes. Checks that can stop a run return an error record, with null meaning go on, while the
// dump gives its caller no sign of failure.
std::string rendered(const errinfo *err)
{
    rendered_msgs *r = msg_render(err, "C");
    std::string text = r && r->text ? r->text : "";
    free_rendered_msgs(&r);
    return text;
}

// The "parallelism" of the first resource found (-1 when it has none).
errinfo *query_parallelism(resdb *db, attr *query, long *value)
{
    *value = -1;
    attr *selection = attrlist_build("parallelism", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, selection, 1, &found);
    if (!err) {
        const attr *a = found ? attrlist_find(found->res.attrs, "parallelism") : nullptr;
        // An empty text is passed over because strtol would turn it into 0; the value stays -1,
        // the same as for a resource without the attribute.
        if (a && a->values && a->values->text[0])
            *value = std::strtol(a->values->text, nullptr, 10);
    }
    reslist_free(found);
    // The query list is given up by the caller and freed here on success and failure alike, which
    // lets callers build it inside the call.
    attrlist_free(query);
    attrlist_free(selection);
    return err;
}

}  // namespace

syb_parallel_limit syb_parallelism_limit(long server_value, long client_value)
{
    // Server 8 with client 12 gives 8, and so does server 8 with client 0; server 0 with client 12
    // gives 12. On a tie the client is named. When neither is above 0 the client's value comes
    // back as it is, so callers must rule that case out first, as check_parallelism does.
    if (server_value > 0 && (client_value <= 0 || server_value < client_value))
        return {server_value, "QVR system"};
    return {client_value, "QVR client"};
}

errinfo *check_parallelism(syb_options *o)
{
    // A parallelism of 1 cannot be lowered any further, so the server is not asked at all.
    if (o->parallelism <= 1)
        return nullptr;
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(o->server, &db))
        return err;
    long server_value = -1, client_value = -1;
    bool client_known = false;
    errinfo *err = query_parallelism(db, attrlist_build("type", "QVR", nullptr, nullptr),
                                     &server_value);
    if (!err) {
        errinfo *client_err = query_parallelism(db,
                                                attrlist_build("type", "QVR client", nullptr,
                                                               "name", o->client ? o->client : "",
                                                               nullptr, nullptr),
                                                &client_value);
        // An error from the client's query is dropped here and survives only as this flag; unlike
        // an error from the server's query, it does not reach the caller.
        client_known = !client_err;
        err_free(client_err);
    }
    // Closed before the error return below, so both outcomes release the database; an error from
    // closing is discarded.
    err_free(db->ops->close(db));
    if (err)
        return err;
    // Without the client's answer the server's value alone decides nothing.
    if (!client_known || (server_value <= 0 && client_value <= 0)) {
        tqv_logger_msg_level(
            o->logger, 1,
            "If QVR_PARALLEL is set higher than the QVR parallelism, the Krix process might "
            "become suspended. The QVR parallelism could not be determined so a check could not "
            "be made. The Sybase backup OS user might not have permission to query the QVR "
            "resource in the RAP database.");
        return nullptr;
    }
    const syb_parallel_limit limit = syb_parallelism_limit(server_value, client_value);
    // One more than the request must fit. With a request of 8, a limit of 9 passes, a limit of 8
    // lowers it to 7, and a limit of 1 would give 0 and is raised to 1.
    if (limit.limit < o->parallelism + 1) {
        // Kept before the field is overwritten, since the warning quotes both the old and the new
        // value.
        const long old = static_cast<long>(o->parallelism);
        o->parallelism = limit.limit - 1 < 1 ? 1 : limit.limit - 1;
        errinfo *warning = msg_create(
            170324, 50000,
            "The '%s' parallelism is set to %ld, which is too low for the specified "
            "QVR_PARALLELISM of %ld. The '%s' parallelism must be at least one greater than the "
            "QVR_PARALLELISM setting. QVR_PARALLELISM has been reduced to %d for this Krix "
            "process.",
            ARGDESC_STRING, limit.name, ARGDESC_LONG, std::to_string(limit.limit).c_str(),
            ARGDESC_LONG, std::to_string(old).c_str(), ARGDESC_STRING, limit.name, ARGDESC_INT,
            std::to_string(o->parallelism).c_str());
        syb_post_message(o, warning);
    }
    return nullptr;
}

errinfo *syb_check_username(const char *user)
{
    if (!user || !*user)
        return msg_create(24197, 53000, "Username is required and was not supplied.\n");
    return nullptr;
}

std::vector<std::string> syb_parse_dbcc_options(const char *text)
{
    std::vector<std::string> words;
    // Must come before the stream is built: a std::string cannot be made from a null pointer.
    if (!text)
        return words;
    std::istringstream in(text);
    // Extraction skips runs of blanks, tabs and newlines, so "  a   b " gives "a" and "b" and no
    // empty words.
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

errinfo *syb_check_server(const char *program, const char *server)
{
    // Holds the latest retryable error. The one before it is freed when a new one arrives, so at
    // most one record is kept between tries.
    errinfo *last = nullptr;
    for (int attempt = 1; attempt <= SYB_SERVER_TRIES; ++attempt) {
        errinfo *err = qvr_init(server);
        // The session is ended right after each try, since only the server's answer matters here.
        qvr_exit();
        if (!err) {
            // A success after failed tries returns null, so the record kept from the earlier try
            // has to be freed here.
            if (last)
                err_free(last);
            return nullptr;
        }
        // 24000 and 24999 themselves are retried; 23999 or 25000 ends the loop on the spot, and
        // the original error is replaced by 24048.
        if (err->code < 24000 || err->code > 24999) {
            err_free(err);
            if (last)
                err_free(last);
            return msg_create(24048, 53000,
                              "Cannot connect: %s to Corvane server: %s, exiting program\n",
                              ARGDESC_STRING, program ? program : "krixsave", ARGDESC_STRING,
                              server ? server : "");
        }
        if (last)
            err_free(last);
        last = err;
        msg_print(5767, 50000, 2, "QVR server %s: %s\n", ARGDESC_STRING, server ? server : "",
                  ARGDESC_STRING, rendered(err).c_str());
        // No wait follows the final try: four tries have three waits between them, 90 seconds in
        // all. The record in last then passes to the caller.
        if (attempt == SYB_SERVER_TRIES)
            break;
        msg_print(5766, 50000, 2, "waiting %u seconds then retrying\n", ARGDESC_UINT,
                  uinttostr(static_cast<unsigned>(SYB_SERVER_WAIT_SECONDS)));
        qj_sleep_ms(SYB_SERVER_WAIT_SECONDS * 1000);
    }
    return last;
}

void syb_dump_options_log(tqv_parms_list_t *parms, int is_child, const char *logs_dir)
{
    if (!logs_dir)
        logs_dir = qj_get_applogsdir();
    if (!parms || !logs_dir)
        return;
    // An existing directory is fine. mkdir makes only the last path component, so a missing parent
    // ends the dump here.
    if (mkdir(logs_dir, 0755) != 0 && errno != EEXIST)
        return;
    const std::string path = std::string(logs_dir) + "/krix_options_dump.log";
    // O_APPEND keeps earlier dumps, O_NOFOLLOW makes the open fail when the log's name is a
    // symbolic link, and O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    attr *attrs = nullptr;
    // A failed conversion does not stop the dump; the block is still written with its header,
    // process id and whatever attributes were delivered.
    if (tqv_error_t e = tqv_parms_list_to_attrlist(parms, &attrs, 0))
        tqv_error_destroy(e);
    // The whole block is put together in memory first, so that it normally goes out in one append
    // and is less likely to mix with one from another process.
    std::string block =
        is_child ? "*********** Sybase Child Process Parameters (Start) ******************\n"
                 : "*********** Sybase Parameters (Start) ******************\n";
    block += "Process ID: " + std::to_string(getpid()) + "\n";
    for (const attr *a = attrs; a; a = a->next) {
        block += a->name;
        block += " =";
        for (const val *v = a->values; v; v = v->next) {
            block += ' ';
            // A secret name hides each of its values entirely; the values of other names still go
            // through tqv_masked_options before they reach the file.
            block += tqv_is_secret_name(a->name) ? TQV_MASK_TEXT : tqv_masked_options(v->text);
        }
        block += '\n';
    }
    block += "PROCESS ID = " + std::to_string(getpid()) + "\n";
    block += is_child ? "*********** Sybase Child Process Parameters (End) ******************\n\n"
                      : "*********** Sybase Parameters (End) ******************\n\n";
    attrlist_free(attrs);
    size_t done = 0;
    // write may take only part of the block: if 300 of 500 bytes go out, the next call starts at
    // byte 300. An interrupted call is repeated; any other error, or a count of 0, leaves the
    // block cut short.
    while (done < block.size()) {
        const ssize_t n = write(fd, block.data() + done, block.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}
