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

#include "lotus/recov_target.h"

namespace {

// ".krixXXXXXX." in front of the final base name: hidden, never the name
// of another file, and the base name's end (a database's ".nsf") kept.
constexpr char PREFIX[] = ".krix";
constexpr size_t RANDOM = 6;

std::string temporary_template(const std::string &final, size_t *suffix)
{
    const size_t slash = final.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : final.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? final : final.substr(slash + 1);
    const size_t fixed = sizeof PREFIX - 1 + RANDOM + 1;
    if (base.size() + fixed > NAME_MAX)
        base = base.substr(base.size() - (NAME_MAX - fixed));
    *suffix = base.size() + 1;
    return dir + PREFIX + std::string(RANDOM, 'X') + "." + base;
}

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

int recov_write_open(qxlotus_recov_t *ctx, const char *final)
{
    recov_write_state &w = ctx->write;
    if (!w.temporary.empty()) {
        close(w.fd);
        unlink(w.temporary.c_str());
        w.temporary.clear();
        w.fd = -1;
    }
    size_t suffix = 0;
    std::string name = temporary_template(final, &suffix);
    const int fd = mkostemps(name.data(), static_cast<int>(suffix), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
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
    return fchmod(ctx->write.fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

errinfo *recov_write_commit(qxlotus_recov_t *ctx)
{
    recov_write_state &w = ctx->write;
    if (w.temporary.empty())
        return nullptr;
    // A full disk or a lost server of a network file system shows here at the latest.
    if (fsync(w.fd) != 0 || close(w.fd) != 0) {
        const int code = errno;
        errinfo *err = not_on_disk(code);
        recov_write_discard(ctx);
        return err;
    }
    w.fd = -1;
    bool moved = false;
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
        if (moved)
            rename(w.aside.c_str(), w.final.c_str());
        errinfo *err = msg_create(0, 53000, "The restored file could not take the name '%s': %s",
                                  ARGDESC_STRING, w.final.c_str(), ARGDESC_STRING, strerror(code));
        recov_write_discard(ctx);
        return err;
    }
    forget(&w);
    return nullptr;
}

errinfo *recov_write_end(qxlotus_recov_t *ctx)
{
    if (ctx->write.temporary.empty() && (ctx->targetFd == 0 || ctx->targetFd == -1))
        return nullptr;
    if (!ctx->modeRestored) {
        const mode_t mask = umask(0);
        umask(mask);
        if (const int code = recov_write_chmod(ctx, 0755 & ~mask))
            tqv_logger_msg_level(ctx->logger, 5, "Unable to change mode of %s. Error:%d",
                                 ctx->recFileName, code);
    }
    if (ctx->targetFd != 0 && ctx->targetFd != -1 && close(ctx->targetFd) != 0) {
        const int code = errno;
        ctx->targetFd = -1;
        recov_write_discard(ctx);
        return msg_create(80617, 53000, "The call to close() failed, errno = %d (%s).", ARGDESC_INT,
                          inttostr(code), ARGDESC_STRING, strerror(code));
    }
    ctx->targetFd = -1;
    return recov_write_commit(ctx);
}

void recov_write_discard(qxlotus_recov_t *ctx)
{
    recov_write_state &w = ctx->write;
    if (!w.temporary.empty()) {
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
    if (w.offline)
        if (errinfo *err = bringDatabaseOnline(ctx, w.final.c_str())) {
            tqv_logger_errinfo_msg_level(ctx->logger, 0, err);
            msg_free(err);
        }
    forget(&w);
}
