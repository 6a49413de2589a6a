// The host-wide Oracle resource file: its records, lists, its reads and its whole write-back.
#include "oracle/qxora_res.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjreplace.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_install.h"
#include "module/util/tqv_strutil.h"
#include "oracle/qxora_spawn.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// The area tells file and handle errors from list and resource errors. Error codes are a separate
// argument, so the code 103 for a missing file and 104 for a caller who is not the super-user have
// nothing to do with these two values.
constexpr int AREA_FILE = 103;
constexpr int AREA_LIST = 104;

// Written at the top of the file and also put into every image by read_image. It is never taken
// from the file, whose lines starting with '#' are skipped.
const char Header_text[] =
    "# /qvr/res/qxora.res\n#\n# This file is created by krixoraadmin.  It contains \n"
    "# all the resources required by Krix Oracle.\n#\n";
const char Sid_text[] =
    "#\n# This resource lists the Oracle information that describes\n# a single ORACLE_SID\n#\n";

// One row gives a parameter its default and the comment written above it. The comment must be
// present, since qxora_check_resource refuses a resource without one, and each of its lines must
// start with '#', or the reader would take it for an entry.
struct Parameter {
    const char *name;
    const char *value;  // none: no default
    const char *comment;
};

// Serves two purposes: the defaults of a new file, in this order, and the names by which a group
// read from the file is recognised as a parameter. A row without a default is written as a bare
// "QVR_TMPDIR=" line.
const Parameter Parameters[] = {
    {"QVR_QXPATH", "/usr/sbin", "#\n# QVR_QXPATH is set to the Corvane Client directory\n#\n"},
    {"QVR_ORACLECAT_MODE", "undetermined",
     "#\n# QVR_ORACLECAT_MODE specifies if catalog synchronization is 'enabled'\n# or 'disabled'.  It is set to "
     "'undetermined' by default.  It must be set\n# to either 'enabled' or 'disabled' by an administrator before "
     "proxy copy\n# backups may be performed.\n#\n"},
    {"QVR_REMOVE_ON_FAILURE", "FALSE",
     "#\n# QVR_REMOVE_ON_FAILURE specifies if the Oravane index entries should be\n# removed if catalog "
     "synchronization fails.  It is set to FALSE by default.\n#\n"},
    {"QVR_ORACLE_NLS_LANG", nullptr,
     "#\n# QVR_ORACLE_NLS_LANG is equivalent to the NLS_LANG parameter used by\n# Oracle.\n#\n"},
    {"QVR_ORACLECAT_LOG_FILE", nullptr,
     "#\n# QVR_ORACLECAT_LOG_FILE is the log file for krixrmansync when it performs\n# catalog synchronization.\n#\n"},
    {"QVR_ORACLECAT_DEBUG_FILE", nullptr,
     "#\n# QVR_ORACLECAT_DEBUG_FILE is the debug log file for krixrmansync when it\n# performs catalog "
     "synchronization.\n#\n"},
    {"QVR_TMPDIR", nullptr,
     "#\n# QVR_TMPDIR is the location used to write temporary files.  It only needs \n# to be set when the default "
     "locations /tmp (UNIX) and C:\\Temp are not used.\n#\n"},
    {"QVR_BUNDLING", "disabled",
     "#\n# QVR_BUNDLING specifies if Oravane saveset set bundling is 'enabled'\n# or 'disabled'.  It is set to "
     "'disabled' by default.\n#\n"},
    {"QVR_INCR_EXPIRATION", "disabled",
     "#\n# QVR_INCR_EXPIRATION specifies if the Oravane full-incremental dependency\n# aware expiration policy is "
     "'enabled' or 'disabled'.  It is set to\n# 'disabled' by default.\n#\n"},
};

// The order matters: qxora_check_SID_resource_parms requires the first three by index and treats
// the last two as optional.
const char *const Sid_names[] = {"QVR_ORACLE_SID", "QVR_ORACLE_HOME", "QVR_ORACLE_CONNECT_FILE",
                                 "QVR_ORACLE_TNS_ADMIN", "QVR_ORACLE_LIB_PATH"};

// An exact, case-sensitive lookup. NULL for an unknown name makes
// qxora_get_res_file_type_and_comment go on to test for a SID group.
const Parameter *find_parameter(const char *name)
{
    for (const Parameter &p : Parameters)
        if (strcmp(p.name, name) == 0)
            return &p;
    return nullptr;
}

tqv_error_t list_error(const char *fn, int64_t code, int msgnum, const char *format)
{
    return tqv_error_raise(fn, AREA_LIST, code, msgnum, format);
}

tqv_error_t file_error(const char *fn, int64_t code, int msgnum, const char *format)
{
    return tqv_error_raise(fn, AREA_FILE, code, msgnum, format);
}

// The caller passes errno as an argument, so its value is fixed before anything in here can change
// it.
tqv_error_t file_errno(const char *fn, int64_t code, int msgnum, const char *format, int err)
{
    return tqv_error_raise(fn, AREA_FILE, code, msgnum, format, ARGDESC_INT, inttostr(err));
}

// NULL stands for a missing attribute as well as for one without a value, so a lookup result can
// be passed in unchecked.
const char *first_value(const attr *a)
{
    return a && a->values ? a->values->text : nullptr;
}

// Only four parameters have a fixed set of values; any other name passes with whatever it holds,
// even no value. The comparison is exact: QVR_REMOVE_ON_FAILURE accepts "TRUE" but not "true", and
// a missing value fails for all four.
tqv_error_t check_value(const char *name, const char *value)
{
    static const char fn[] = "qxora_check_PARAM_resource_parms";
    auto in = [&](std::initializer_list<const char *> allowed) {
        for (const char *a : allowed)
            if (value && strcmp(value, a) == 0)
                return true;
        return false;
    };
    if (!strcmp(name, "QVR_REMOVE_ON_FAILURE") && !in({"TRUE", "FALSE"}))
        return tqv_error_raise(fn, AREA_LIST, 13, 24638, "%s can only be set to 'TRUE' or 'FALSE'.",
                               ARGDESC_STRING, name);
    if (!strcmp(name, "QVR_ORACLECAT_MODE") && !in({"enabled", "disabled", "undetermined"}))
        return tqv_error_raise(fn, AREA_LIST, 13, 24639,
                               "%s can only be set to 'enabled', 'disabled' or 'undetermined'.",
                               ARGDESC_STRING, name);
    if ((!strcmp(name, "QVR_BUNDLING") || !strcmp(name, "QVR_INCR_EXPIRATION")) &&
        !in({"enabled", "disabled"}))
        return tqv_error_raise(fn, AREA_LIST, 13, 33068,
                               "%s can only be set to 'enabled' or 'disabled'.", ARGDESC_STRING,
                               name);
    return nullptr;
}

