// The number of Lotus save streams and the command line of each child.
#include "backup/lotus/engine/lotus_child.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backup/lotus/engine/lotus_proc.h"
#include "backup/lotus/lotus_run.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjshmem.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"

// Settles how many save streams run and carries the shared-memory details from the parent process
// to its children. In the parent, getStreamParallelism asks the resource database for two limits
// and combines them with the user's value, and startChildProcesses later starts one child for each
// stream counted in the backup handle. The segment names and sizes travel as text on each child's
// command line, so the segments must exist before that line is built. In the child,
// notes_child_map_shared_memory parses the same text, checks every size and attaches the three
// segments to its own record.
int notes_choose_stream_count(int server, int client, int user)
{
    int streams;
    // The client's limit plays no part once the user gives a number: user 8 with server 3 gives 3,
    // and user 8 with an unknown server stays 8.
    if (user > 0)
        streams = server != -1 && server < user ? server : user;
    else if (server == -1)
        streams = client != -1 ? client : 4;
    else
        streams = client == -1 || server < client ? server : client;
    // A server value of 0 counts as known, so user 5 with server 0 comes out as 0 above and is
    // raised to 1 here.
    return streams < 1 ? 1 : streams;
}

std::string notes_shm_list_text(const notes_save *record)
{
    std::string text = "QVR_NOTES_SHM_LIST=";
    const shmem_seg *segs[3] = {record->bHandleSegment, record->ssItemSegment,
                                record->backupItemSegment};
    for (int i = 0; i < 3; ++i) {
        if (i)
            text += ',';
        // A missing segment is written as an empty name with size 0. The field count stays at six,
        // but notes_parse_shm_list then refuses the list.
        text += segs[i] && segs[i]->name ? segs[i]->name : "";
        text += ',';
        text += std::to_string(segs[i] ? segs[i]->length : 0);
    }
    return text;
}

bool notes_parse_shm_list(const char *value, std::string names[3], uint64_t sizes[3])
{
    if (!value)
        return false;
    std::vector<std::string> fields;
    std::string rest = value;
    size_t at;
    while ((at = rest.find(',')) != std::string::npos) {
        fields.push_back(rest.substr(0, at));
        rest.erase(0, at + 1);
    }
    // The last field has no comma after it: for "a,1,b,2,c,3" the loop collects five fields and
    // this adds the sixth. An empty value gives one empty field and fails the count below.
    fields.push_back(rest);
    if (fields.size() != 6)
        return false;
    for (int i = 0; i < 3; ++i) {
        const std::string &name = fields[2 * i], &size = fields[2 * i + 1];
        // strtoull would accept leading blanks and a sign, and would turn "-1" into a huge number,
        // so anything but digits is refused first.
        if (name.empty() || size.empty() ||
            size.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // strtoull reports overflow through errno and leaves it alone on success, so an older
        // value must be cleared or a good size would be refused.
        errno = 0;
        const unsigned long long n = strtoull(size.c_str(), nullptr, 10);
        if (errno || n == 0)
            return false;
        // Pairs are stored as they pass, so a bad third pair returns false with the first two
        // already written. The outputs count only when the result is true.
        names[i] = name;
        sizes[i] = n;
    }
    return true;
}

std::vector<std::string> notes_child_argv(const notes_save *record, const std::string &program,
                                          bool dry_run, int stream, int argc, char *const *argv)
{
    std::vector<std::string> out = {program.empty() ? "krixsave" : program,
                                    "-T",
                                    "Lotus",
                                    "-P",
                                    "2",
                                    "-a",
                                    notes_shm_list_text(record)};
    if (dry_run)
        out.push_back("-n");
    out.push_back("-a");
    out.push_back("QVR_NOTES_CHILD_OFFSET=" + std::to_string(stream));
    // Starts at 1 because the program name is already the first element of out.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i] ? argv[i] : "";
        // The child's own "-P" "2" is already in place, so "-P 4" from the parent is dropped
        // whole. A "-P" that comes last simply ends the loop.
        if (!strcmp(arg, "-P")) {
            ++i;  // and its value
            continue;
        }
        out.push_back(arg);
        // The option itself has been copied by now; its old value is skipped and the record's text
        // takes its place. A "-k" with nothing after it is passed on alone.
        if (!strcmp(arg, "-k") && i + 1 < argc) {
            out.push_back(notes_cr_attr_text(record));
            ++i;
        }
    }
    return out;
}

namespace {

errinfo *map_segment(notes_save *record, const std::string &name, uint64_t size, shmem_seg **seg,
                     int msgnum, const char *text)
{
    // The tail is subtracted from an unsigned size just below, so a smaller size would wrap to an
    // enormous length, and an equal one would leave no room for data.
    if (size <= NOTES_SHM_TAIL)
        return msg_create(msgnum, 53000, "%s", ARGDESC_STRING, text);
    // The detailed error goes to the log, while the caller gets the message number that tells
    // which of the three segments failed.
    if (errinfo *err = shmem_map(name.c_str(), size, size - NOTES_SHM_TAIL, seg)) {
        tqv_logger_errinfo_msg(record->logger, err);
        return msg_create(msgnum, 53000, "%s", ARGDESC_STRING, text);
    }
    return nullptr;  // the service refuses a segment smaller than asked
}

// Frees the old string before copying, so text must not point into the field being replaced. The
// record owns the new copy.
void replace_text(char **field, const char *text)
{
    free(*field);
    *field = strdup(text);
}

}  // namespace

