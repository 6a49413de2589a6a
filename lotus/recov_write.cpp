// One restored file written beside its final name and renamed over it when whole.
#include "lotus/recov_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "liblocal/fs/qjstale.h"
#include "lotus/recov_target.h"

namespace {

// ".krix.<owned part>." in front of the final base name: hidden, never the
// name of another file, the base name's end (a database's ".nsf") kept, and
// the maker named (qjstale.h), so a later run clears what a killed one left.
constexpr char PREFIX[] = ".krix.";
// The same beside a database this process takes offline, until it is online again.
constexpr char OFFLINE_PREFIX[] = ".krix-offline.";
// The longest owned part (qjstale.h).
constexpr size_t OWNED_MAX = 56;

// A final name split so that a temporary or marker can be built in the same directory, which keeps
// the later rename within one file system.
struct Beside {
    std::string dir;   // with its '/', or empty for the working directory
    std::string base;  // the final base name, its end alone when too long
};

// "/data/mail/a.nsf" gives "/data/mail/" and "a.nsf".
Beside beside(const std::string &final)
{
    const size_t slash = final.rfind('/');
    Beside b{slash == std::string::npos ? "" : final.substr(0, slash + 1),
             slash == std::string::npos ? final : final.substr(slash + 1)};
    // Reckoned with the longer of the two prefixes, so temporaries and markers share one base.
    // With NAME_MAX 255 this is 14 + 56 + 1 = 71, which leaves 184 bytes: of a base of 200 the
    // last 184 are kept.
    const size_t fixed = sizeof OFFLINE_PREFIX - 1 + OWNED_MAX + 1;
    if (b.base.size() + fixed > NAME_MAX)
        b.base = b.base.substr(b.base.size() - (NAME_MAX - fixed));
    return b;
}

// What qj_sweep_stale finds of prefix and the base in b's directory.
int sweep(const Beside &b, const char *prefix,
          const std::function<bool(const std::string &)> &remove, bool mine_too = false)
{
    const int dir = open(b.dir.empty() ? "." : b.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    const int n = qj_sweep_stale(dir, prefix, "." + b.base, remove, mine_too);
    close(dir);
    return n;
}

// Closes and removes nothing, so descriptors and the temporary must be dealt with first.
void forget(recov_write_state *w)
{
    *w = recov_write_state{};
}

errinfo *not_on_disk(int code)
{
    return msg_create(80626, 53000, "The call to write() failed, errno = %d (%s).", ARGDESC_INT,
                      inttostr(code), ARGDESC_STRING, strerror(code));
}

}  // namespace

// Returns 0 or an errno value. The aside name and offline flag are left alone, because
// prepare_in_place has set them for this very target.
int recov_write_open(qxlotus_recov_t *ctx, const char *final)
{
    recov_write_state &w = ctx->write;
    if (!w.temporary.empty()) {
        close(w.fd);
        unlink(w.temporary.c_str());
        w.temporary.clear();
        w.fd = -1;
    }
    const Beside b = beside(final);
    sweep(b, PREFIX, [&](const std::string &name) {
        tqv_logger_msg_level(ctx->logger, 2,
                             "Removing the temporary file '%s%s' that an ended restore left.",
                             b.dir.c_str(), name.c_str());
        return true;
    });
    std::string name;
    int fd = -1;
    // Only a name already taken is worth another try, up to 17 in all; other errors return at
    // once.
    for (int tries = 0; fd < 0; ++tries) {
        name = b.dir + PREFIX + qj_owned_part() + "." + b.base;
        // O_EXCL makes sure that the file is new, so nothing existing is written into, and 0600
        // keeps the contents private until the final mode is set.
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || tries == 16))
            return errno;
    }
    // Two descriptors for one open file: targetFd takes the data and is closed first, while w.fd
    // stays open for the owner, the mode and the fsync in the commit.
    const int data = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (data < 0) {
        const int code = errno;
        close(fd);
        unlink(name.c_str());
        return code;
    }
    w.final = final;
    w.temporary = name;
    w.fd = fd;
    ctx->targetFd = data;
    return 0;
}

const char *recov_write_path(const qxlotus_recov_t *ctx)
{
    return ctx->write.temporary.empty() ? ctx->recFileName : ctx->write.temporary.c_str();
}

void recov_write_set_aside(qxlotus_recov_t *ctx, const char *aside)
{
    ctx->write.aside = aside ? aside : "";
}

