// The browselist: connecting directories gathered during the selection,
// their cache file, and their save as XBSA directory objects.
#include "backup/lotus/notes/notes_browselist.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "backup/lotus/engine/notes_stream.h"
#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "xbsa/qxbsa_dosdir.h"
#include "xbsa/qxbsa_object.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_session.h"

namespace {

// Doubles as the prefix by which releaseDiscardedCacheFiles recognises cache files left by other
// runs, so changing it leaves older files in the directory.
constexpr const char *kCacheName = "BrowselistCache";
// Longest cache path accepted. browselist_read_record also sizes its line buffer from it: 12288
// bytes, of which fgets fills at most 12287, newline included.
constexpr size_t kPathMax = 12287;

// Messages whose arguments are all texts.
errinfo *fail(int msgnum, int code, const char *format, const char *a, const char *b)
{
    return msg_create(msgnum, code, format, ARGDESC_STRING, a, ARGDESC_STRING, b);
}
errinfo *fail(int msgnum, int code, const char *format, const char *a, const char *b, const char *c)
{
    return msg_create(msgnum, code, format, ARGDESC_STRING, a, ARGDESC_STRING, b, ARGDESC_STRING,
                      c);
}

// Returns a zeroed entry owning its own copy of name, or null when either allocation fails, with
// nothing left allocated. Callers pass a null next and link through a tail pointer, which keeps
// the order of the names.
dosdirentry *new_entry(const std::string &name, dosdirentry *next)
{
    auto *e = static_cast<dosdirentry *>(calloc(1, sizeof(dosdirentry)));
    if (!e)
        return nullptr;
    e->name = strdup(name.c_str());
    if (!e->name) {
        free(e);
        return nullptr;
    }
    e->next = next;
    return e;
}

}  // namespace

// Reads back what serializeBrowselist wrote. The lines "/data", "2", "mail/", "a.nsf" give the
// path "/data", two names in that order and the result 1. At the end of the file path keeps its
// former value while names is already empty.
int browselist_read_record(FILE *f, std::string *path, std::vector<std::string> *names)
{
    names->clear();
    std::vector<char> line(kPathMax + 1);
    if (!fgets(line.data(), static_cast<int>(line.size()), f))
        return 0;
    // Captures the buffer by reference, so each call trims whatever line fgets read last.
    auto trimmed = [&line] {
        std::string text = line.data();
        while (!text.empty() && strchr(" \t\f\v\n\r", text.back()))
            text.pop_back();
        return text;
    };
    *path = trimmed();
    if (!fgets(line.data(), static_cast<int>(line.size()), f))
        return -1;
    // atol stops at the newline. Text that is not a number gives 0, so the loop reads no names and
    // the next call takes the following line as a path.
    const long n = atol(line.data());
    for (long i = 0; i < n; ++i) {
        if (!fgets(line.data(), static_cast<int>(line.size()), f))
            return -2;
        names->push_back(trimmed());
    }
    return 1;
}

// The message text is built into the base class at once, but the record itself is only carried.
// Copies of the exception share that one pointer, so it must be freed once, by whoever handles it.
DirIndexList::diropen_errinfo::diropen_errinfo(errinfo *record)
    : std::runtime_error(lotus_errinfo_text(record)), record_(record)
{}

DirIndexList::DirIndexList(tqv_logger_t logger, const char *cacheDir) : logger_(logger)
{
    cacheDir_ = cacheDir ? cacheDir : find_qvrapps_tmpdir().shown();
    setBrowselistCacheUnique(cacheDir_);
}

// Releasing the cache file can throw an errinfo*, which must not leave a destructor, so it is
// logged and freed here. A transaction still open is then aborted, so that a browselist dropped
// midway commits nothing.
DirIndexList::~DirIndexList()
{
    try {
        releaseBrowselistCacheFile();
    } catch (errinfo *e) {
        tqv_logger_errinfo_msg_level(logger_, 1, e);
        msg_free(e);
    }
    if (inTxn_)
        abortSession();
}