// --- the lock --------------------------------------------------------------

// Writers (the super-user only) serialise on a lock nobody else may open:
// readers take none, as a rewrite replaces the file whole in one step.
constexpr int Lock_bound_default_s = 900;

int64_t lock_bound_s()
{
    // A deadline of 0 or less counts as not set, and the wait is then bounded by 900 seconds.
    const int64_t s = qvr_recv_deadline_sec();
    return s > 0 ? s : Lock_bound_default_s;
}

// The lock file, 0600: root's own, made anew over what another user put at
// its name (moved aside whole) and over a lock others could open (an older
// release made it 0644), which whoever holds it open could keep locked.
int open_lock(const char *path, int *fd)
{
    // Each pass either yields a lock file only its owner can open, or removes the one found and
    // tries again. Three passes bound the work should files with wider modes keep turning up;
    // after that the answer is EPERM.
    for (int tries = 0; tries < 3; ++tries) {
        if (qj_shared_open(path, O_RDWR | O_CREAT, 0600, QJ_SHARED_RECLAIM, fd) != 0)
            return errno;
        struct stat st {};
        if (fstat(*fd, &st) != 0) {
            // errno is saved first because close may overwrite it.
            const int e = errno;
            close(*fd);
            return e;
        }
        // The mask picks the group and other bits: 0600 & 077 is 0 and the file is kept, while
        // 0644 & 077 is 044, so that file is unlinked and a new one made.
        if (!(st.st_mode & 077))
            return 0;
        qj_shared_unlink(path, *fd);
        close(*fd);
        *fd = -1;
    }
    return EPERM;
}

// Returns at once when this handle already holds the lock. lock_fd is set only after the lock is
// won, so a failure leaves the handle as it was and the descriptor closed.
tqv_error_t take_lock(qxora_res_file_t *h)
{
    static const char fn[] = "qxora_get_res_file_lock";
    if (h->lock_fd >= 0)
        return nullptr;
    int fd = -1;
    if (const int e = open_lock(h->lock_file, &fd))
        return file_errno(fn, 105, 24626, "Could not create the QXORA resource lock file (%d)", e);
    const int64_t bound = lock_bound_s();
    // The deadline is on the monotonic clock, so a change of the system time neither shortens nor
    // stretches the wait.
    const int64_t until = qj_monotonic_us() + bound * 1000000;
    for (bool said = false;;) {
        struct flock lk {};
        // The zeroed start and length, with SEEK_SET, cover the whole file. The zeroed l_pid is
        // required for an open-file-description lock. Such a lock belongs to this open file rather
        // than to the process, so closing another descriptor of the same file does not drop it.
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &lk) == 0)
            break;
        const int e = errno;
        // A signal is no reason to sleep or give up: the lock is tried again at once.
        if (e == EINTR)
            continue;
        // Rounded up to whole milliseconds, so that 1 microsecond left still counts as 1 ms and
        // the wait does not end early: (1 + 999) / 1000 is 1, while (0 + 999) / 1000 is 0.
        const int64_t left_ms = (until - qj_monotonic_us() + 999) / 1000;
        if ((e != EAGAIN && e != EACCES) || left_ms <= 0) {
            close(fd);
            // Two different failures: the lock was busy until the deadline, or fcntl failed for
            // another reason, which is reported at once with its errno.
            if (e == EAGAIN || e == EACCES)
                return tqv_error_raise(fn, AREA_FILE, 16, 0,
                                       "Could not lock the QXORA resource lock file '%s': another "
                                       "writer held it past the deadline (%d s).",
                                       ARGDESC_STRING, h->lock_file, ARGDESC_INT,
                                       longtostr(static_cast<long>(bound)));
            return tqv_error_raise(fn, AREA_FILE, 16, 24627,
                                   "Could not open QXORA resource lock file '%s' (%d).",
                                   ARGDESC_STRING, h->lock_file, ARGDESC_INT, inttostr(e));
        }
        // Said once per wait, not at each retry.
        if (!said)
            tqv_logger_msg(h->logger, "%s: Waiting for '%s', which another writer holds.", fn,
                           h->lock_file);
        said = true;
        // Tries again every second, and sooner near the end: with 300 ms left it sleeps 300 ms, so
        // the last try falls at the deadline.
        qj_sleep_ms(static_cast<int>(left_ms < 1000 ? left_ms : 1000));
    }
    h->lock_fd = fd;
    return nullptr;
}

// Closing the descriptor gives up the lock. The field goes back to -1 so that a second call does
// nothing and a later take_lock really locks again. The lock file itself stays on disk.
void release_lock(qxora_res_file_t *h)
{
    if (h->lock_fd >= 0)
        close(h->lock_fd);
    h->lock_fd = -1;
}

// --- reading ----------------------------------------------------------------

tqv_error_t close_group(qxora_res_file_t *h, attr **entries, qxora_resource_t **image)
{
    // Empty groups are normal: each comment line and each blank line ends a group, so several in a
    // row come here with nothing collected.
    if (!*entries)
        return nullptr;
    int32_t type = 0;
    char *comment = nullptr;
    tqv_error_t err = qxora_get_res_file_type_and_comment(*entries, &type, &comment);
    // A group that is neither a known parameter nor a SID is logged and dropped, and the read goes
    // on. It is then not part of the image, so the next write-back does not contain it.
    if (err) {
        char *text = tqv_error_get_ascii_text(err);
        tqv_logger_msg(h->logger, "%s", text ? text : "NULL");
        free(text);
        tqv_error_destroy(err);
        attrlist_free(*entries);
        *entries = nullptr;
        return nullptr;
    }
    qxora_resource_t *r = qxora_create_resource(h->logger);
    // The resource takes copies of the entries, so they are freed below whatever happens. A
    // recognised group with a bad value, such as QVR_BUNDLING=yes, is an error here and fails the
    // whole read, unlike an unrecognised group.
    err = r ? qxora_set_resource(r, type, comment, *entries)
            : list_error("qxora_read_res_file_image", 3, 24633,
                         "Could not duplicate QXORA resource.");
    free(comment);
    attrlist_free(*entries);
    *entries = nullptr;
    if (!err) {
        tqv_logger_msg(h->logger, "%s: Obtained resource:", "qxora_read_res_file_image");
        qxora_log_resource(h->logger, r);
        // The image gets its own copy. When the file lists the same parameter or SID twice, the
        // later group replaces the earlier one in its place.
        err = qxora_update_resource_list(r, image);
    }
    qxora_destroy_resource(r);
    return err;
}