// Maps the segments in a fixed order, because the handle holds the counts numSS and numBItem
// against which the sizes of the other two are checked. Each step runs only if err is still null,
// and all paths meet at the single exit.
errinfo *notes_child_map_shared_memory(notes_save *record)
{
    const char *fn = "notes_child_map_shared_memory";
    tqv_logger_entry_msg(record->logger, fn);
    char *list = nullptr;
    int64_t offset = -1;
    errinfo *err = nullptr;
    std::string names[3];
    uint64_t sizes[3] = {};
    tqv_error_t e = tqv_parms_list_get(record->tqv_parms_list, "QVR_NOTES_SHM_LIST", &list);
    if (!e)
        e = tqv_parms_list_get(record->tqv_parms_list, "QVR_NOTES_CHILD_OFFSET", &offset);
    if (e) {
        err = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
    } else if (!notes_parse_shm_list(list, names, sizes)) {
        err = msg_create(79800, 53000, "Unable to map into BHandle shared memory.\n");
    }
    free(list);
    // The handle is one fixed structure, so its size must match exactly; a parent and child that
    // disagree on the layout of BHandle stop here, before any field is read. The two item segments
    // need only be large enough.
    if (!err && sizes[0] != sizeof(BHandle) + NOTES_SHM_TAIL)
        err = msg_create(79800, 53000, "Unable to map into BHandle shared memory.\n");
    if (!err)
        err = map_segment(record, names[0], sizes[0], &record->bHandleSegment, 79800,
                          "Unable to map into BHandle shared memory.\n");
    if (!err) {
        record->bHandle = static_cast<BHandle *>(record->bHandleSegment->base);
        record->scheduled = record->bHandle->scheduled;
        // The length limit keeps the read inside the first 127 bytes even if the shared text has
        // no terminator, and the temporary string supplies one for strdup.
        replace_text(
            &record->server,
            std::string(record->bHandle->server, strnlen(record->bHandle->server, 127)).c_str());
        replace_text(
            &record->client,
            std::string(record->bHandle->client, strnlen(record->bHandle->client, 127)).c_str());
        const int32_t streams = record->bHandle->numSS;
        // With numSS 4 the valid offsets are 0 to 3. The offset tests come first for a reason:
        // once they pass, streams is at least 1, so its cast to an unsigned type cannot turn a
        // negative count into a huge one.
        if (offset < 0 || offset >= streams ||
            sizes[1] < uint64_t(streams) * sizeof(SSItem) + NOTES_SHM_TAIL)
            err = msg_create(79801, 53000, "Unable to map into SSItem shared memory.\n");
        else
            err = map_segment(record, names[1], sizes[1], &record->ssItemSegment, 79801,
                              "Unable to map into SSItem shared memory.\n");
    }
    if (!err) {
        // Set only after the offset has passed the range check, so it can index ssItems.
        record->childOffset = static_cast<int32_t>(offset);
        record->ssItems = static_cast<SSItem *>(record->ssItemSegment->base);
        tqv_logger_msg_level(record->logger, 1, "smName: %s, childOffset: %d",
                             record->ssItems[offset].ssName, static_cast<int>(offset));
        if (sizes[2] < record->bHandle->numBItem * sizeof(BackupItem) + NOTES_SHM_TAIL)
            err = msg_create(79802, 53000, "Unable to map into BItem shared memory.\n");
        else
            err = map_segment(record, names[2], sizes[2], &record->backupItemSegment, 79802,
                              "Unable to map into BItem shared memory.\n");
        if (err) {
            // The handle is mapped by now, so this flag is seen by the other processes that share
            // the segment, not just by this one.
            record->bHandle->abort = 1;
            if (Notes_session)
                Notes_session->abortRequested = 1;
        } else {
            record->backupItems = static_cast<BackupItem *>(record->backupItemSegment->base);
        }
    }
    tqv_logger_exit_msg_errinfo(record->logger, fn, err);
    return err;
}