std::string DirIndexList::trimTrailingSpace(std::string text)
{
    while (!text.empty() && strchr(" \t\f\v\n\r", text.back()))
        text.pop_back();
    return text;
}

void DirIndexList::setBrowselistCacheUnique(const std::string &dir)
{
    const char *fn = "DirIndexList::setBrowselistCacheUnique";
    // The constructor passes cacheDir_ itself as dir. That works because trimTrailingSpace takes
    // its argument by value and so trims a copy.
    cacheDir_ = trimTrailingSpace(dir);
    // For "/" this leaves an empty cacheDir_, and the path becomes "/BrowselistCache_<pid>".
    // releaseDiscardedCacheFiles turns the empty text back into "/".
    if (!cacheDir_.empty() && cacheDir_.back() == '/')
        cacheDir_.pop_back();
    cachePath_ = cacheDir_ + "/" + kCacheName;
    const std::string pid = "_" + std::to_string(static_cast<long>(getpid()));
    struct stat st;
    // The pid is appended at least once: process 1234 tries "BrowselistCache_1234", then
    // "BrowselistCache_1234_1234". lstat also counts a dangling link as taken. Any lstat error
    // ends the loop, and the trial creation below then reports an unusable directory.
    do {
        cachePath_ += pid;
    } while (cachePath_.size() <= kPathMax && lstat(cachePath_.c_str(), &st) == 0);
    if (cachePath_.size() > kPathMax)
        throw fail(0, 53000, "%s: Failed to reserve the unique browselist cache file, '%s'.", fn,
                   cachePath_.c_str());
    // Creating and deleting the file proves the directory writable.
    openBrowselistCache("w+");
    // Only the name is kept from here on. The file is created again, under the same path, by the
    // first spill.
    releaseBrowselistCacheFile();
}

// Works from the deepest directory upwards. "/data/mail/a.nsf" lists "/data/mail", then "/data",
// then "/". An empty path, or one starting with a blank, is ignored.
void DirIndexList::addParentDirsToIndex(const char *path)
{
    if (!path || !path[0] || path[0] == ' ')
        return;
    const std::string p = path;
    // i runs from the last character down to 1. The slash at index 0 is left out because it would
    // give an empty name; the root is added by the call after the loop.
    for (size_t i = p.size(); i-- > 1;) {
        if (p[i] != '/')
            continue;
        const std::string dir = p.substr(0, i);
        // Its ancestors were listed with it.
        if (contains(dir))
            break;
        addEntriesToDir(dir);
    }
    addEntriesToDir("/");
}

// stat follows links, so a link to a directory counts as one and gets the trailing "/". An entry
// that stat cannot reach is listed as a plain name.
bool DirIndexList::isDirectory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The map key appears with the first name, so a directory without entries stays unlisted and
// contains() remains false for it. The 16 is a flat charge per name on top of its length.
void DirIndexList::addEntry(const std::string &dir, const std::string &name)
{
    map_[dir].push_front(name);
    cacheSize_ += name.size() + 16;
}

// Does nothing for a directory already in the map. A spill empties the map, so a directory met
// again later is read again and gets another record in the cache file.
void DirIndexList::addEntriesToDir(const std::string &dir)
{
    const char *fn = "DirIndexList::addEntriesToDir";
    if (contains(dir) || dir == "." || dir == "..")
        return;
    tqv_logger_entry_msg(logger_, fn);
    tqv_logger_msg_level(logger_, 5, "%s: Start: dir=%s.", fn, dir.c_str());
    DIR *d = opendir(dir.c_str());
    if (!d)
        throw diropen_errinfo(
            msg_create(31129, 53000, "Error opening the directory %s.", ARGDESC_FILE, dir.c_str()));
    // Keeps the root from producing paths such as "//data".
    const std::string prefix = dir == "/" ? "/" : dir + "/";
    try {
        while (dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            std::string name = e->d_name;
            if (isDirectory(prefix + name))
                name += "/";
            addEntry(dir, name);
            // Checked for each entry, so a stop request takes effect inside a large directory too.
            // The handler below closes the directory before passing the exception on.
            notes_abort_check();
        }
    } catch (...) {
        closedir(d);
        throw;
    }
    // Charged once per listing, after its names: "/data" holding "a.nsf" and "mail/" adds 21 + 21
    // + 5 = 47 bytes.
    cacheSize_ += dir.size();
    closedir(d);
    tqv_logger_msg_level(logger_, 5, "%s: End: dir=%s.", fn, dir.c_str());
    tqv_logger_exit_msg(logger_, fn, nullptr);
}

