// The Lotus selection: paths walked depth first into database, link and file
// entries.
#include "backup/lotus/notes/notes_select.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/lotus_run.h"
#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_entry.h"
#include "backup/lotus/notes/notes_exclude.h"
#include "backup/lotus/notes/notes_browselist.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/notes/notes_util.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"

namespace {

// Walks paths depth first and hands what is to be saved to the entry makers. get_path_info
// describes a path together with the chain of links behind it; lookupPath then excludes it, walks
// it, follows it or passes it to lookupFile, and walk_directory and add_DIRLink_entry call
// lookupPath again for what they find. The directories being walked are kept in one shared set,
// which stops links from leading back into them. Paths that cannot be read are logged and passed
// over, while an errinfo returned by lookupPath ends the loop above it. An exclude list must be
// registered through toExclude before the walk starts.
constexpr size_t kPathSize = 1024;
constexpr size_t kCandidateSize = 12288;
// Links resolved one after another before the chain counts as a loop.
constexpr int kLinkDepth = 40;

tqv_logger_t logger()
{
    return Notes_session ? Notes_session->logger : nullptr;
}

// Holds the address of the function's err, so the exit message shows its value at the end. That is
// why err is declared before the scope and why some returns are written "return err = ...".
struct Scope {
    const char *name;
    errinfo **result;
    Scope(const char *n, errinfo **r) : name(n), result(r) { tqv_logger_entry_msg(logger(), name); }
    ~Scope() { tqv_logger_exit_msg_errinfo(logger(), name, result ? *result : nullptr); }
};

// Takes the error over: it is destroyed once its contents are in the new record, which the caller
// frees.
errinfo *from_tqv(tqv_error_t err)
{
    if (!err)
        return nullptr;
    errinfo *record = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return record;
}

// Reports a stop request as a returned record, unlike notes_abort_check, which throws it.
errinfo *abort_error()
{
    return from_tqv(lotus_signal_check());
}

void log_and_free(int level, errinfo *record)
{
    if (!record)
        return;
    // The text goes through "%s", so percent signs in a path are not read as format directives.
    tqv_logger_msg_level(logger(), level, "%s", record->text ? record->text : "");
    msg_free(record);
}

void log_message(errinfo *record)
{
    tqv_logger_errinfo_msg(logger(), record);
    msg_free(record);
}

std::string in_directory(const char *dir, const char *file)
{
    // "/data" and "/data/" both give "/data/notes.ini".
    std::string name = dir;
    if (name.empty() || name.back() != '/')
        name += '/';
    return name + file;
}

const char *last_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool has_wild(const char *text)
{
    return strpbrk(text, "*?") != nullptr;
}

// Directories on the walk now, by device and inode: a link back to one of
// them would walk it again without end.
std::set<std::pair<dev_t, ino_t>> &walking()
{
    // One set for all levels of the recursion. Device and inode identify a directory by whichever
    // path it was reached.
    static std::set<std::pair<dev_t, ino_t>> set;
    return set;
}

errinfo *path_info_at_depth(const char *path, path_info_t **out, int depth);

// The reason stays with the caller, who frees it after the call.
void skip_child(const char *child, const errinfo *reason)
{
    errinfo *warning = msg_create(
        183777, 52000, "Unable to access the pathname '%s'. The pathname is skipped: %s.",
        ARGDESC_STRING, child, ARGDESC_STRING, reason && reason->text ? reason->text : "");
    notes_report_warning(logger(), warning, "krixsave");
    msg_free(warning);
}

}  // namespace

// Frees the whole chain of link targets, so a linkInfo must not be freed on its own. Null is
// accepted.
void freePathInfo(path_info_t *info)
{
    while (info) {
        path_info_t *next = info->linkInfo;
        free(info->givenPath);
        free(info->fullPath);
        free(info->pattern);
        free(info);
        info = next;
    }
}

errinfo *has_wildcard(const char *path, int *found)
{
    *found = 0;
    if (!has_wild(path))
        return nullptr;
    const char *slash = strrchr(path, '/');
    if (slash && slash != path) {
        const std::string head(path, slash);
        if (has_wild(head.c_str()))
            return msg_create(31104, 0, "Wildcards can be used only in the last part of the path.");
    }
    *found = 1;
    return nullptr;
}