// Builds the new image apart from h->image and swaps it in only when the whole file was read. On
// any error the handle keeps the image it had before.
tqv_error_t read_image(qxora_res_file_t *h)
{
    static const char fn[] = "qxora_read_res_file_image";
    FILE *f = fopen(h->res_file, "r");
    if (!f) {
        // A missing file has its own code, 103, apart from the 16 used when the file is there but
        // cannot be opened.
        if (errno == ENOENT)
            return file_error(fn, 103, 24621, "The QXORA resource file does not exist.");
        return tqv_error_raise(fn, AREA_FILE, 16, 24623, "Could not open resource file '%s' (%d).",
                               ARGDESC_STRING, h->res_file, ARGDESC_INT, inttostr(errno));
    }
    // Every image starts with the header resource, even when the file has none, because
    // write_image_locked refuses a list that begins with anything else.
    qxora_resource_t *image = qxora_create_resource(h->logger);
    tqv_error_t err = image
                          ? qxora_set_resource(image, QXORA_RES_HEADER, Header_text, nullptr)
                          : file_error(fn, 3, 24604, "The QXORA resource could not be allocated.");
    attr *entries = nullptr;
    char line[8191];
    int number = 0;
    while (!err && fgets(line, sizeof line, f)) {
        ++number;
        const char *p = line;
        // Only a '#' in the first column makes a comment line. It also ends the group before it,
        // so two groups separated by nothing but a comment stay apart.
        if (line[0] == '#') {
            err = close_group(h, &entries, &image);
            continue;
        }
        while (*p && isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (!*p) {
            err = close_group(h, &entries, &image);
            continue;
        }
        // The first '=' splits the line, so a value may contain more of them: "A=b=c" gives the
        // name A and the value b=c.
        const char *eq = strchr(p, '=');
        char *name = eq ? qxora_strip_whitespace(
                              std::string(p, static_cast<size_t>(eq - p)).c_str())
                        : nullptr;
        // A line without a '=' or without a usable name is logged with its number and skipped. It
        // does not end the group being collected.
        if (!name) {
            tqv_logger_msg(h->logger,
                           "Invalid entry found on line %d of the QXORA resource file:", number);
            tqv_logger_msg(h->logger, "%s", line);
            continue;
        }
        char *value = qxora_strip_whitespace(eq + 1);
        attrlist_add(&entries, name, value);
        free(name);
        free(value);
    }
    // A last group the file ends without a blank line after is read too.
    if (!err)
        err = close_group(h, &entries, &image);
    attrlist_free(entries);
    fclose(f);
    if (err) {
        qxora_destroy_resource(image);
        return err;
    }
    // The old image is released only now, with the new one complete. Pointers into the old image
    // are invalid from here on.
    qxora_destroy_resource(h->image);
    h->image = image;
    return nullptr;
}

// --- writing ----------------------------------------------------------------

// The file's readers take one NAME=VALUE a line: a line break in either
// would add entries of its own.
tqv_error_t refuse_line_breaks(const qxora_resource_t *list)
{
    // The header is left out because its entries are never written; its text comes from the
    // comment field.
    for (const qxora_resource_t *r = list; r; r = r->next)
        for (const attr *a = r->type != QXORA_RES_HEADER ? r->entries : nullptr; a; a = a->next)
            if (tqv_has_line_break(a->name) || tqv_has_line_break(first_value(a)))
                return tqv_error_raise("qxora_write_res_file_image", AREA_LIST, 13, 0,
                                       "The QXORA resource parameter '%s' holds a line break.",
                                       ARGDESC_STRING, a->name);
    return nullptr;
}

// Writes each resource as its comment, its NAME=VALUE lines and one blank line, which is the group
// end read_image looks for. Line breaks are checked over the whole list first. An error further on
// leaves the stream half written, so the caller must not commit it.
tqv_error_t write_resources(FILE *f, const qxora_resource_t *list)
{
    if (tqv_error_t err = refuse_line_breaks(list))
        return err;
    for (const qxora_resource_t *r = list; r; r = r->next) {
        // Must come before fputs, which needs the comment this check makes sure is there.
        if (tqv_error_t err = qxora_check_resource(r))
            return err;
        fputs(r->comment, f);
        if (r->type != QXORA_RES_HEADER)
            for (const attr *a = r->entries; a; a = a->next) {
                // A missing value is written as "NAME=", so the parameter keeps its line in the
                // file.
                const char *v = first_value(a);
                fprintf(f, "%s=%s\n", a->name, v ? v : "");
            }
        fputc('\n', f);
    }
    return nullptr;
}

// Asked before a writer takes the lock, which only the super-user may hold.
tqv_error_t require_super_user()
{
    // The effective user id counts, so a program running with root's rights through set-uid
    // passes.
    if (geteuid() == 0)
        return nullptr;
    return file_error("qxora_write_res_file_image", 104, 24616,
                      "You must be the super-user to update the QXORA resource file.");
}

// The old file's second name "qxora.res.bak" for as long as the write
// lasts; false with errno when it could not be made, errno 0 when there is
// no old file.
bool link_backup(const qxora_res_file_t *h, const std::string &backup)
{
    // Two passes are enough: when the first finds a backup name left by an earlier run, it unlinks
    // that name and the second makes the link.
    for (int tries = 0; tries < 2; ++tries) {
        // A hard link, not a copy: when the new file is renamed over the old name, the backup name
        // still leads to the old contents.
        if (link(h->res_file, backup.c_str()) == 0)
            return true;
        // No old file means nothing to back up. errno is set to 0 so that the caller can tell this
        // from a failure.
        if (errno == ENOENT) {
            errno = 0;
            return false;
        }
        if (errno != EEXIST || unlink(backup.c_str()) != 0)
            return false;
    }
    return false;
}

// The new image goes to a fresh file beside the old one, written whole and
// synced before it takes the old one's name in one step: a reader sees the
// old image or the new one, never a missing or partial file, and a writer
// killed at any point leaves one of them in place.
tqv_error_t write_image_locked(qxora_res_file_t *h, const qxora_resource_t *list)
{
    // Relies on the caller holding the lock and does not check for it: the sweep and the fixed
    // backup name would clash with a second writer.
    static const char fn[] = "qxora_write_res_file_image";
    if (tqv_error_t err = require_super_user())
        return err;
    // The header text has to come first in the file. An empty list is refused in the same way and
    // reported as type 0.
    if (!list || list->type != QXORA_RES_HEADER)
        return tqv_error_raise(fn, AREA_FILE, 13, 24617,
                               "The first QXORA resource is not a header (%d).", ARGDESC_INT,
                               inttostr(list ? list->type : 0));
    // What a writer killed before its rename left beside the file.
    qj_replace_sweep(h->res_file);
    const std::string backup = std::string(h->resource_dir) + "/qxora.res.bak";
    const bool backed_up = link_backup(h, backup);
    // Without its backup an existing file is not replaced: the write ends here with the old file
    // untouched.
    if (!backed_up && errno != 0)
        return tqv_error_raise(fn, AREA_FILE, 16, 24618,
                               "Could not create QXORA resource backup file '%s'.", ARGDESC_STRING,
                               backup.c_str());
    tqv_error_t err = nullptr;
    qj_replace_t fresh;  // discarded unless committed
    FILE *f = nullptr;
    int copy = -1;
    // fchmod sets the mode whatever the umask is. 0644 lets programs of other users read the file,
    // which only root may write.
    if (qj_replace_open(&fresh, h->res_file) != 0 || fchmod(fresh.fd, 0644) != 0) {
        err = file_errno(fn, 16, 24624, "Could not create the QXORA resource file (%d)", errno);
    } else if ((copy = dup(fresh.fd)) < 0 || !(f = fdopen(copy, "w"))) {
        // fdopen works on a duplicate so that fclose closes only that one and fresh.fd stays open
        // for the commit. copy is still 0 or more here when dup worked and fdopen failed, and must
        // then be closed by hand.
        const int e = errno;
        if (copy >= 0)
            close(copy);
        err = tqv_error_raise(fn, AREA_FILE, 16, 24623, "Could not open resource file '%s' (%d).",
                              ARGDESC_STRING, h->res_file, ARGDESC_INT, inttostr(e));
    } else {
        err = write_resources(f, list);
        // fclose flushes what is still buffered, so its result can be the first sign of a full
        // disk. It has to come before the commit, or the new file could take the name without its
        // last part.
        if (fclose(f) != 0 && !err)
            err = file_errno(fn, 16, 24624, "Could not create the QXORA resource file (%d)", errno);
        if (!err && qj_replace_commit(&fresh) != 0)
            err = file_errno(fn, 16, 24624, "Could not create the QXORA resource file (%d)", errno);
    }
    // Removed after a failure too, since the resource file still has its own name then.
    if (backed_up)
        unlink(backup.c_str());
    return err;
}

// Every public call on a handle passes through here before using its paths, so a NULL handle
// becomes an error record and not a crash.
tqv_error_t check_handle(const qxora_res_file_t *h)
{
    static const char fn[] = "qxora_check_res_file";
    if (!h)
        return file_error(fn, 3, 24612, "The QXORA resource file handle has not been allocated.");
    if (!h->res_file)
        return file_error(fn, 3, 24613, "The QXORA resource file name is NULL.");
    if (!h->lock_file)
        return file_error(fn, 3, 24614, "The QXORA resource lock file name is NULL.");
    return nullptr;
}

// The image as the file holds it now, read under the lock the caller holds.
tqv_error_t fresh_image(qxora_res_file_t *h)
{
    // Unlike image_for_reading, this reads even when an image is held, so that a change is not
    // built on what another writer has since replaced.
    return read_image(h);
}

// No lock: a writer replaces the file whole in one step, so the file opened
// is an old image or a new one, whole.
tqv_error_t image_for_reading(qxora_res_file_t *h)
{
    // The image is read once per handle and then reused. A handle kept for long does not see what
    // other processes write later, until one of its own writing calls reads the file again.
    if (h->image)
        return nullptr;
    return read_image(h);
}

}  // namespace