// The limit is tested only here and not while names are added, so the map may pass it while
// directories are being read, and a spill writes whole lists. dir must be spelled as in the map,
// without a trailing "/".
void DirIndexList::flushEntriesToFileCache(const char *dir)
{
    if (dir && contains(dir) && cacheSize_ >= cacheLimit_)
        serializeBrowselist();
}

std::forward_list<std::string> DirIndexList::entries(const std::string &dir) const
{
    auto it = map_.find(dir);
    return it == map_.end() ? std::forward_list<std::string>{} : it->second;
}

// Moves the whole map into the cache file. The first spill prunes expired files and creates the
// file; later ones find it open and append, so the records of all spills are read back in one
// pass.
void DirIndexList::serializeBrowselist()
{
    const char *fn = "DirIndexList::serializeBrowselist";
    if (!cacheFile_) {
        releaseDiscardedCacheFiles();
        openBrowselistCache("w+");
    }
    tqv_logger_msg_level(logger_, 9,
                         "%s: Serializing to file: %s. Cache accumulated size: %ld bytes (%ld "
                         "MB). Cache upper limit: %ld bytes (%ld MB). Cache cardinality: %ld.",
                         fn, cachePath_.c_str(), static_cast<long>(cacheSize_),
                         static_cast<long>(cacheSize_ >> 20), static_cast<long>(cacheLimit_),
                         static_cast<long>(cacheLimit_ >> 20), static_cast<long>(map_.size()));
    for (auto &[dir, names] : map_) {
        // forward_list keeps no size, so the names are counted first; the reader needs the count
        // ahead of them.
        const size_t count = static_cast<size_t>(std::distance(names.begin(), names.end()));
        // n gathers the bytes of the record and turns negative at the first failed write, which
        // also skips the remaining names. "/data" with "mail/" and "a.nsf" gives 8 + 6 + 6 = 20.
        int n = fprintf(cacheFile_, "%s\n%zu\n", dir.c_str(), count);
        for (const std::string &name : names)
            if (n >= 0) {
                const int m = fprintf(cacheFile_, "%s\n", name.c_str());
                n = m < 0 ? m : n + m;
            }
        if (n < 0) {
            const int err = errno;
            throw msg_create(91050, 55000,
                             "%s: Failed to open the following file for '%s' access: %s. Status: "
                             "%d (%s).",
                             ARGDESC_STRING, fn, ARGDESC_STRING, "w+", ARGDESC_FILE,
                             cachePath_.c_str(), ARGDESC_INT, std::to_string(err).c_str(),
                             ARGDESC_STRING, strerror(err));
        }
        // A non-zero total is what tells backupCachedEntries that there are records to read back.
        serializedBytes_ += static_cast<uint64_t>(n);
        names.clear();
    }
    // Carries the size of this filling over to totalSize_, so the save set's reported size also
    // covers what was spilled.
    clear();
}