namespace {

// Fills one node and calls itself for the target of a symbolic link, so linkInfo forms a chain
// that ends at something that is not a link. The caller owns the result.
errinfo *path_info_at_depth(const char *path, path_info_t **out, int depth)
{
    if (!path)
        return msg_create(75484, 53000, "Invalid path.");
    if (!out)
        return msg_create(75485, 53000, "Invalid path_info_t argument");
    tqv_logger_msg_level(logger(), 5, "Getting path info for '%s'", path);
    // What *out held is freed first, so it must be null or an earlier result. walk_directory
    // relies on this to reuse one variable for all its children.
    freePathInfo(*out);
    *out = nullptr;
    int wild = 0;
    if (errinfo *err = has_wildcard(path, &wild))
        return err;
    auto *info = static_cast<path_info_t *>(calloc(1, sizeof(path_info_t)));
    if (!info)
        return msg_create(31100, 53000, "Out of memory.");
    std::string given = path;
    if (wild) {
        tqv_logger_msg_level(logger(), 5, "Remove wild-card part from the path");
        const size_t slash = given.rfind('/');
        if (slash == std::string::npos) {
            info->pattern = strdup(given.c_str());
            given = "./";
        } else {
            info->pattern = strdup(given.c_str() + slash + 1);
            given.resize(slash + 1);
        }
    }
    info->givenPath = strdup(given.c_str());
    if (const char *full = fullpath(given.c_str())) {
        info->fullPath = strdup(full);
    } else {
        tqv_logger_msg_level(logger(), 0, "Cannot obtain full path for '%s'", given.c_str());
        info->fullPath = strdup(given.c_str());
    }
    tqv_logger_msg_level(logger(), 9, "Full path: %s", info->fullPath);
    // Describes the link itself and not its target, so isDir is 0 for a link to a directory and
    // st_dev is the device the link lies on.
    if (qj_lstat(info->fullPath, &info->st) != 0) {
        // Saved at once, because building the message could change errno.
        const int e = errno;
        errinfo *err = msg_create(89152, 53000, "qj_lstat() failed for %s with error = %d (%s).",
                                  ARGDESC_STRING, info->fullPath, ARGDESC_INT,
                                  std::to_string(e).c_str(), ARGDESC_STRING, strerror(e));
        freePathInfo(info);
        return err;
    }
    info->isDir = S_ISDIR(info->st.st_mode) ? 1 : 0;
    if (S_ISLNK(info->st.st_mode)) {
        tqv_logger_msg_level(logger(), 5, "\t%s is symlink.", info->fullPath);
        char target[kPathSize + 1];
        const ssize_t n = qj_readlink(info->fullPath, target, kPathSize);
        if (n < 0) {
            const int e = errno;
            errinfo *err = msg_create(80608, 53000, "Unable to resolve symlink %s, errno = %d (%s)",
                                      ARGDESC_STRING, info->fullPath, ARGDESC_INT,
                                      std::to_string(e).c_str(), ARGDESC_STRING, strerror(e));
            freePathInfo(info);
            return err;
        }
        // readlink writes no terminator; the buffer has one byte more than the length passed to it
        // for this.
        target[n] = '\0';
        tqv_logger_msg_level(logger(), 5, "\tresolved symlink: %s.", target);
        // A relative target counts from the directory the link stands in: "/a/b" gives "/a", and
        // "/b" gives "/".
        std::string dir = info->fullPath;
        dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
        if (dir.empty())
            dir = "/";
        char canonical[QJ_PATH_MAX];
        fullcanon(target, canonical, dir.c_str());
        tqv_logger_msg_level(logger(), 5, "\tCanonical path for symlink: %s.", canonical);
        // A chain of links that comes back to itself ends at the bound.
        errinfo *err = depth >= kLinkDepth
                           ? nullptr
                           : path_info_at_depth(canonical, &info->linkInfo, depth + 1);
        // At the depth bound nothing was resolved and err is still null, so the missing linkInfo
        // is what reports the loop. Forty links in a row still resolve; a forty-first fails.
        if (!err && !info->linkInfo)
            err = msg_create(80666, 53000, "Unable to retrieve symbolic link %s.", ARGDESC_STRING,
                             info->fullPath);
        if (err) {
            freePathInfo(info);
            return err;
        }
        // The pattern moves on to the target, so that walking a linked directory filters by it
        // too.
        if (info->pattern && !info->linkInfo->pattern)
            info->linkInfo->pattern = strdup(info->pattern);
    }
    *out = info;
    return nullptr;
}

}  // namespace