// --- resources and lists ------------------------------------------------------

qxora_resource_t *qxora_create_resource(tqv_logger_t logger)
{
    // The new resource has no comment yet, so qxora_check_resource refuses it until
    // qxora_set_resource has filled it in.
    auto *r = static_cast<qxora_resource_t *>(calloc(1, sizeof(qxora_resource_t)));
    if (r)
        r->logger = logger;
    return r;
}

// Checks everything before it changes the resource, so a refused call leaves the old contents.
// Entries and comment are copied and stay the caller's. A header takes no entries, and any passed
// with it are ignored. An empty comment is stored as NULL, which qxora_check_resource later
// refuses.
tqv_error_t qxora_set_resource(qxora_resource_t *resource, int32_t type, const char *comment,
                               const attr *entries)
{
    static const char fn[] = "qxora_set_resource";
    if (!resource)
        return list_error(fn, 3, 24628, "Attempted to set a NULL QXORA resource.");
    if (type != QXORA_RES_HEADER && type != QXORA_RES_PARAMETER && type != QXORA_RES_SID)
        return tqv_error_raise(fn, AREA_LIST, 13, 24629, "Invalid QXORA resource type %d",
                               ARGDESC_INT, inttostr(type));
    attr *copy = nullptr;
    if (type != QXORA_RES_HEADER) {
        tqv_error_t err = type == QXORA_RES_SID ? qxora_check_SID_resource_parms(entries)
                                                : qxora_check_PARAM_resource_parms(entries);
        if (err)
            return err;
        // Copied before the old entries are freed, so the entries passed in may be the resource's
        // own. The comment is copied after the old one is freed and must not be.
        copy = attrlist_dup(entries);
    }
    attrlist_free(resource->entries);
    free(resource->comment);
    resource->type = type;
    resource->entries = copy;
    resource->comment = comment && *comment ? strdup(comment) : nullptr;
    return nullptr;
}