// Mode "w+" creates the file; mode "r" opens nothing but rewinds the stream already open, which
// therefore has to stay open between the spills and the save. Other modes are ignored.
void DirIndexList::openBrowselistCache(const char *mode)
{
    const char *fn = "DirIndexList::openBrowselistCache";
    if (!strcmp(mode, "r")) {
        if (!cacheFile_)
            throw msg_create(86193, 55000, "Browselist cache has not been established yet.");
        // A stream open for update needs a flush or a reposition between writing and reading; the
        // seek also brings the reader to the first record.
        if (fflush(cacheFile_) != 0 || fseek(cacheFile_, 0, SEEK_SET) != 0) {
            const int err = errno;
            throw msg_create(91049, 55000,
                             "%s: Failed to set stream position to file beginning for '%s' "
                             "access. File: %s. Status: %d (%s).",
                             ARGDESC_STRING, fn, ARGDESC_STRING, mode, ARGDESC_FILE,
                             cachePath_.c_str(), ARGDESC_INT, std::to_string(err).c_str(),
                             ARGDESC_STRING, strerror(err));
        }
        return;
    }
    if (strcmp(mode, "w+") != 0)
        return;
    // Never through a link or over a file someone else put there.
    const int fd = open(cachePath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    FILE *f = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    if (!f) {
        // Saved first, because close and unlink may change errno before the message is built.
        const int err = errno;
        // A valid descriptor means this call created the file, so it may be deleted. When open
        // failed, the path may belong to someone else and is left alone.
        if (fd >= 0) {
            close(fd);
            unlink(cachePath_.c_str());
        }
        throw msg_create(91050, 55000,
                         "%s: Failed to open the following file for '%s' access: %s. Status: %d "
                         "(%s).",
                         ARGDESC_STRING, fn, ARGDESC_STRING, mode, ARGDESC_FILE, cachePath_.c_str(),
                         ARGDESC_INT, std::to_string(err).c_str(), ARGDESC_STRING, strerror(err));
    }
    // The stream uses this buffer until fclose, so it has to outlive the call. Being a single
    // static, it can serve one open cache file at a time. setvbuf must come before any other
    // operation on the stream.
    static char buffer[81920];
    setvbuf(f, buffer, _IOLBF, sizeof buffer);
    cacheFile_ = f;
}

// May be called repeatedly. The members are reset before unlink, so if the deletion throws, the
// object already counts as having no file and a second call returns at once. cachePath_ is kept
// for the next file.
void DirIndexList::releaseBrowselistCacheFile()
{
    if (!cacheFile_)
        return;
    fclose(cacheFile_);
    cacheFile_ = nullptr;
    // Nothing is left to read back once the file is gone.
    serializedBytes_ = 0;
    if (unlink(cachePath_.c_str()) != 0) {
        const int err = errno;
        throw msg_create(0, 55000,
                         "%s: Failed to delete the browselist serialization file, '%s'. Status: "
                         "%d '%s'.",
                         ARGDESC_STRING, "DirIndexList::releaseBrowselistCacheFile", ARGDESC_FILE,
                         cachePath_.c_str(), ARGDESC_INT, std::to_string(err).c_str(),
                         ARGDESC_STRING, strerror(err));
    }
}

bool DirIndexList::old_enough(const std::string &path) const
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        throw fail(0, 53000, "%s: Failed to find the file, '%s'.\n", "DirIndexList::old_enough",
                   path.c_str());
    // With an expiry of 86400 seconds, a file last modified 90000 seconds ago qualifies and one
    // modified an hour ago does not.
    return difftime(qj_time(nullptr), st.st_mtime) >= static_cast<double>(expireAge_);
}

// Runs before this object creates its own file, so that file is not among the candidates. Names
// match by prefix regardless of case, whichever process they belong to; age alone decides.
void DirIndexList::releaseDiscardedCacheFiles()
{
    const char *fn = "DirIndexList::releaseDiscardedCacheFiles";
    tqv_logger_msg_level(logger_, 9,
                         "%s: Pruning browselist directory %s from abandoned and expired "
                         "browselst files older than: %ld sec.",
                         fn, cacheDir_.c_str(), static_cast<long>(expireAge_));
    const std::string dir = cacheDir_.empty() ? "/" : cacheDir_;
    DIR *d = opendir(dir.c_str());
    if (!d)
        throw fail(0, 55000, "%s: Failed to clean up the directory, '%s'. Error number: '%s'.\n",
                   fn, dir.c_str(), strerror(errno));
    // Paths are collected first and deleted after closedir, so the directory does not change under
    // readdir because of this loop.
    std::vector<std::string> old;
    try {
        while (dirent *e = readdir(d))
            if (strncasecmp(e->d_name, kCacheName, strlen(kCacheName)) == 0 &&
                old_enough(cacheDir_ + "/" + e->d_name))
                old.push_back(cacheDir_ + "/" + e->d_name);
    } catch (...) {
        closedir(d);
        throw;
    }
    closedir(d);
    tqv_logger_msg_level(logger_, 7, "%s: Cleaning up directory: %s\n", fn, dir.c_str());
    for (const std::string &path : old) {
        tqv_logger_msg_level(logger_, 7, "%s: Deleting file: %s\n", fn, path.c_str());
        // A file that cannot be removed is only logged; stale files do not stop the backup.
        if (unlink(path.c_str()) != 0)
            tqv_logger_msg_level(logger_, 7, "%s: Could not unlink file: %s\n", fn, path.c_str());
    }
}

