// The snapshot delete session: the backup's save sets by save time, and the
// prune programs that remove them.
#include "db2/acs/acs_delete.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "db2/acs/acs_config.h"
#include "db2/acs/acs_error.h"
#include "db2/acs/acs_logger.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/snap/snap_subr_catalog.h"
#include "qvr/lib/snap/snap_subr_run.h"

// Size of the buffer for one read of a program's output, with its last byte kept for the NUL.
const int DeleteSnapshot::MAX_BUFLEN = 6144;
// Seconds that execute gives a program before ending it; the limit holds for qvrmm as well as
// qvrsnapck.
const int DeleteSnapshot::QVRSNAPCKWAIT = 120;

namespace {

// Index entries under this path carry the save time of a snapshot save set as the rest of their
// name.
constexpr const char kSstimePrefix[] = "/db2ACS/sstime/";

errinfo *failed_call(const char *name)
{
    return msg_create(68581, 5, "ERROR: %s call failed\n", ARGDESC_STRING, name);
}

// Makes the text for logs and messages only. Words are not quoted, and the programs are started
// from the separate words, never from this line.
std::string joined(const std::vector<std::string> &argv)
{
    std::string line;
    for (const std::string &a : argv)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

// The id of the client's save set of that time: exactly that time, else
// its cover save set. Empty when there is none.
std::string ssid_for_time(const char *server, const char *client, int64_t when, bool *cover_missing)
{
    *cover_missing = false;
    // The look-up may return a save set of another time. That one is used only as a sign to search
    // for the cover save set of the wanted time. cover_missing is set only if this search fails;
    // with no save set at all, or an error, the id is empty and the flag stays false.
    ss_t *ss = nullptr;
    errinfo *err = get_ss_bytime(client, when, &ss, 1, 30);
    std::string id;
    if (!err && ss) {
        char text[128] = "";
        if (ss->ss_time == when) {
            qjui_to_string(&ss->ss_ssid, text, 0);
            id = text;
        } else if (ss_t *cover = fetchcvr_given_cvrtime(server, client, when, 1)) {
            qjui_to_string(&cover->ss_ssid, text, 0);
            id = text;
            ss_rec_free(cover);
        } else {
            *cover_missing = true;
        }
    }
    if (ss)
        ss_rec_free(ss);
    return id;
}

}  // namespace

DeleteSnapshot::~DeleteSnapshot()
{
    AcsTrace t("DeleteSnapshot::~DeleteSnapshot()");
    std::free(m_programDirP);
}

// Returns a heap copy, so that begin can store it in m_programDirP just like the configured
// directory and free both in the same way.
char *DeleteSnapshot::getDefaultQXPath()
{
    return xstrdup(qj_syspath("/usr/sbin").c_str());
}

// Adds a slash only where the directory lacks one: "/opt/bin" and "/opt/bin/" both lead to
// "/opt/bin/qvrmm". The result is cut to 12287 characters.
std::string DeleteSnapshot::programPath(const char *name) const
{
    std::string dir = m_programDirP ? m_programDirP : "";
    if (dir.empty() || dir.back() != '/')
        dir += "/";
    return (dir + name).substr(0, 12287);
}

// Settles the program directory, which deleteObject and pruneSnapshotSaveSets need, so it must run
// before them. It can be called again, as the earlier directory is freed first.
int DeleteSnapshot::begin()
{
    AcsTrace t("DeleteSnapshot::begin()");
    std::free(m_programDirP);
    const char *dir = acs_cfg_value(cfg(), "QVR_QXPATH");
    m_programDirP = dir ? xstrdup(dir) : getDefaultQXPath();
    const std::string check = programPath("qvrsnapck");
    // F_OK tests only that the file exists, not that it may be executed; a failing start shows up
    // in execute.
    if (access(check.c_str(), F_OK) != 0) {
        setErrorInfo(
            msg_create(69352, 53000, "ERROR: %s is not accessible", ARGDESC_STRING, check.c_str()));
        return -1;
    }
    return 0;
}

// Finds the index records of the backup's timestamp and passes them to querySaveTime, which fills
// the objects and save times that deleteObject works from. A timestamp is required, so a deletion
// can't run over all backups.
int DeleteSnapshot::beginQuery()
{
    AcsTrace t("DeleteSnapshot::beginQuery()");
    // The old handle is tied to the server and client it was made with. Ending it makes the next
    // look-up open one for the list set on the following line.
    m_cfx.destroyTQVIndex();
    m_cfx.setCfgAttrList(cfg());
    if (!m_timeStampP || !*m_timeStampP) {
        setErrorInfo(msg_create(161380, 5, "ERROR: The timestamp must be provided in deletion.\n"));
        return -1;
    }
    if (int rc = m_cfx.queryByTimeStamp(m_timeStampP)) {
        recordOr(m_cfx.getErrorInfo(), failed_call("DeleteSnapshot::beginQuery"));
        return rc;
    }
    // Only the list is copied; the pages and their records still belong to m_cfx. They stay valid
    // through querySaveTime because the save time queries there replace only the time results.
    const std::list<tqv_ssinfo_s *> pages = m_cfx.getQueryResults();
    if (pages.empty()) {
        setErrorInfo(msg_create(125475, 55000,
                                "Unable to find the metadata record matches for the query.\n"));
        return -1;
    }
    std::list<idxrec6 *> records;
    for (const tqv_ssinfo_s *p : pages)
        for (uint32_t i = 0; i < p->count; ++i)
            if (p->records[i])
                records.push_back(p->records[i]);
    if (int rc = querySaveTime(records)) {
        // querySaveTime returns -1 without a message of its own when no record matched, hence the
        // fallback.
        recordOr(getErrorInfo(), failed_call("DeleteSnapshot::querySaveTime"));
        return rc;
    }
    return 0;
}

// Keeps the records that match the configured database, instance and partition, and builds one
// metadata object for each. An empty name or a negative partition matches anything. Returns -1
// when no record was taken.
int DeleteSnapshot::querySaveTime(std::list<idxrec6 *> records)
{
    AcsTrace t("DeleteSnapshot::querySaveTime()");
    const char *db_cfg = acs_cfg_value(cfg(), "DBNAME");
    const char *inst_cfg = acs_cfg_value(cfg(), "INSTANCE");
    // Configured names are cut to 8 characters before the comparison, which ignores case:
    // "salesprod1" is compared as "salespro".
    const std::string db = db_cfg ? std::string(db_cfg).substr(0, 8) : "";
    const std::string inst = inst_cfg ? std::string(inst_cfg).substr(0, 8) : "";
    const char *part_text = acs_cfg_value(cfg(), "PARTITION");
    const int part = part_text ? std::atoi(part_text) : -1;
    if (records.empty())
        return -1;
    int taken = 0;
    for (idxrec6 *rec : records) {
        db2_acs_key_md_s key{};
        if (m_cfx.extractKeyMD(rec, key) != 0) {
            // The key is freed on failure too, since extractKeyMD hands over whatever was decoded
            // before the error.
            acs_free_key_md(&key);
            recordOr(m_cfx.getErrorInfo(), failed_call("DeleteSnapshot::querySaveTime"));
            return -1;
        }
        const bool match =
            (inst.empty() || (key.instance && strcasecmp(key.instance, inst.c_str()) == 0)) &&
            (db.empty() || (key.dbname && strcasecmp(key.dbname, db.c_str()) == 0)) &&
            (part < 0 || key.partition == static_cast<uint32_t>(part));
        if (!match) {
            log_fmt(
                3,
                "Skipping the unmatched metadata entry of the db %s on partition %d and instance %s.\n",
                key.dbname ? key.dbname : "", static_cast<int>(key.partition),
                key.instance ? key.instance : "");
            acs_free_key_md(&key);
            continue;
        }
        // Only the index record is needed from here on, so the decoded key can go.
        acs_free_key_md(&key);
        // Fetches all index entries of this record's save time: the pieces of the object metadata
        // and the entries naming the snapshot save times.
        if (int rc = m_cfx.queryBySaveTime(qvrfx6_qtime{1, rec->sr_savetime, {}})) {
            recordOr(m_cfx.getErrorInfo(), failed_call("DeleteSnapshot::beginQuery"));
            return rc;
        }
        std::vector<tqv_ssinfo_s *> times = m_cfx.getQueryTimeResults();
        if (times.empty()) {
            setErrorInfo(
                msg_create(69354, 5,
                           "ERROR: Did not find records matches to retrieve the requested data\n"));
            return -1;
        }
        std::vector<std::string> snapshot_times;
        for (const tqv_ssinfo_s *r : times)
            for (uint32_t i = 0; i < r->count; ++i) {
                const char *name = r->records[i] ? r->records[i]->sr_filename : nullptr;
                if (name && std::strncmp(name, kSstimePrefix, sizeof kSstimePrefix - 1) == 0) {
                    // sizeof counts the NUL, so the prefix is 15 characters long and
                    // "/db2ACS/sstime/123456" yields "123456".
                    snapshot_times.emplace_back(name + sizeof kSstimePrefix - 1);
                    log_mesg(snapshot_times.back().c_str(), 0);
                }
            }
        char meta_time[32];
        // Kept as decimal text like the snapshot times, so deleteObject can convert both lists
        // back in the same way.
        std::snprintf(meta_time, sizeof meta_time, "%lu",
                      static_cast<unsigned long>(rec->sr_savetime));
        // Zeroed memory lets acs_free_object_md release the structure after a failed assembly. On
        // success it goes to addMetaDataObject and is not freed here.
        auto *md = static_cast<db2_acs_object_md_s *>(xcalloc(1, sizeof(db2_acs_object_md_s)));
        if (int rc = m_cfx.assembleObjectMetaData(times, *md)) {
            recordOr(m_cfx.getErrorInfo(),
                     msg_create(125464, 55000, "Unable to extract the %s metadata.\n",
                                ARGDESC_STRING, "object"));
            acs_free_object_md(md);
            return rc;
        }
        // The id returned for the object is the key of both save time maps, which is how
        // deleteObject finds the save sets of the object DB2 asks for.
        const int32_t id = static_cast<int32_t>(addMetaDataObject(md));
        m_snapshotSaveTimes[id] = snapshot_times;
        m_metadataSaveTimes[id] = {meta_time};
        ++taken;
        // A given partition needs just one record, so the first match ends the search. Without
        // one, all matching records are taken.
        if (part >= 0)
            break;
    }
    return taken > 0 ? 0 : -1;
}

// Removes the save sets of the object chosen by m_requestedObjectID, after beginQuery has filled
// the maps and begin has set the directory. All save times are resolved to ids before any program
// starts, so an unresolved one stops the deletion while nothing has been removed yet.
int DeleteSnapshot::deleteObject()
{
    AcsTrace t("DeleteSnapshot::deleteObject()");
    const int32_t id = static_cast<int32_t>(m_requestedObjectID);
    // Checked before the save time maps are read, because their operator[] would silently add an
    // empty entry for an unknown id.
    if (!m_objectMetaDataMap.count(m_requestedObjectID)) {
        log_mesg("Unable to find a match for the requested metadata object ID:", 0);
        setErrorInfo(msg_create(
            0, 55000, "Unable to find the metadata object with the requested object id %lu.",
            ARGDESC_LONG, std::to_string(static_cast<unsigned long>(m_requestedObjectID)).c_str()));
        return -1;
    }
    char host[257] = "";
    const char *client = acs_cfg_value(cfg(), "QVR_CLIENT");
    if (!client)
        client = qj_getlocalhost(host, 256);
    const char *server = acs_cfg_value(cfg(), "QVR_SERVER");
    // Only a value read as yes turns force on; an absent or unclear one counts as no.
    const bool force = qj_yesno(attrlist_getvalue(cfg(), "DB2_ACS_METADATA_DELETION_FORCE"),
                                QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
    const std::vector<std::string> &snaps = m_snapshotSaveTimes[id];
    const std::vector<std::string> &metas = m_metadataSaveTimes[id];
    if (snaps.empty()) {
        setErrorInfo(msg_create(161383, 55000,
                                "Internal error. The list of metadata object savesets is empty."));
        return -1;
    }
    if (metas.empty()) {
        setErrorInfo(msg_create(161384, 55000,
                                "Internal error. The list of snapshot object savesets is empty."));
        return -1;
    }
    if (server)
        mmdb_server(server);
    std::vector<std::string> snap_ids, meta_ids;
    bool missing = false;
    for (const std::string &text : snaps) {
        const int64_t when = static_cast<int64_t>(qj_strtoui64(text.c_str(), nullptr, 10, nullptr));
        bool cover_missing = false;
        const std::string sid = ssid_for_time(server, client, when, &cover_missing);
        // Force doesn't help here: a save set was found near that time but its cover is unknown,
        // so the deletion stops.
        if (cover_missing) {
            setErrorInfo(msg_create(47354, 5, "Could not find cover saveset for time '%s'\n",
                                    ARGDESC_STRING, text.c_str()));
            return -1;
        }
        if (!sid.empty()) {
            snap_ids.push_back(sid);
            continue;
        }
        // Without force, one snapshot save set that can't be found stops the whole deletion. With
        // force it is logged and left out of the command.
        if (!force) {
            setErrorInfo(msg_create(134027, 5, "Could not find the save set for time '%s'.\n",
                                    ARGDESC_STRING, text.c_str()));
            return -1;
        }
        log_fmt(0, "Could not find the snapshot save set for time:%s", text.c_str());
        missing = true;
    }
    for (const std::string &text : metas) {
        const int64_t when = static_cast<int64_t>(qj_strtoui64(text.c_str(), nullptr, 10, nullptr));
        bool cover_missing = false;
        const std::string sid = ssid_for_time(server, client, when, &cover_missing);
        // Metadata save sets must all be found, force or not. A missing cover ends here too, as
        // the id is then empty.
        if (sid.empty()) {
            setErrorInfo(msg_create(79701, 5, "Could not find saveset for time '%s'\n",
                                    ARGDESC_STRING, text.c_str()));
            return -1;
        }
        meta_ids.push_back(sid);
    }
    // No snapshot ids are accepted only if force skipped them above.
    if (meta_ids.empty() || (snap_ids.empty() && !missing)) {
        setErrorInfo(
            msg_create(134028, 5,
                       "Did not find any matching records to retrieve the requested data.\n"));
        return -1;
    }
    if (!m_programDirP) {
        setErrorInfo(msg_create(134029, 53000,
                                "Invalid value was specified for the '%s' parameter.",
                                ARGDESC_STRING, "QVR_QXPATH"));
        return -1;
    }
    const std::string srv = server ? server : "";
    // One run removes all snapshot save sets, each named by its own "-S": ids A and B add "-S A -S
    // B" to the fixed words.
    std::vector<std::string> snapck = {programPath("qvrsnapck"), "-x", "-s", srv, "-dy"};
    for (const std::string &s : snap_ids) {
        snapck.push_back("-S");
        snapck.push_back(s);
    }
    std::vector<std::string> mm = {programPath("qvrmm"), "-s", srv, "-dy"};
    for (const std::string &s : meta_ids) {
        mm.push_back("-S");
        mm.push_back(s);
    }
    log_fmt(0, "Prune commands to run:%s\n%s", joined(snapck).c_str(), joined(mm).c_str());
    // With every snapshot save set missing, the command would name none, so it is skipped and only
    // the metadata is pruned.
    if (missing && snap_ids.empty()) {
        log_mesg("Unable to fetch the snapshot save set information to delete.", 0);
        log_fmt(0, "%s has been set to %s.  Skip the prune command '%s'.",
                "DB2_ACS_METADATA_DELETION_FORCE", "True", joined(snapck).c_str());
    } else {
        log_fmt(0, "Pruning the snapshot save sets, running the command:%s",
                joined(snapck).c_str());
        const int rc = executeSnapckCmd(snapck);
        log_mesg(rc ? "\tqvrsnapck returns errors." : "\tqvrsnapck returns ok.", 0);
        // The snapshots go first, and an error there returns before the metadata is touched. The
        // backup's entries therefore stay in the index, and the deletion can be asked for again.
        if (rc)
            return rc;
    }
    log_fmt(0, "Pruning the DB2 metadata save sets, running the command:%s", joined(mm).c_str());
    const int rc = executeQvrmmCmd(mm);
    log_mesg(rc ? "\tqvrmm returns errors." : "\tqvrmm returns ok.", 0);
    return missing ? -1 : rc;
}

// Removes only snapshot save sets, given by save time, and leaves metadata alone. It is more
// lenient than deleteObject: a time that can't be resolved is logged and passed over. begin must
// have set the program directory.
int DeleteSnapshot::pruneSnapshotSaveSets(const std::vector<std::string> &times)
{
    AcsTrace t("DeleteSnapshot::pruneSnapshotSaveSets()");
    char host[257] = "";
    const char *client = acs_cfg_value(cfg(), "QVR_CLIENT");
    if (!client)
        client = qj_getlocalhost(host, 256);
    const char *server = acs_cfg_value(cfg(), "QVR_SERVER");
    if (server)
        mmdb_server(server);
    std::vector<std::string> argv = {programPath("qvrsnapck"), "-x", "-s", server ? server : "",
                                     "-dy"};
    for (const std::string &text : times) {
        bool cover_missing = false;
        const std::string sid =
            ssid_for_time(server, client,
                          static_cast<int64_t>(qj_strtoui64(text.c_str(), nullptr, 10, nullptr)),
                          &cover_missing);
        if (sid.empty()) {
            log_fmt(0, "Could not find the snapshot save set for time:%s", text.c_str());
            continue;
        }
        argv.push_back("-S");
        argv.push_back(sid);
    }
    // Five is the number of fixed words above, so equality means that no save set was added and
    // there is nothing to run. The number must follow any change to those words.
    if (argv.size() == 5)
        return 0;
    log_fmt(0, "Pruning the snapshot save sets, running the command:%s", joined(argv).c_str());
    return executeSnapckCmd(argv);
}

int DeleteSnapshot::executeSnapckCmd(const std::vector<std::string> &argv)
{
    AcsTrace t("DeleteSnapshot::executeSnapckCmd()");
    return execute(argv);
}

int DeleteSnapshot::executeQvrmmCmd(const std::vector<std::string> &argv)
{
    AcsTrace t("DeleteSnapshot::executeQvrmmCmd()");
    return execute(argv);
}

// Starts the program without a shell, logs its output and waits for its end. Returns 0 only for
// exit status 0; a failed start, another status, a signal or the time limit gives -1. Both prune
// programs run through here.
int DeleteSnapshot::execute(const std::vector<std::string> &argv)
{
    if (argv.empty() || argv[0].empty()) {
        setErrorInfo(msg_create(69355, 5, "Input command is invalid.\n"));
        return -1;
    }
    const std::string line = joined(argv);
    log_mesg(line.c_str(), 0);
    int fds[2];
    if (pipe(fds) != 0) {
        setErrorInfo(msg_create(69356, 5, "Could not create pipe.\n"));
        return -1;
    }
    // The program start needs writable, null-terminated words. The pointers lead into this copy,
    // which must not change its size until the call is over.
    std::vector<std::string> words = argv;
    std::vector<char *> wv;
    for (std::string &w : words)
        wv.push_back(w.data());
    wv.push_back(nullptr);
    int pid = 0;
    // SNAPCMD_NOWAIT returns while the program is still running, with its output going to the
    // pipe, so that the loop below can read along and keep the time limit.
    if (errinfo *err = run_snapcmd(wv.data(), nullptr, nullptr, nullptr, 0, 0, SNAPCMD_NOWAIT,
                                   fds[1], nullptr, &pid)) {
        close(fds[0]);
        close(fds[1]);
        setErrorInfo(msg_create(69357, 5, "Spawn failed with return code %d\n", ARGDESC_INT,
                                std::to_string(-1).c_str()));
        log_errinfo(err);
        return -1;
    }
    // The parent has to give up its write end, or the pipe would never report its end after the
    // child has closed its own.
    close(fds[1]);
    // A monotonic clock keeps the limit unaffected by changes of the system time: 120 seconds are
    // 120000000 microseconds.
    const int64_t until = qj_monotonic_us() + int64_t{QVRSNAPCKWAIT} * 1000000 + 1;
    std::vector<char> buf(static_cast<size_t>(MAX_BUFLEN));
    int result = -1;
    bool open = true;
    // Each turn waits up to 200 ms for output and then looks at the child without blocking.
    // Reading while it runs matters, since a child facing a full pipe would stop and never finish.
    for (;;) {
        if (open) {
            pollfd p{fds[0], POLLIN, 0};
            if (qj_poll(&p, 1, 200) > 0) {
                // Reads at most 6143 bytes, which leaves room for the NUL that the message text
                // needs. Zero or an error counts as the end of the output.
                const ssize_t n = read(fds[0], buf.data(), buf.size() - 1);
                if (n > 0) {
                    buf[static_cast<size_t>(n)] = '\0';
                    log_errinfo(msg_create(69358, 0, "Output of the command is :\n %s\n",
                                           ARGDESC_STRING, buf.data()));
                } else {
                    open = false;
                }
            }
        }
        int status = 0;
        // Once the output is closed, only the child's end or the limit is left to wait for.
        const pid_t r = open ? waitchild(pid, &status, WNOHANG)
                             : qj_wait_child_until(pid, &status, until);
        if (r < 0) {
            setErrorInfo(msg_create(69361, 5, "ERROR: Error waiting for child %s to finish\n",
                                    ARGDESC_STRING, line.c_str()));
            break;
        }
        if (r == pid) {
            // result starts at -1, so only this branch turns it into success; an exit status of 3,
            // for example, is recorded with its number and leaves -1.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                result = 0;
            else if (WIFEXITED(status))
                setErrorInfo(msg_create(69469, 53000,
                                        "ERROR: Process %s exited with error code (%d)\n",
                                        ARGDESC_STRING, line.c_str(), ARGDESC_INT,
                                        std::to_string(WEXITSTATUS(status)).c_str()));
            else if (WIFSIGNALED(status))
                setErrorInfo(msg_create(69470, 53000, "ERROR: Process %s exited with signal (%d)\n",
                                        ARGDESC_STRING, line.c_str(), ARGDESC_INT,
                                        std::to_string(WTERMSIG(status)).c_str()));
            break;
        }
        if (qj_monotonic_us() >= until) {
            setErrorInfo(msg_create(69362, 0, "Killing Process id %d\n", ARGDESC_INT,
                                    std::to_string(pid).c_str()));
            // Waiting after SIGTERM collects the child, so no zombie remains in the DB2 process
            // that loaded this library. result is still -1.
            kill(pid, SIGTERM);
            waitchild(pid, &status, 0);
            break;
        }
    }
    close(fds[0]);
    return result;
}

// Nothing is left to do here, as deleteObject has already waited for its programs.
int DeleteSnapshot::end()
{
    AcsTrace t("DeleteSnapshot::end()");
    return 0;
}

// Ends only the index handle. The query results stay until terminate, and a later look-up would
// open a new handle.
int DeleteSnapshot::endQuery()
{
    m_cfx.destroyTQVIndex();
    return 0;
}

// Releases the session's own state and then the index results. The program directory is kept until
// the next begin or the destructor.
int DeleteSnapshot::terminate()
{
    AcsTrace t("DeleteSnapshot::terminate()");
    Session::cleanup();
    m_cfx.cleanup();
    return 0;
}