namespace {

// The "parallelism" of the first resource the query finds, -1 when unknown.
int query_parallelism(const char *fn, const char *server, attr *query, attr *selection,
                      const char *missing, tqv_logger_t logger)
{
    // Stays -1 on every path that finds no usable value, so a failed lookup never stops the
    // caller; it only leaves that limit unknown.
    int value = -1;
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db)) {
        tqv_logger_msg_level(logger, 5, "%s: qvr_resdb_net returned an error.", fn);
        tqv_logger_errinfo_msg_level(logger, 1, err);
        err_free(err);
    } else {
        reslist *found = nullptr;
        if (errinfo *err = resdb_query(db, query, selection, 1, &found)) {
            tqv_logger_msg_level(logger, 5, "%s: resdb_query returned an error.", fn);
            tqv_logger_errinfo_msg_level(logger, 1, err);
            err_free(err);
        } else {
            const attr *a = found ? attrlist_find(found->res.attrs, "parallelism") : nullptr;
            // An attribute that is present but empty keeps -1 without a log line. Text that is not
            // a number becomes 0 through atoi, which counts as a known limit.
            if (!a || !a->values)
                tqv_logger_msg_level(logger, 5, missing, fn);
            else if (a->values->text[0])
                value = atoi(a->values->text);
        }
        reslist_free(found);
        err_free(db->ops->close(db));
    }
    // Both lists are released here whether or not the database could be opened, so callers build
    // them in the call itself and must not free them.
    attrlist_free(query);
    attrlist_free(selection);
    return value;
}

std::string host_or_local(const char *name)
{
    if (name && *name)
        return name;
    char host[256] = {};
    qj_getlocalhost(host, sizeof host);
    return host;
}

}  // namespace

int getParism(const char *server, const char *client, tqv_logger_t logger)
{
    tqv_logger_entry_msg(logger, "getParism");
    // Kept in local strings so that the c_str() pointers handed on stay valid through the query.
    // The client is looked up by name in the server's database.
    const std::string srv = host_or_local(server), cli = host_or_local(client);
    const int value = query_parallelism(
        "getParism", srv.c_str(),
        attrlist_build("type", "QVR client", nullptr, "name", cli.c_str(), nullptr, nullptr),
        attrlist_build("parallelism", nullptr, nullptr),
        "%s: Unable to find the 'parallelism' attribute from 'QVR client'.", logger);
    tqv_logger_exit_msg_errinfo(logger, "getParism", nullptr);
    return value;
}

int getSrvParism(const char *server, tqv_logger_t logger)
{
    tqv_logger_entry_msg(logger, "getSrvParism");
    const std::string srv = host_or_local(server);
    const int value =
        query_parallelism("getSrvParism", srv.c_str(),
                          attrlist_build("type", "QVR", nullptr, nullptr),
                          attrlist_build("parallelism", nullptr, "statistics", nullptr, nullptr),
                          "%s: Unable to find the 'parallelism' attribute from 'QVR'.", logger);
    tqv_logger_exit_msg_errinfo(logger, "getSrvParism", nullptr);
    return value;
}

// Reports no error of its own: if both lookups fail and the user gave nothing, the choice is made
// from -1, -1 and that value, which gives 4.
int getStreamParallelism(const char *server, const char *client, int userParallelism,
                         tqv_logger_t logger)
{
    const char *fn = "getStreamParallelism";
    tqv_logger_entry_msg(logger, fn);
    const int s = getSrvParism(server, logger);
    const int c = getParism(server, client, logger);
    tqv_logger_msg_level(logger, 5,
                         "%s: server parallelism = %d, client parallelism = %d, user parallelism "
                         "= %d.",
                         fn, s, c, userParallelism);
    const int streams = notes_choose_stream_count(s, c, userParallelism);
    tqv_logger_exit_msg_errinfo(logger, fn, nullptr);
    return streams;
}

errinfo *startChildProcesses(notes_save *record)
{
    const char *fn = "startChildProcesses";
    tqv_logger_t logger = Notes_session ? Notes_session->logger : record->logger;
    tqv_logger_entry_msg(logger, fn);
    errinfo *result = nullptr;
    char program[4096] = {};
    qj_get_progname(program, sizeof program);
    int32_t dry_run = 0;
    // A failed lookup of the parameter is dropped and means a real run, not an error.
    if (tqv_error_t e = tqv_parms_list_get(record->tqv_parms_list, "QVR_DRYRUN", &dry_run)) {
        dry_run = 0;
        tqv_error_destroy(e);
    }
    // Without a mapped handle the count is 0, so no child is started and the result is null.
    const int streams = record->bHandle ? record->bHandle->numSS : 0;
    for (int j = 0; j < streams && !result; ++j) {
        const std::vector<std::string> argv = notes_child_argv(record, program, dry_run != 0, j,
                                                               record->argc, record->argv);
        ChildProcess *child = newAsynchChildProcess(record->childProcessList, argv, logger);
        // On success this returns as soon as the thread exists, and that thread deletes the object
        // when the program ends, so child must not be used afterwards. On failure no thread will
        // do it, and the object has to be removed here.
        if ((result = child->run())) {
            record->childProcessList->remove(child);
            break;
        }
        // Looked at after each start, so a stop request keeps the remaining streams from being
        // launched; a result set here ends the loop.
        if (tqv_error_t e = lotus_signal_check()) {
            result = tqv_error_to_errinfo(e);
            tqv_error_destroy(e);
        }
    }
    if (!result)
        tqv_logger_msg_level(logger, 1, "%s: All child processes are started: %d.", fn, streams);
    tqv_logger_exit_msg_errinfo(logger, fn, result);
    return result;
}