void DirIndexList::clear()
{
    totalSize_ += cacheSize_;
    cacheSize_ = 0;
    map_.clear();
}

// Votes abort, then terminates the session. Clearing the handle and inTxn_ keeps the destructor
// from ending the same session a second time.
void DirIndexList::abortSession()
{
    const auto handle = reinterpret_cast<BSA_Handle>(ssRecord_.bsaHandle);
    if (handle) {
        BSAEndTxn(handle, BSAVote_ABORT);
        BSATerminate(handle);
    }
    ssRecord_.bsaHandle = nullptr;
    inTxn_ = false;
}

// Opens the browselist's own session and transaction. backup calls it outside its try block, so
// each failure here frees the environment and terminates the session itself.
void DirIndexList::startBackup(notes_save *record)
{
    const char *fn = "DirIndexList::startBackup";
    const BHandle *bh = record->bHandle;
    const char *base = bh && bh->saveSetName[0] ? bh->saveSetName : "notes";
    const std::string name = std::string(base) + "_browselist";
    // A cut name would be another save set's.
    if (name.size() >= sizeof ssRecord_.ssName)
        throw fail(0, 53000, "%s: The save set name '%s' is too long.", fn, name.c_str());
    // The check above counts the terminator: a name exactly as long as the field is refused, so
    // the copied zero byte fits.
    memcpy(ssRecord_.ssName, name.c_str(), name.size() + 1);
    char *env[NOTES_SS_ENV_SLOTS] = {};
    int count = 0;
    if (setEnv(record, &ssRecord_, env, &count) != 0) {
        freeSSEnv(env, count);
        throw msg_create(31256, 53000, "Set environmental variables failed");
    }
    ssRecord_.startTime = qj_time(nullptr);
    ssRecord_.bsaHandle = nullptr;
    ObjectOwner owner{};
    if (bh) {
        snprintf(owner.bsaObjectOwner, sizeof owner.bsaObjectOwner, "%s", bh->bsaObjectOwner);
        snprintf(owner.appObjectOwner, sizeof owner.appObjectOwner, "%s", bh->appObjectOwner);
    }
    BSA_Handle handle = 0;
    int rc = BSAInit(&handle, nullptr, &owner, env);
    // Freed before the status is looked at, so success and failure share one release.
    freeSSEnv(env, count);
    if (rc != 0) {
        errinfo *text = notes_bsa_error(rc);
        tqv_logger_errinfo_msg_level(logger_, 1, text);
        msg_free(text);
        throw msg_create(80057, 53000, "Failed to initialize XBSA.\n");
    }
    ssRecord_.bsaHandle = reinterpret_cast<void *>(handle);
    tqv_logger_msg_level(logger_, 5, "%s: Calling BSABeginTxn for %s.", fn, ssRecord_.ssName);
    if ((rc = BSABeginTxn(handle)) != 0) {
        errinfo *text = notes_bsa_error(rc);
        tqv_logger_errinfo_msg_level(logger_, 1, text);
        msg_free(text);
        // No transaction exists yet, so the session is only terminated, without an abort vote.
        BSATerminate(handle);
        ssRecord_.bsaHandle = nullptr;
        throw msg_create(80058, 53000, "Failed to start XBSA transaction.\n");
    }
    // Set once both session and transaction stand; from here backup's handler and the destructor
    // take care of the abort.
    inTxn_ = true;
}