// Frees the whole chain, not one node. To free a single list member, its next pointer must first
// be set to NULL, as the delete and update functions do.
void qxora_destroy_resource(qxora_resource_t *resource)
{
    while (resource) {
        qxora_resource_t *next = resource->next;
        attrlist_free(resource->entries);
        free(resource->comment);
        free(resource);
        resource = next;
    }
}

// Copies this one resource only. The copy's next is NULL, so it can be linked into another list at
// once.
qxora_resource_t *qxora_dup_resource(const qxora_resource_t *resource)
{
    if (!resource)
        return nullptr;
    qxora_resource_t *copy = qxora_create_resource(resource->logger);
    if (!copy)
        return nullptr;
    copy->type = resource->type;
    copy->entries = attrlist_dup(resource->entries);
    copy->comment = resource->comment ? strdup(resource->comment) : nullptr;
    return copy;
}

// Defines what counts as the same resource, on which finding, replacing and deleting all rest. Any
// two headers match, whatever the key.
int qxora_resource_matches(const qxora_resource_t *resource, int32_t type, const attr *key)
{
    if (!resource || resource->type != type)
        return 0;
    if (type == QXORA_RES_HEADER)
        return 1;
    // The name alone decides, so a key needs no value: QVR_BUNDLING=enabled matches
    // QVR_BUNDLING=disabled, which is how an update finds the entry to replace.
    if (type == QXORA_RES_PARAMETER)
        return resource->entries && key && strcmp(resource->entries->name, key->name) == 0 ? 1 : 0;
    // SID entries are told apart by the value of QVR_ORACLE_SID, compared with regard to case.
    // When either side has no such value they do not match.
    const char *a = first_value(attrlist_find(resource->entries, "QVR_ORACLE_SID"));
    const char *b = first_value(attrlist_find(key, "QVR_ORACLE_SID"));
    return a && b && strcmp(a, b) == 0 ? 1 : 0;
}

int qxora_resources_match(const qxora_resource_t *a, const qxora_resource_t *b)
{
    return a && b ? qxora_resource_matches(a, b->type, b->entries) : 0;
}

// Finding nothing is not an error: the result is success with *out NULL. With an empty list the
// function returns before it clears *out, so the caller should set it beforehand. What is returned
// is a copy for the caller to destroy.
tqv_error_t qxora_get_resource_from_list(const qxora_resource_t *list, int32_t type,
                                         const attr *key, qxora_resource_t **out)
{
    if (!out)
        return list_error("qxora_get_resource_from_list", 13, 24602,
                          "The QXORA resource return container is NULL.");
    if (!list)
        return nullptr;
    *out = nullptr;
    for (const qxora_resource_t *r = list; r; r = r->next)
        if (qxora_resource_matches(r, type, key)) {
            *out = qxora_dup_resource(r);
            if (!*out)
                return list_error("qxora_get_resource_from_list", 3, 24633,
                                  "Could not duplicate QXORA resource.");
            return nullptr;
        }
    return nullptr;
}

// Removes the first match only. The loop keeps the address of the link that leads to the node, so
// the first node is unlinked like any other. No match is an error, code 9, which keeps a caller
// from rewriting the file for nothing.
tqv_error_t qxora_delete_resource_from_list(qxora_resource_t **list, int32_t type, const attr *key)
{
    static const char fn[] = "qxora_delete_resource_from_list";
    if (!list || !*list)
        return list_error(fn, 13, 24631, "The QXORA list is empty.");
    for (qxora_resource_t **link = list; *link; link = &(*link)->next)
        if (qxora_resource_matches(*link, type, key)) {
            qxora_resource_t *gone = *link;
            *link = gone->next;
            // Cut off from the rest first, as qxora_destroy_resource would otherwise free
            // everything behind it.
            gone->next = nullptr;
            qxora_destroy_resource(gone);
            return nullptr;
        }
    return list_error(fn, 9, 24632, "The QXORA resource does not exist.");
}

// Replaces the matching resource in place, or appends when there is none, so the order of the file
// stays stable and its header stays first. The list gets a copy and the resource passed in remains
// the caller's. *list may be NULL, which starts a new list; only a NULL list pointer is refused.
tqv_error_t qxora_update_resource_list(const qxora_resource_t *resource, qxora_resource_t **list)
{
    static const char fn[] = "qxora_update_resource_list";
    if (tqv_error_t err = qxora_check_resource(resource))
        return err;
    if (!list)
        return list_error(fn, 13, 24631, "The QXORA list is empty.");
    qxora_resource_t *copy = qxora_dup_resource(resource);
    if (!copy)
        return list_error(fn, 3, 24633, "Could not duplicate QXORA resource.");
    qxora_resource_t **link = list;
    for (; *link; link = &(*link)->next)
        if (qxora_resources_match(*link, resource)) {
            // The copy takes over the rest of the list before the old node is cut off and
            // destroyed. In another order the rest would be freed or lost.
            copy->next = (*link)->next;
            (*link)->next = nullptr;
            qxora_destroy_resource(*link);
            *link = copy;
            return nullptr;
        }
    *link = copy;
    return nullptr;
}

// The conditions a resource must meet to go into a list or the file. Values are not looked at
// here; qxora_set_resource has them checked when the resource is filled.
tqv_error_t qxora_check_resource(const qxora_resource_t *resource)
{
    static const char fn[] = "qxora_check_resource";
    if (!resource)
        return list_error(fn, 3, 24640, "The QXORA resource is NULL.");
    if (resource->type < QXORA_RES_HEADER || resource->type > QXORA_RES_SID)
        return tqv_error_raise(fn, AREA_LIST, 3, 24641, "Invalid QXORA resource type (%d).",
                               ARGDESC_INT, inttostr(resource->type));
    if (resource->type != QXORA_RES_HEADER && !resource->entries)
        return list_error(fn, 3, 24642, "The QXORA resource has an empty parameter list.");
    if (!resource->comment)
        return list_error(fn, 3, 24643, "The QXORA resource does not have the comment field set.");
    return nullptr;
}