// Works on the descriptor, so it reaches the temporary and not the old file that still holds the
// final name.
int recov_write_chown(qxlotus_recov_t *ctx, int uid, int gid)
{
    if (ctx->write.fd < 0)
        return EBADF;
    return fchown(ctx->write.fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : errno;
}

int recov_write_chmod(qxlotus_recov_t *ctx, unsigned mode)
{
    if (ctx->write.fd < 0)
        return EBADF;
    // Drops the file type bits of a saved st_mode: 0100644 becomes 0644.
    return fchmod(ctx->write.fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

errinfo *recov_write_commit(qxlotus_recov_t *ctx)
{
    recov_write_state &w = ctx->write;
    if (w.temporary.empty())
        return nullptr;
    // A full disk or a lost server of a network file system shows here at the latest.
    if (fsync(w.fd) != 0 || close(w.fd) != 0) {
        // Saved first, since the clean-up calls overwrite errno.
        const int code = errno;
        errinfo *err = not_on_disk(code);
        recov_write_discard(ctx);
        return err;
    }
    w.fd = -1;
    bool moved = false;
    // From this rename until the next one the final name is absent; without an aside name the
    // second rename replaces the old file in one step.
    if (!w.aside.empty()) {
        if (rename(w.final.c_str(), w.aside.c_str()) == 0)
            moved = true;
        else if (errno != ENOENT) {
            const int code = errno;
            errinfo *err = msg_create(0, 53000, "The file '%s' could not be moved to '%s': %s",
                                      ARGDESC_STRING, w.final.c_str(), ARGDESC_STRING,
                                      w.aside.c_str(), ARGDESC_STRING, strerror(code));
            recov_write_discard(ctx);
            return err;
        }
    }
    if (rename(w.temporary.c_str(), w.final.c_str()) != 0) {
        const int code = errno;
        // Gives the old file its name back, so a failed restore leaves the target as it was.
        if (moved)
            rename(w.aside.c_str(), w.final.c_str());
        errinfo *err = msg_create(0, 53000, "The restored file could not take the name '%s': %s",
                                  ARGDESC_STRING, w.final.c_str(), ARGDESC_STRING, strerror(code));
        recov_write_discard(ctx);
        return err;
    }
    // Clears the offline flag too, without bringing the database online: that is left to
    // getDatabasesOnline.
    forget(&w);
    return nullptr;
}

errinfo *recov_write_end(qxlotus_recov_t *ctx)
{
    // Both 0 and -1 in targetFd stand for no open target.
    if (ctx->write.temporary.empty() && (ctx->targetFd == 0 || ctx->targetFd == -1))
        return nullptr;
    if (!ctx->modeRestored) {
        // The mask can only be read by setting it, so it is put back at once. With 027 the default
        // becomes 0755 & ~027 = 0750.
        const mode_t mask = umask(0);
        umask(mask);
        if (const int code = recov_write_chmod(ctx, 0755 & ~mask))
            tqv_logger_msg_level(ctx->logger, 5, "Unable to change mode of %s. Error:%d",
                                 ctx->recFileName, code);
    }
    if (ctx->targetFd != 0 && ctx->targetFd != -1 && close(ctx->targetFd) != 0) {
        const int code = errno;
        // Marked closed before the discard, which would otherwise close the same number again.
        ctx->targetFd = -1;
        recov_write_discard(ctx);
        return msg_create(80617, 53000, "The call to close() failed, errno = %d (%s).", ARGDESC_INT,
                          inttostr(code), ARGDESC_STRING, strerror(code));
    }
    ctx->targetFd = -1;
    return recov_write_commit(ctx);
}

// Undoes an item that was not committed. The state is cleared at the end, so a further call does
// nothing.
void recov_write_discard(qxlotus_recov_t *ctx)
{
    recov_write_state &w = ctx->write;
    if (!w.temporary.empty()) {
        // targetFd is closed only along with a temporary, as only then did recov_write_open set
        // it.
        if (ctx->targetFd >= 0) {
            close(ctx->targetFd);
            ctx->targetFd = -1;
        }
        if (w.fd >= 0)
            close(w.fd);
        if (unlink(w.temporary.c_str()) != 0 && errno != ENOENT)
            tqv_logger_msg_level(ctx->logger, 1, "Unable to remove %s. Error:%d",
                                 w.temporary.c_str(), errno);
    }
    // The old database is whole and where it was: Notes may serve it again.
    if (w.offline) {
        if (errinfo *err = bringDatabaseOnline(ctx, w.final.c_str())) {
            tqv_logger_errinfo_msg_level(ctx->logger, 0, err);
            msg_free(err);
        } else {
            recov_write_unmark_offline(w.final.c_str());
        }
    }
    forget(&w);
}

// The marker is an empty file; its name alone tells which process took which database offline. It
// returns 0 or an errno value, and must succeed before Notes is asked.
int recov_write_mark_offline(const char *final)
{
    const Beside b = beside(final);
    for (int tries = 0;; ++tries) {
        const std::string name = b.dir + OFFLINE_PREFIX + qj_owned_part() + "." + b.base;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
        if (fd >= 0) {
            close(fd);
            return 0;
        }
        if (errno != EEXIST || tries == 16)
            return errno;
    }
}

void recov_write_unmark_offline(const char *final)
{
    // This process's and those of restores that ended: the database is online.
    sweep(beside(final), OFFLINE_PREFIX, {}, true);
}

// Run before a target is prepared. Markers of restores still running are passed over, as the sweep
// is not told to include this process's own.
void recov_write_online_left(qxlotus_recov_t *ctx, const char *final)
{
    const Beside b = beside(final);
    sweep(b, OFFLINE_PREFIX, [&](const std::string &name) {
        pid_t pid = 0;
        uint64_t start = 0;
        // Cuts the owned part out of the marker's name: for "a.nsf" and an owned part of 20
        // characters the name has 14 + 20 + 1 + 5 = 40, and 40 - 14 - 5 - 1 gives the 20 back.
        const size_t fixed = sizeof OFFLINE_PREFIX - 1;
        qj_owned_part_parse(std::string_view(name).substr(fixed,
                                                          name.size() - fixed - b.base.size() - 1),
                            &pid, &start);
        errinfo *note = msg_create(0, 52000,
                                   "The database %s was left offline by the restore process %d, "
                                   "which has ended. Bringing it online.",
                                   ARGDESC_STRING, final, ARGDESC_INT,
                                   inttostr(static_cast<int>(pid)));
        tqv_logger_errinfo_msg_level(ctx->logger, 0, note);
        msg_free(note);
        // The marker stays for the next run when Notes refuses.
        errinfo *err = bringDatabaseOnline(ctx, final);
        if (!err)
            return true;
        tqv_logger_errinfo_msg_level(ctx->logger, 0, err);
        msg_free(err);
        return false;
    });
}