// Saves one directory's list as a directory object and returns the XBSA status, already logged;
// the callers turn it into an exception. They do not touch list afterwards, so the early return
// has to free it.
int DirIndexList::createObj(notes_save *record, const std::string &dir, dosdirentry *list)
{
    const char *fn = "DirIndexList::createObj";
    tqv_logger_entry_msg(logger_, fn);
    ObjectDescriptor d{};
    if (const BHandle *bh = record->bHandle) {
        snprintf(d.objectOwner.bsaObjectOwner, sizeof d.objectOwner.bsaObjectOwner, "%s",
                 bh->bsaObjectOwner);
        snprintf(d.objectOwner.appObjectOwner, sizeof d.objectOwner.appObjectOwner, "%s",
                 bh->appObjectOwner);
        // The precision bounds the read to the field, so a space name that fills it without a
        // terminator is not read past its end.
        snprintf(d.objectName.objectSpaceName, sizeof d.objectName.objectSpaceName, "%.*s",
                 static_cast<int>(sizeof bh->objectSpaceName), bh->objectSpaceName);
    }
    // Directory objects are named with a trailing "/": "/data" is saved as "/data/", while the
    // root stays "/".
    const std::string path = dir == "/" ? dir : dir + "/";
    // A cut name would save the listing under another directory's name.
    if (path.size() >= sizeof d.objectName.pathName) {
        dosdirentry_free(list);
        errinfo *text = notes_bsa_error(BSA_RC_OBJECTNAME_TOO_LONG);
        tqv_logger_errinfo_msg_level(logger_, 1, text);
        msg_free(text);
        tqv_logger_exit_msg(logger_, fn, nullptr);
        return BSA_RC_OBJECTNAME_TOO_LONG;
    }
    snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "%s", path.c_str());
    d.copyType = BSACopyType_BACKUP;
    d.objectType = BSAObjectType_DIRECTORY;
    d.objectStatus = BSAObjectStatus_ACTIVE;
    snprintf(d.resourceType, sizeof d.resourceType, "D");
    tqv_logger_msg_level(logger_, 1, "%s: Creating object %s:%s", fn, d.objectName.objectSpaceName,
                         d.objectName.pathName);
    const int rc = _qxbsa_save_dosdir(static_cast<qxbsa_session_t *>(ssRecord_.bsaHandle), &d,
                                      list);
    if (rc != 0) {
        errinfo *text = notes_bsa_error(rc);
        tqv_logger_errinfo_msg_level(logger_, 1, text);
        msg_free(text);
    }
    tqv_logger_exit_msg(logger_, fn, nullptr);
    return rc;
}