// Checks names only: each must be in Sid_names, and the SID, home and connect file must be there.
// An entry without a value passes, so qxora_update_SID_in_res_file tests the required values
// itself.
tqv_error_t qxora_check_SID_resource_parms(const attr *entries)
{
    static const char fn[] = "qxora_check_SID_resource_parms";
    if (!entries)
        return list_error(fn, 13, 24634, "The QXORA resource parameter list is empty.");
    for (const attr *a = entries; a; a = a->next) {
        bool known = false;
        for (const char *n : Sid_names)
            known = known || strcmp(a->name, n) == 0;
        if (!known)
            return tqv_error_raise(
                fn, AREA_LIST, 13, 24635,
                "The QXORA resource parameter list contains the invalid element '%s'.",
                ARGDESC_STRING, a->name);
    }
    auto has = [&](const char *n) {
        for (const attr *a = entries; a; a = a->next)
            if (strcmp(a->name, n) == 0)
                return true;
        return false;
    };
    if (!has(Sid_names[0]) || !has(Sid_names[1]) || !has(Sid_names[2]))
        return tqv_error_raise(
            fn, AREA_LIST, 13, 24636,
            "The QXORA resource parameter list for a SID requires the %s, %s and %s information.",
            ARGDESC_STRING, Sid_names[0], ARGDESC_STRING, Sid_names[1], ARGDESC_STRING,
            Sid_names[2]);
    return nullptr;
}

// A parameter resource holds exactly one entry, because qxora_resource_matches looks only at the
// first one's name. A name that check_value does not know is accepted.
tqv_error_t qxora_check_PARAM_resource_parms(const attr *entries)
{
    static const char fn[] = "qxora_check_PARAM_resource_parms";
    if (!entries)
        return list_error(fn, 13, 24634, "The QXORA resource parameter list is empty.");
    if (entries->next)
        return list_error(fn, 13, 24637,
                          "The QXORA resource parameter list can only contain one entry.");
    return check_value(entries->name, first_value(entries));
}

// Works out the type from the names alone, as the file does not store it. The comment comes from
// the built-in texts, so comments edited by hand in the file are replaced at the next write. The
// caller frees *comment.
tqv_error_t qxora_get_res_file_type_and_comment(const attr *entries, int32_t *type, char **comment)
{
    static const char fn[] = "qxora_get_res_file_type_and_comment";
    if (!entries)
        return file_error(fn, 3, 24601, "The QXORA resource parameters are NULL.");
    if (!type)
        return file_error(fn, 3, 24605, "The QXORA resource type pointer is NULL.");
    if (!comment)
        return file_error(fn, 3, 24606, "The QXORA resource comment pointer is NULL.");
    const char *text = nullptr;
    // The first entry's name alone makes a group a parameter. If a known parameter is followed by
    // other entries without a blank or comment line between, qxora_set_resource then refuses the
    // group for having more than one entry.
    if (const Parameter *p = find_parameter(entries->name)) {
        *type = QXORA_RES_PARAMETER;
        text = p->comment;
    } else {
        // A SID group may have its entries in any order, so all of them are searched.
        for (const attr *a = entries; a && !text; a = a->next)
            if (strcmp(a->name, "QVR_ORACLE_SID") == 0)
                text = Sid_text;
        if (!text)
            return file_error(fn, 106, 24607, "The QXORA resource type can not be determined.");
        *type = QXORA_RES_SID;
    }
    *comment = strdup(text);
    return nullptr;
}

void qxora_log_resource(tqv_logger_t logger, const qxora_resource_t *resource)
{
    if (!resource)
        return;
    tqv_logger_plain_text_msg(logger, "\ttype: %d", resource->type);
    for (const attr *a = resource->entries; a; a = a->next) {
        const char *v = first_value(a);
        // A missing value shows as "Null" in the log, while the file gets an empty one.
        tqv_logger_plain_text_msg(logger, "\t%s=%s", a->name, v ? v : "Null");
    }
}

// --- the handle -----------------------------------------------------------

qxora_res_file_t *qxora_create_res_file(tqv_logger_t logger)
{
    // Both directories have to be known: the resource file lives in one, its lock file in the
    // other. Nothing is opened here, so a handle can be made before the file exists.
    const char *resdir = find_qvrapps_resdir();
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    const char *tmpdir = tmp.shown();
    if (!resdir || !*resdir || !*tmpdir)
        return nullptr;
    auto *h = static_cast<qxora_res_file_t *>(calloc(1, sizeof(qxora_res_file_t)));
    if (!h)
        return nullptr;
    // Must be set before anything can fail: calloc leaves 0, which is a valid descriptor, and
    // qxora_destroy_res_file would close it.
    h->lock_fd = -1;
    h->logger = logger;
    h->resource_dir = strdup(resdir);
    h->res_file = path_concat(resdir, "qxora.res");
    h->lock_file = path_concat(tmpdir, "qxora.res.lck");
    // The destroy function copes with a half-filled handle, since free accepts NULL, so one test
    // covers all three strings.
    if (!h->resource_dir || !h->res_file || !h->lock_file) {
        qxora_destroy_res_file(h);
        return nullptr;
    }
    return h;
}

// Also gives up a lock the handle still holds. The image goes with the handle, but resources
// handed out by the get functions are copies and stay valid.
void qxora_destroy_res_file(qxora_res_file_t *handle)
{
    if (!handle)
        return;
    if (handle->stream)
        fclose(handle->stream);
    release_lock(handle);
    free(handle->resource_dir);
    free(handle->res_file);
    free(handle->lock_file);
    qxora_destroy_resource(handle->image);
    free(handle);
}

// Any failure of stat counts as absent, not only a missing file, and so does an unusable handle.
int qxora_res_file_exists(qxora_res_file_t *handle)
{
    if (tqv_error_t err = check_handle(handle)) {
        tqv_error_destroy(err);
        return 0;
    }
    struct stat st;
    const bool there = stat(handle->res_file, &st) == 0;
    tqv_logger_msg(handle->logger,
                   there ? "The QXORA resource file '%s' exists."
                         : "The QXORA resource file '%s' does not exist.",
                   handle->res_file);
    return there ? 1 : 0;
}