errinfo *get_path_info(const char *path, path_info_t **out)
{
    return path_info_at_depth(path, out, 0);
}

// Compares only the last component of the path, with case. '*' may stand for nothing, '?' for
// exactly one character.
bool matchWildcard(const char *path, const char *pattern)
{
    const char *name = last_component(path);
    // Iterative match with one backtrack point for the last '*'.
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            // Lets the last '*' take one more character and tries again. For "abcb" against "*b",
            // the 'b' at index 1 matches but leaves "cb" over, so the star grows until the final
            // 'b' matches. Earlier stars need no second try.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest, so "ab" fits "ab**".
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

namespace {

// The first row is the answer for an unknown bit; both lookups leave it out of their search.
const struct {
    const char *name;
    int64_t bit;
} kExtensions[] = {{"", 0},     {"NSF", 1},  {"NTF", 2},  {"NJF", 4},   {"NCF", 8},  {"BOX", 16},
                   {"DIC", 32}, {"DSK", 64}, {"ID", 128}, {"DIR", 256}, {"NRF", 512}};

}  // namespace

// The answer steers lookupFile: a table bit for a known extension, 1024 for another file to be
// saved, 0 for one to be left out.
int64_t getExtensionType(const path_info_t *info, const notes_save *ctx)
{
    if (strcasecmp(last_component(info->fullPath), "notes.ini") == 0)
        return 1024;
    // A dot in a directory name does no harm: "/a.b/file" gives "B/FILE", which no row matches.
    if (const char *dot = strrchr(info->fullPath, '.')) {
        char ext[kPathSize];
        snprintf(ext, sizeof ext, "%s", dot + 1);
        qj_strupper(ext);
        for (const auto &e : kExtensions)
            if (e.bit && strcmp(e.name, ext) == 0)
                return e.bit;
    }
    // The mask is consulted only for extensions outside the table. "/d/a.txt" is left out unless
    // the mask is -1 or the user gave a wildcard pattern.
    return ctx->selection.extensionMask == -1 || info->pattern ? 1024 : 0;
}

const char *getExtensionName(int64_t bit)
{
    // Runs from the last row down to index 1. The test comes before the decrement takes effect, so
    // the unsigned index cannot wrap.
    for (size_t i = sizeof kExtensions / sizeof kExtensions[0]; i-- > 1;)
        if (kExtensions[i].bit == bit)
            return kExtensions[i].name;
    return kExtensions[0].name;
}

// Writes the message itself, so callers only have to skip the path. A null argument counts as no
// crossing.
bool crossesMountPoint(const notes_save *ctx, const path_info_t *child, const path_info_t *parent)
{
    if (!ctx || !child || !parent || ctx->selection.crossMountPoints ||
        child->st.st_dev == parent->st.st_dev)
        return false;
    log_message(msg_create(92125, 52000,
                           "The path '%s' will be skipped. The backup will not cross a mount point "
                           "because the QVR_CROSS_MOUNT_POINTS parameter is set to FALSE.",
                           ARGDESC_STRING, child->fullPath));
    return true;
}

errinfo *lookupFile(path_info_t *info, notes_save *ctx)
{
    errinfo *err = nullptr;
    Scope scope("lookupFile", &err);
    const int64_t bit = getExtensionType(info, ctx);
    switch (bit) {
    case 0:
        tqv_logger_msg_level(
            logger(), 5,
            "A file extension match was not found. The file entry '%s' will be excluded.",
            info->fullPath);
        break;
    // NSF, NTF and BOX files are opened through Notes, and DIR files are read as directory links.
    // The remaining known extensions and the value 1024 are saved as plain files.
    case 1:
    case 2:
    case 16:
        err = add_DB_entry(bit, info->fullPath, info->givenPath, ctx);
        break;
    case 256:
        err = add_DIRLink_entry(info->fullPath, ctx);
        break;
    default:
        try {
            err = add_notes_entry(info->fullPath, nullptr, nullptr, BML_KIND_FILE, ctx);
        } catch (const DirIndexList::diropen_errinfo &e) {
            log_message(e.get_errinfo());
            tqv_logger_msg_level(logger(), 1, "Skipping %s.", info->fullPath);
            err = nullptr;
        }
        break;
    }
    return err;
}

namespace {

// The entries of one directory; info is the directory's.
errinfo *walk_directory(notes_save *ctx, path_info_t *info)
{
    // A directory that cannot be opened is logged and reported as success, so its siblings are
    // still walked.
    DIR *dir = qj_opendir(info->fullPath);
    if (!dir) {
        log_message(
            msg_create(92127, 55000,
                       "Cannot open the directory '%s'. The directory entry will be skipped.",
                       ARGDESC_STRING, info->fullPath));
        return nullptr;
    }
    const std::pair<dev_t, ino_t> key(info->st.st_dev, info->st.st_ino);
    // Stays in the set until this directory is finished, so everything below can recognise it.
    // Once it is erased, the directory may be walked again by another route.
    walking().insert(key);
    // When the directory was given under another path, its children get one too. With fullPath
    // "/srv/data" and givenPath "/mnt/d", the child "/srv/data/a.nsf" becomes "/mnt/d/a.nsf". The
    // child's full path must therefore begin with the directory's.
    const bool keepPrefix = strcasecmp(info->fullPath, info->givenPath) != 0;
    const std::string prefix = keepPrefix ? info->givenPath : "";
    const size_t parentLength = strlen(info->fullPath);
    errinfo *err = nullptr;
    // Reused for each entry: get_path_info frees the previous one, so the continue statements
    // below leak nothing and one release after the loop is enough.
    path_info_t *child = nullptr;
    while (dirent *d = readdir(dir)) {
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
            continue;
        // Tested for each entry, so a long directory does not delay a stop request until its end.
        if ((err = abort_error()))
            break;
        char childPath[kPathSize];
        const int n = snprintf(childPath, sizeof childPath, "%s%c%s", info->fullPath, '/',
                               d->d_name);
        tqv_logger_msg_level(logger(), 3, "wrk_path: %s", childPath);
        if (n < 0 || static_cast<size_t>(n) >= sizeof childPath) {
            // A cut path would name another file.
            const std::string whole = std::string(info->fullPath) + "/" + d->d_name;
            errinfo *reason = msg_create(75484, 53000, "Invalid path.");
            skip_child(whole.c_str(), reason);
            msg_free(reason);
            continue;
        }
        if (errinfo *reason = get_path_info(childPath, &child)) {
            skip_child(childPath, reason);
            msg_free(reason);
            continue;
        }
        // get_path_info has read such a name as a pattern: for "/d/a*b" the child describes "/d/"
        // and not the file, so it must not be used.
        if (has_wild(d->d_name)) {
            errinfo *warning = msg_create(
                183778, 52000,
                "The pathname '%s' contains wildcard characters. The pathname is skipped.",
                ARGDESC_STRING, childPath);
            notes_report_warning(logger(), warning, "krixsave");
            msg_free(warning);
            continue;
        }
        // Inherited at each level, so a pattern holds for the whole tree below.
        if (info->pattern && !child->pattern)
            child->pattern = strdup(info->pattern);
        if (crossesMountPoint(ctx, child, info))
            continue;
        // Directories must match as well: with "*.nsf", a subdirectory named "mail" is skipped and
        // not entered.
        if (child->pattern && !matchWildcard(childPath, child->pattern)) {
            tqv_logger_msg_level(logger(), 2,
                                 "Could not match the wildcard, the entry '%s' will be skipped.",
                                 childPath);
            continue;
        }
        if (keepPrefix) {
            const std::string given = prefix + (child->fullPath + parentLength);
            free(child->givenPath);
            child->givenPath = strdup(given.c_str());
        }
        // The child still belongs to this loop; lookupPath frees only a description it made
        // itself.
        if ((err = lookupPath(childPath, ctx, child)))
            break;
    }
    freePathInfo(child);
    closedir(dir);
    walking().erase(key);
    // Runs once the directory's children are done, so subdirectories are flushed before their
    // parent. After an error nothing is flushed.
    if (!err && ctx->dirIndexList) {
        try {
            ctx->dirIndexList->flushEntriesToFileCache(info->fullPath);
        } catch (errinfo *e) {
            // The thrown record becomes the return value, and the caller frees it as usual.
            err = e;
        } catch (const std::bad_alloc &e) {
            err = msg_create(91061, 55000, "%s: Failed to allocate memory '%s'.\n", ARGDESC_STRING,
                             "lookupPath", ARGDESC_STRING, e.what());
        } catch (const std::exception &e) {
            err = msg_create(91057, 55000, "%s: Unexpected error occurred '%s'.\n", ARGDESC_STRING,
                             "lookupPath", ARGDESC_STRING, e.what());
        }
    }
    return err;
}

}  // namespace

// With a null info the path is looked up and freed here, and one that cannot be accessed is logged
// and ignored. With an info, the decisions rest on it alone and it stays the caller's.
errinfo *lookupPath(const char *path, notes_save *ctx, path_info_t *info)
{
    errinfo *err = nullptr;
    Scope scope("lookupPath", &err);
    if (ctx->crDeferredInitJob && (err = notes_job_check_shm_crid(ctx)))
        return err;
    path_info_t *owned = nullptr;
    if (!info) {
        if (errinfo *failure = get_path_info(path, &owned)) {
            log_and_free(1, failure);
            log_message(
                msg_create(62355, 53000, "Cannot access %s. Entry ignored.", ARGDESC_STRING, path));
            return nullptr;
        }
        info = owned;
        // A pattern is accepted only from a caller that brings its own info, as getObjsAndBackup
        // does.
        if (info->pattern) {
            log_message(msg_create(92126, 52000,
                                   "Path: %s contains wildcard characters. File ignored.",
                                   ARGDESC_STRING, path));
            freePathInfo(owned);
            return nullptr;
        }
    }
    // Tested before anything else, so an excluded directory is not opened and an excluded link is
    // not followed.
    if (toExclude(EXCLUDE_MATCH, info->fullPath)) {
        tqv_logger_msg_level(logger(), 3, "Excluding '%s'", info->fullPath);
    } else if (info->isDir) {
        if (walking().count({info->st.st_dev, info->st.st_ino})) {
            // A link back into the walk: walking it again would never end.
            log_message(msg_create(80666, 53000, "Unable to retrieve symbolic link %s.",
                                   ARGDESC_STRING, info->fullPath));
        } else {
            err = walk_directory(ctx, info);
        }
    } else if (info->linkInfo) {
        // The recursion takes the chain one link at a time, so each target is tested against the
        // exclude list and the mount point rule. The entry made at the end bears the target's
        // path, not the link's.
        if (!crossesMountPoint(ctx, info->linkInfo, info))
            err = lookupPath(info->linkInfo->fullPath, ctx, info->linkInfo);
    } else {
        err = lookupFile(info, ctx);
    }
    freePathInfo(owned);
    return err;
}

// Takes the first line of the link file as a directory, walks it when links are followed, and then
// queues the link itself. The link's entry thus comes after those of its target.
errinfo *add_DIRLink_entry(const char *linkFile, notes_save *ctx)
{
    errinfo *err = nullptr;
    Scope scope("add_DIRLink_entry", &err);
    char line[kPathSize + 1] = {};
    path_info_t *target = nullptr;
    bool fromEntry = false;
    FILE *fp = fopen(linkFile, "r");
    if (!fp) {
        const int e = errno;
        err = msg_create(80607, 53000, "Failed to open directory link file: %s, errno = %d (%s)",
                         ARGDESC_STRING, linkFile, ARGDESC_INT, std::to_string(e).c_str(),
                         ARGDESC_STRING, strerror(e));
    } else {
        if (!fgets(line, sizeof line, fp))
            line[0] = '\0';
        // A first line longer than the buffer would name another directory once cut.
        bool cut = false;
        // A full buffer without a newline may still hold the whole line. One more character
        // decides: 1024 characters followed by a line end or the end of the file are accepted.
        if (strlen(line) == sizeof line - 1 && !strchr(line, '\n')) {
            const int next = fgetc(fp);
            cut = next != EOF && next != '\n' && next != '\r';
        }
        fclose(fp);
        // Cuts at a carriage return too, so files with CR LF line ends work.
        line[strcspn(line, "\r\n")] = '\0';
        if (cut) {
            err = msg_create(62358, 53000,
                             "Directory link %s cannot be processed, entry %s is invalid.",
                             ARGDESC_STRING, linkFile, ARGDESC_STRING, line);
        } else if (errinfo *failure = get_path_info(line, &target)) {
            log_and_free(1, failure);
            err = msg_create(62358, 53000,
                             "Directory link %s cannot be processed, entry %s is invalid.",
                             ARGDESC_STRING, linkFile, ARGDESC_STRING, line);
        }
    }
    // With err null the lookup has succeeded, so target is set. A symbolic link has isDir 0 and is
    // refused here as well.
    if (!err && !target->isDir)
        err = msg_create(62360, 53000,
                         "Directory link %s cannot be processed, entry %s is not a directory.",
                         ARGDESC_STRING, linkFile, ARGDESC_STRING, line);
    if (!err && ctx->selection.followLinks) {
        // Compares the link's directory with its target by name, ignoring case and trailing
        // slashes: "/d/x.dir" naming "/d/" is refused. The set of walked directories would not
        // catch this for a link file that was given by itself, as its directory is then not being
        // walked.
        std::string own = linkFile;
        own.resize(own.rfind('/') == std::string::npos ? 0 : own.rfind('/'));
        std::string aim = target->fullPath;
        while (aim.size() > 1 && aim.back() == '/')
            aim.pop_back();
        if (strcasecmp(own.c_str(), aim.c_str()) == 0) {
            err = msg_create(62359, 53000, "Directory link %s points to its own directory.",
                             ARGDESC_STRING, linkFile);
        } else if (walking().count({target->st.st_dev, target->st.st_ino})) {
            // A link into a directory being walked would walk it again without end.
            err = msg_create(62358, 53000,
                             "Directory link %s cannot be processed, entry %s is invalid.",
                             ARGDESC_STRING, linkFile, ARGDESC_STRING, line);
        } else if (errinfo *failure = lookupPath(line, ctx, target)) {
            log_and_free(1, failure);
            err = msg_create(62358, 53000,
                             "Directory link %s cannot be processed, entry %s is invalid.",
                             ARGDESC_STRING, linkFile, ARGDESC_STRING, line);
        }
    }
    // The full path comes back in the library's marked text; the save record
    // takes the target as the file system names it, byte for byte.
    const char *named = err ? nullptr : qj_syscalls_path_to_mbs(target->fullPath);
    if (!err && !named)
        err = msg_create(62358, 53000,
                         "Directory link %s cannot be processed, entry %s is invalid.",
                         ARGDESC_STRING, linkFile, ARGDESC_STRING, line);
    if (!err) {
        // Set before queueing, so a failure to queue is returned even with skipDbErrors. Only
        // failures of the link itself may be recorded and dropped below.
        fromEntry = true;
        const std::string bytes = named;  // the conversion buffer is the thread's
        err = add_notes_entry(linkFile, nullptr, bytes.c_str(), BML_KIND_DIR_LINK, ctx);
    }
    freePathInfo(target);
    if (err && !fromEntry && Notes_session && Notes_session->skipDbErrors) {
        tqv_logger_errinfo_msg(logger(), err);
        notes_record_failed_item(ctx, linkFile, 1, err);
        msg_free(err);
        err = nullptr;
    }
    return err;
}

// On success *out is a copy the caller frees.
errinfo *get_lotus_dir_for_backup(char **out)
{
    errinfo *err = nullptr;
    Scope scope("get_lotus_dir_for_backup", &err);
    *out = nullptr;
    const char *dir = Notes_save ? Notes_save->lotusDataDir : nullptr;
    if (dir && *dir) {
        tqv_logger_msg_level(logger(), 8, "Checking %s=%s for Lotus directory",
                             "QVR_LOTUS_DATA_DIR", dir);
        // The configured directory counts only when it holds a notes.ini; otherwise get_lotus_dir
        // decides.
        const std::string candidate = in_directory(dir, "notes.ini");
        if (candidate.size() < kPathSize && qj_access(candidate.c_str(), F_OK) == 0) {
            const char *full = fullpath(dir);
            *out = strdup(full ? full : dir);
            tqv_logger_msg_level(logger(), 5, "Using %s=%s as Lotus directory",
                                 "QVR_LOTUS_DATA_DIR", *out);
            return nullptr;
        }
        tqv_logger_msg_level(logger(), 8, "Cannot find %s", candidate.c_str());
    }
    err = get_lotus_dir(out, nullptr);
    return err;
}

// Queues the settings files ahead of the directory walk and then excludes them from it. A missing
// or excluded file is passed over, while a stop request or a failure to queue ends the loop.
errinfo *get_lotus_init_files(notes_save *ctx, const char *dir)
{
    errinfo *err = nullptr;
    Scope scope("get_lotus_init_files", &err);
    if (!dir || !*dir)
        return err = msg_create(31105, 0, "Invalid input directory.");
    for (const char *file : {"notes.ini", "lotus.ini", "notespk.ini"}) {
        if ((err = abort_error()))
            return err;
        const std::string candidate = in_directory(dir, file);
        if (candidate.size() >= kCandidateSize)
            continue;
        if (toExclude(EXCLUDE_MATCH, candidate.c_str())) {
            tqv_logger_msg_level(logger(), 4, "match found for exclude, excluding entry %s.",
                                 candidate.c_str());
            continue;
        }
        if (qj_access(candidate.c_str(), F_OK) != 0) {
            tqv_logger_msg_level(logger(), 4, "File %s does not exist", candidate.c_str());
            continue;
        }
        // The entry uses the full path when there is one, while the exclusion below uses the path
        // as put together from dir.
        const char *full = fullpath(candidate.c_str());
        const std::string found = full ? full : candidate;
        tqv_logger_msg_level(logger(), 4, "Found file %s", found.c_str());
        if ((err = add_notes_entry(found.c_str(), nullptr, nullptr, BML_KIND_FILE, ctx)))
            return err;
        // The walk of the directory must not add the file a second time.
        if ((err = from_tqv(
                 insertExcludeListEntry(candidate.c_str(), &ctx->excludeList, ctx->logger))))
            return err;
        // The insertion has put a new node in front of the registered one, and matching starts at
        // the registered node. Without this call the new exclusion would not be seen.
        toExclude(EXCLUDE_REGISTER, ctx->excludeList);
    }
    return err;
}

// Order matters: the settings files must be queued and excluded before lookupPath walks the
// directory that holds them. Each step runs only if no error or stop request came before it.
errinfo *defaultNotesSystem(notes_save *ctx)
{
    errinfo *err = nullptr;
    Scope scope("defaultNotesSystem", &err);
    char *dir = nullptr;
    err = get_lotus_dir_for_backup(&dir);
    if (!err && !(err = abort_error())) {
        err = get_lotus_init_files(ctx, dir);
        if (!err && !(err = abort_error()) && dir && *dir) {
            err = lookupPath(dir, ctx, nullptr);
            if (!err)
                err = abort_error();
        }
    }
    // Reached after success and after returned errors alike. The walk opens databases through this
    // object, so it is closed only once the walk has ended.
    if (Notes_session && Notes_session->domino)
        Notes_session->domino->close(true);
    free(dir);
    return err;
}

errinfo *getObjsAndBackup(notes_save *ctx, int count, char **paths)
{
    errinfo *err = nullptr;
    Scope scope("getObjsAndBackup", &err);
    if (count == 0)
        tqv_logger_msg_level(logger(), 3, "No objects to process.");
    int accessed = 0;
    for (int i = 0; i < count && !err; ++i) {
        if ((err = abort_error()))
            break;
        // Changes the text in place, so the caller's strings must be writable.
        notes_normalize_name(paths[i]);
        path_info_t *info = nullptr;
        if (errinfo *failure = get_path_info(paths[i], &info)) {
            log_and_free(1, failure);
            log_message(msg_create(62355, 52000, "Cannot access %s. Entry ignored.", ARGDESC_STRING,
                                   paths[i]));
            continue;
        }
        ++accessed;
        err = lookupPath(info->fullPath, ctx, info);
        freePathInfo(info);
    }
    // Counts paths that could be looked up, even if they were excluded later. One readable path
    // out of two is a success; none at all, or an empty list, is an error.
    if (!err && accessed == 0)
        err = msg_create(29929, 53000, "Either nothing was specified to backup or system is down.");
    return err;
}

// The lines are C strings that belong to this function once read.
errinfo *buildGUISaveList(notes_save *ctx, const char *workListFile)
{
    errinfo *err = nullptr;
    Scope scope("buildGUISaveList", &err);
    std::vector<char *> lines;
    if (!workListFile || !readWorkListFile(lines, workListFile)) {
        // A failed read may already have added lines, so they are freed on this way out too.
        for (char *line : lines)
            free(line);
        return err = msg_create(31101, 0, "Failed reading the input file.");
    }
    err = getObjsAndBackup(ctx, static_cast<int>(lines.size()), lines.data());
    if (!err)
        err = abort_error();
    for (char *line : lines)
        free(line);
    return err;
}