// Saves the spilled records first, then what is still in memory. Both routes end in
// commitBrowselistToXDRStream, which also registers the save set, so that step happens once per
// backup.
void DirIndexList::backupCachedEntries(notes_save *record)
{
    const char *fn = "DirIndexList::backupCachedEntries";
    if (serializedBytes_ == 0) {
        commitBrowselistToXDRStream(record);
        releaseBrowselistCacheFile();
        return;
    }
    openBrowselistCache("r");
    // Any failure below gives the cache file up before it is thrown.
    auto give_up = [this](errinfo *e) {
        // A second error while deleting the file is dropped so that the first one reaches the
        // caller. The lambda returns its argument to let it be used directly in a throw.
        try {
            releaseBrowselistCacheFile();
        } catch (errinfo *other) {
            msg_free(other);
        }
        return e;
    };
    std::string path;
    std::vector<std::string> names;
    int got;
    while ((got = browselist_read_record(cacheFile_, &path, &names)) == 1) {
        // tail points at the link to fill next, starting with head, so entries are appended in
        // file order without walking the list. On a failed allocation head still reaches all the
        // earlier ones.
        dosdirentry *head = nullptr, **tail = &head;
        for (const std::string &name : names) {
            *tail = new_entry(name, nullptr);
            if (!*tail) {
                dosdirentry_free(head);
                throw give_up(
                    fail(0, 53000,
                         "%s: Failed to allocate a directory entry to store the path, '%s'.", fn,
                         name.c_str()));
            }
            tail = &(*tail)->next;
        }
        if (!head)
            continue;
        if (const int rc = createObj(record, path, head))
            throw give_up(msg_create(
                0, 55000,
                "%s: Failed to transfer the directory entry for the path, '%s'. Error code: %d.",
                ARGDESC_STRING, fn, ARGDESC_FILE, path.c_str(), ARGDESC_INT,
                std::to_string(rc).c_str()));
    }
    if (got == -1)
        throw give_up(fail(0, 53000,
                           "%s: Failed to read a serialized number of links for the path, '%s'.",
                           fn, path.c_str()));
    if (got == -2)
        throw give_up(
            fail(0, 53000,
                 "%s: Failed to read a serialized directory link entry for the path, '%s'.", fn,
                 path.c_str()));
    // Logged before the release below, which sets serializedBytes_ to 0.
    tqv_logger_msg_level(logger_, 9,
                         "%s: Done transferring to XDR stream cache file: %s of %ld bytes.", fn,
                         cachePath_.c_str(), static_cast<long>(serializedBytes_));
    releaseBrowselistCacheFile();
    commitBrowselistToXDRStream(record);
}

// Saves each list still in the map as an object. An empty map is valid, for instance right after a
// spill; the save set is registered all the same.
void DirIndexList::commitBrowselistToXDRStream(notes_save *record)
{
    const char *fn = "DirIndexList::commitBrowselistToXDRStream";
    if (!map_.empty())
        tqv_logger_msg_level(logger_, 9,
                             "%s: Transfer to XDR stream. Cache accumulated size: %ld bytes (%ld "
                             "MB). Cache upper limit: %ld bytes (%ld MB). Cache cardinality: %ld.",
                             fn, static_cast<long>(cacheSize_), static_cast<long>(cacheSize_ >> 20),
                             static_cast<long>(cacheLimit_), static_cast<long>(cacheLimit_ >> 20),
                             static_cast<long>(map_.size()));
    for (auto &[dir, names] : map_) {
        dosdirentry *head = nullptr, **tail = &head;
        for (const std::string &name : names) {
            *tail = new_entry(name, nullptr);
            if (!*tail) {
                dosdirentry_free(head);
                throw msg_create(0, 55000, "%s: Unable to transfer directory index to XDR stream.",
                                 ARGDESC_STRING, fn);
            }
            tail = &(*tail)->next;
        }
        const int rc = createObj(record, dir, head);
        tqv_logger_msg_level(logger_, 5,
                             "%s: old save set's savetime for browselist. "
                             "notes_save.ss_savetime=%s",
                             fn, std::to_string(record->ss_savetime).c_str());
        auto *s = reinterpret_cast<qxbsa_session_t *>(ssRecord_.bsaHandle);
        // The save time is taken from the session's save set once an object has been sent, and
        // only while the record has none, so later directories leave it alone.
        if (record->ss_savetime == 0 && s && s->saveset) {
            record->ss_savetime = s->saveset->save_time;
            tqv_logger_msg_level(logger_, 5,
                                 "%s: Keep new save set's savetime for browselist. "
                                 "notes_save.ss_savetime=%s",
                                 fn, std::to_string(record->ss_savetime).c_str());
        }
        if (rc != 0)
            throw msg_create(0, 55000, "%s: Unable to transfer directory index to XDR stream.",
                             ARGDESC_STRING, fn);
    }
    // Has to precede the next call: it adds the last filling to totalSize_, which
    // gatherGrprunDataBrowselist then reports and resets.
    clear();
    gatherGrprunDataBrowselist(record);
}