// Builds the contents of a new file: the header, then one resource per row of Parameters. It holds
// no SID entries. On failure the part built so far is freed and *list is NULL, so the caller never
// gets half a list.
tqv_error_t qxora_get_Default_resources(qxora_res_file_t *handle, qxora_resource_t **list)
{
    static const char fn[] = "qxora_get_Default_resources";
    if (tqv_error_t err = check_handle(handle))
        return err;
    if (!list)
        return file_error(fn, 13, 24602, "The QXORA resource return container is NULL.");
    *list = nullptr;
    qxora_resource_t *r = qxora_create_resource(handle->logger);
    tqv_error_t err = r ? qxora_set_resource(r, QXORA_RES_HEADER, Header_text, nullptr)
                        : file_error(fn, 3, 24604, "The QXORA resource could not be allocated.");
    if (!err)
        err = qxora_update_resource_list(r, list);
    qxora_destroy_resource(r);
    for (const Parameter &p : Parameters) {
        if (err)
            break;
        attr *entries = nullptr;
        attrlist_add(&entries, p.name, p.value);
        r = qxora_create_resource(handle->logger);
        err = r ? qxora_set_resource(r, QXORA_RES_PARAMETER, p.comment, entries)
                : file_error(fn, 3, 24604, "The QXORA resource could not be allocated.");
        if (!err)
            err = qxora_update_resource_list(r, list);
        // The list holds its own copy by now, so the working resource and its entries are freed in
        // each round, failed or not.
        qxora_destroy_resource(r);
        attrlist_free(entries);
    }
    if (err) {
        qxora_destroy_resource(*list);
        *list = nullptr;
    }
    return err;
}

namespace {

// Who recreated a missing resource file, for whoever reads the messages.
void say_recreated(bool ok)
{
    // The buffers start out empty so that the message can be printed even if one of the lookups
    // leaves its buffer untouched.
    char prog[4096] = "";
    char user[32] = "";
    char host[256] = "";
    qj_get_progname(prog, sizeof prog);
    getusername(user, sizeof user);
    qj_gethostname(host, sizeof host);
    if (ok)
        msg_print(62157, 0, MSG_STDERR,
                  " '%s' Successfully created the QXORA resource file by user: '%s' on host:'%s'",
                  ARGDESC_STRING, prog, ARGDESC_STRING, user, ARGDESC_STRING, host);
    else
        msg_print(62156, 3000, MSG_STDERR,
                  " '%s' Failed to create the QXORA resource file by user: '%s' on host:'%s'",
                  ARGDESC_STRING, prog, ARGDESC_STRING, user, ARGDESC_STRING, host);
}

}  // namespace

// Brings the file up to date by laying its contents over the defaults: values in the file win,
// parameters it lacks are added, and SID entries follow at the end. A file that holds only
// QVR_BUNDLING=enabled keeps that value and gains the other parameters with their defaults.
tqv_error_t qxora_validate_res_file(qxora_res_file_t *handle)
{
    if (tqv_error_t err = check_handle(handle))
        return err;
    qxora_resource_t *merged = nullptr;
    tqv_error_t err = require_super_user();
    if (!err)
        err = take_lock(handle);
    if (!err)
        err = qxora_get_Default_resources(handle, &merged);
    struct stat st;
    bool missing = false;
    if (!err && stat(handle->res_file, &st) == 0) {
        // The file is read again under the lock. If that fails, the loop below does not run and
        // the file is not rewritten, so an unreadable entry does not cost the others.
        err = fresh_image(handle);
        for (const qxora_resource_t *r = handle->image; r && !err; r = r->next)
            err = qxora_update_resource_list(r, &merged);
    } else if (!err) {
        // errno is still the one from stat, as nothing has been called in between.
        missing = errno == ENOENT;
    }
    if (!err)
        err = write_image_locked(handle, merged);
    // missing is set only when all steps before the write went well, so the message tells how the
    // write itself ended.
    if (missing)
        say_recreated(err == nullptr);
    // On success the merged list becomes the handle's image. Setting merged to NULL passes the
    // ownership on, and the destroy call below then frees nothing.
    if (!err) {
        qxora_destroy_resource(handle->image);
        handle->image = merged;
        merged = nullptr;
    }
    qxora_destroy_resource(merged);
    // Reached on every path after the first check, also when the lock was never taken, which
    // release_lock allows for.
    release_lock(handle);
    return err;
}

// Puts one or more resources into the file and leaves the list passed in to the caller. The file
// must already exist: without one, fresh_image fails with code 103. qxora_validate_res_file is the
// call that creates it.
tqv_error_t qxora_update_res_file(qxora_res_file_t *handle, const qxora_resource_t *resources)
{
    if (tqv_error_t err = check_handle(handle))
        return err;
    if (!resources)
        return file_error("qxora_update_res_file", 13, 24600,
                          "The list of new QXORA resources is empty.");
    tqv_error_t err = require_super_user();
    if (!err)
        err = take_lock(handle);
    // The change goes onto the file as it is under the lock, not onto an older image.
    if (!err)
        err = fresh_image(handle);
    tqv_logger_msg(handle->logger, "%s: Adding new resources...", "qxora_update_res_file");
    // Each resource replaces its match or is appended. The first one refused ends the loop, and
    // the file is then not written at all.
    for (const qxora_resource_t *r = resources; r && !err; r = r->next)
        err = qxora_update_resource_list(r, &handle->image);
    if (!err) {
        tqv_logger_msg(handle->logger, "%s: Writing out the QXORA resource file image.",
                       "qxora_update_res_file");
        err = write_image_locked(handle, handle->image);
    }
    release_lock(handle);
    return err;
}

// When nothing matches, the result is success with *out NULL, so callers must test both. A found
// resource is a copy that the caller destroys.
tqv_error_t qxora_get_resource_from_res_file(qxora_res_file_t *handle, int32_t type,
                                             const attr *key, qxora_resource_t **out)
{
    if (tqv_error_t err = check_handle(handle))
        return err;
    if (!out)
        return file_error("qxora_get_resource_from_res_file", 13, 24602,
                          "The QXORA resource return container is NULL.");
    *out = nullptr;
    if (tqv_error_t err = image_for_reading(handle))
        return err;
    return qxora_get_resource_from_list(handle->image, type, key, out);
}

// Merges the whole image, header included, into the list *out holds, so *out must be NULL or a
// valid list. On an error that entire list is freed, along with whatever the caller had in it.
tqv_error_t qxora_get_resources_from_res_file(qxora_res_file_t *handle, qxora_resource_t **out)
{
    if (tqv_error_t err = check_handle(handle))
        return err;
    if (!out)
        return file_error("qxora_get_resources_from_res_file", 13, 24602,
                          "The QXORA resource return container is NULL.");
    tqv_error_t err = image_for_reading(handle);
    // handle->image may still be NULL after a failed read, in which case the loop does not start.
    for (const qxora_resource_t *r = handle->image; r && !err; r = r->next)
        err = qxora_update_resource_list(r, out);
    if (err) {
        qxora_destroy_resource(*out);
        *out = nullptr;
    }
    return err;
}

// A resource that is not there gives error 9 and the file is not rewritten. Asking for the header
// gets as far as the write, which refuses a list without one, so the file stays as it was.
tqv_error_t qxora_delete_resource_from_res_file(qxora_res_file_t *handle, int32_t type,
                                                const attr *key)
{
    if (tqv_error_t err = check_handle(handle))
        return err;
    tqv_error_t err = require_super_user();
    if (!err)
        err = take_lock(handle);
    if (!err)
        err = fresh_image(handle);
    if (!err)
        err = qxora_delete_resource_from_list(&handle->image, type, key);
    if (!err)
        err = write_image_locked(handle, handle->image);
    release_lock(handle);
    return err;
}

// A SID already in the file is replaced whole, not merged: when tns_admin is NULL, an earlier
// QVR_ORACLE_TNS_ADMIN value is not carried over.
tqv_error_t qxora_update_SID_in_res_file(qxora_res_file_t *handle, const char *sid,
                                         const char *oracle_home, const char *tns_admin,
                                         const char *lib_path, const char *connect_file)
{
    static const char fn[] = "qxora_update_SID_in_res_file";
    if (tqv_error_t err = check_handle(handle))
        return err;
    auto shown = [](const char *s) { return s ? s : "NULL"; };
    tqv_logger_msg(handle->logger, "\tSID: %s", shown(sid));
    tqv_logger_msg(handle->logger, "\tOracle Home: %s", shown(oracle_home));
    tqv_logger_msg(handle->logger, "\tTNS Path: %s", shown(tns_admin));
    tqv_logger_msg(handle->logger, "\tLibrary Path: %s", shown(lib_path));
    tqv_logger_msg(handle->logger, "\tConnection File Path: %s", shown(connect_file));
    // qxora_check_SID_resource_parms tests only that the names are there, and all five are added
    // below, so missing values have to be caught here. The TNS and library paths may be NULL.
    if (!sid || !oracle_home || !connect_file)
        return file_error(
            fn, 13, 24603,
            "The values ORACLE_SID, ORACLE_HOME, and QXORA_CONNECT_FILE must be set.");
    attr *entries = nullptr;
    attrlist_add(&entries, "QVR_ORACLE_CONNECT_FILE", connect_file);
    attrlist_add(&entries, "QVR_ORACLE_LIB_PATH", lib_path);
    attrlist_add(&entries, "QVR_ORACLE_TNS_ADMIN", tns_admin);
    attrlist_add(&entries, "QVR_ORACLE_HOME", oracle_home);
    attrlist_add(&entries, "QVR_ORACLE_SID", sid);
    qxora_resource_t *r = qxora_create_resource(handle->logger);
    tqv_error_t err = r ? qxora_set_resource(r, QXORA_RES_SID, Sid_text, entries)
                        : file_error(fn, 3, 24604, "The QXORA resource could not be allocated.");
    // The check for the super-user, the lock and the fresh read all happen in this call, so no
    // lock is needed before it.
    if (!err)
        err = qxora_update_res_file(handle, r);
    qxora_destroy_resource(r);
    attrlist_free(entries);
    return err;
}

// Runs the save program on the resource file, with the extra arguments placed before the file
// name. The file must hold a QVR_QXPATH that is not empty, though its value is not part of the
// command. When one of these checks fails, *output is left untouched.
tqv_error_t qxora_save_res_file(qxora_res_file_t *handle, const val *extra, char **output)
{
    static const char fn[] = "qxora_save_res_file";
    if (tqv_error_t err = check_handle(handle))
        return err;
    attr *key = nullptr;
    // A parameter is looked up by name only, so the key carries no value.
    attrlist_add(&key, "QVR_QXPATH", nullptr);
    qxora_resource_t *qxpath = nullptr;
    tqv_error_t err = qxora_get_resource_from_res_file(handle, QXORA_RES_PARAMETER, key, &qxpath);
    attrlist_free(key);
    if (err)
        return err;
    const char *value = qxpath ? first_value(qxpath->entries) : nullptr;
    if (!qxpath)
        err = file_error(fn, 3, 24608,
                         "The QXORA resource file does not contain the QVR_QXPATH resource.");
    else if (!value || !*value)
        err = file_error(fn, 3, 24609, "The QVR_QXPATH resource has an empty value.");
    qxora_destroy_resource(qxpath);
    if (err)
        return err;
    std::vector<std::string> args;
    if (char *save = krix_get_save_binary_pathname()) {
        args.emplace_back(save);
        free(save);
    }
    // Without a save program there is nothing to run: the run fails.
    if (!args.empty()) {
        for (const val *v = extra; v; v = v->next)
            args.emplace_back(v->text);
        args.emplace_back(handle->res_file);
    }
    // The pointers lead into the strings of args, so args must be complete before this and must
    // not grow afterwards: a reallocation would move short strings and leave the pointers
    // dangling.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char *text = nullptr;
    // The program's text is asked for only when the caller wants it. An empty argument list counts
    // as -1, the same as a run that failed.
    const int rc = args.empty() ? -1
                                : qxora_spawn_and_wait(handle->logger, argv.data(), nullptr, 0,
                                                       output ? &text : nullptr);
    // Only -1 is reported as a failure to save; any other result leaves err NULL.
    if (rc == -1)
        err = output ? tqv_error_raise(fn, AREA_FILE, 16, 24610,
                                       "The QXORA resource file could not be saved:\n%s.",
                                       ARGDESC_STRING, text ? text : "NULL")
                     : file_error(fn, 16, 24611, "The QXORA resource file could not be saved.");
    // Handed over after success as well as failure, and may be NULL. From here on the text is the
    // caller's to free.
    if (output)
        *output = text;
    return err;
}