void DirIndexList::endBackup(notes_save *record)
{
    const char *fn = "DirIndexList::endBackup";
    const auto handle = reinterpret_cast<BSA_Handle>(ssRecord_.bsaHandle);
    if (BSAEndTxn(handle, BSAVote_COMMIT) != 0) {
        // Cleared before the throw, so backup's handler does not abort a transaction whose end was
        // already attempted.
        inTxn_ = false;
        BSATerminate(handle);
        ssRecord_.bsaHandle = nullptr;
        throw msg_create(91051, 55000, "%s: Failed to complete entering the directory index.",
                         ARGDESC_STRING, fn);
    }
    inTxn_ = false;
    auto *s = reinterpret_cast<qxbsa_session_t *>(handle);
    // The counts live in the session, so they are read before BSATerminate ends it.
    record->fileCount = s->new_files;
    record->dataSize = s->data_set_size;
    const int rc = BSATerminate(handle);
    ssRecord_.bsaHandle = nullptr;
    // The transaction is committed by now: a failed termination is reported, but the counts stay
    // in the record.
    if (rc != 0)
        throw msg_create(91052, 55000, "%s: Failed to terminate XBSA session %s.", ARGDESC_STRING,
                         fn, ARGDESC_STRING, ssRecord_.ssName);
}

// Puts a description of the save set at the front of the record's list, which holds the node from
// then on. The time is the one noted by startBackup.
void DirIndexList::gatherGrprunDataBrowselist(notes_save *record)
{
    auto *info = static_cast<saveSetInfo *>(calloc(1, sizeof(saveSetInfo)));
    if (!info)
        throw msg_create(91061, 55000, "%s: Failed to allocate memory '%s'.\n", ARGDESC_STRING,
                         "DirIndexList::gatherGrprunDataBrowselist", ARGDESC_STRING, "saveSetInfo");
    info->name = strndup(ssRecord_.ssName, sizeof ssRecord_.ssName);
    info->browselistSaveSet = 1;
    info->time = ssRecord_.startTime;
    info->size = totalSize_;
    totalSize_ = 0;
    info->next = record->saveSetInfoList;
    record->saveSetInfoList = info;
}

// Runs session start, objects, save time and commit in that order. An exception from the later
// steps is passed on after the abort, if a transaction is still open.
void DirIndexList::backup(notes_save *record)
{
    const char *fn = "DirIndexList::backup";
    startBackup(record);
    try {
        backupCachedEntries(record);
        // Replaces a save time that commitBrowselistToXDRStream may have taken from the session.
        record->ss_savetime = qvr_get_sstime();
        tqv_logger_msg_level(logger_, 5, "%s: Using the savetime '%s' for browselist.", fn,
                             std::to_string(record->ss_savetime).c_str());
        auto *s = reinterpret_cast<qxbsa_session_t *>(ssRecord_.bsaHandle);
        if (notes_cr_enabled(record) && record->crDeferredInitJob && record->bHandle && s &&
            s->saveset) {
            // Writes the save set's time as decimal text into the shared handle, where the
            // following check looks at it. This must come before endBackup, which terminates the
            // session that owns the save set.
            snprintf(record->bHandle->crid, sizeof record->bHandle->crid, "%lu",
                     static_cast<unsigned long>(s->saveset->save_time));
            if (errinfo *e = notes_job_check_shm_crid(record))
                throw e;
        }
        endBackup(record);
    } catch (...) {
        // Nothing half-saved is committed.
        if (inTxn_)
            abortSession();
        throw;
    }
}

DirIndexList &notes_dir_index(notes_save *record)
{
    if (!record->dirIndexList) {
        const char *dest = record->browselistCacheDest && record->browselistCacheDest[0]
                               ? record->browselistCacheDest
                               : nullptr;
        // The pointer is stored only after construction succeeds. If the constructor throws, the
        // record still has no browselist and the next call tries again. The limits can follow
        // later because the constructor uses neither of them.
        record->dirIndexList = new DirIndexList(record->logger, dest);
        record->dirIndexList->setCacheLimit(record->browselistCacheSize);
        record->dirIndexList->setExpireAge(record->browselistExpireAge);
    }
    return *record->dirIndexList;
}
