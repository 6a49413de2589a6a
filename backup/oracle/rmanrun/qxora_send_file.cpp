// The send text with an encryption phrase handed over in a private file.
#include "backup/oracle/rmanrun/qxora_send_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjpwd.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr int CODE_NOMEM = 1;
constexpr int CODE_FILE = 16;
constexpr int CODE_VALUE = 19;
constexpr int RMAN_AREA = 101;
constexpr size_t ORACLE_SEND_LIMIT = 512;

tqv_error_t fail(char **send, tqv_error_t err)
{
    free(*send);
    *send = nullptr;
    return err;
}

// What the library is to parse: the QVR_ENV text itself.
std::string env_text(const qxora_agent_t *a, const std::string &send)
{
    std::string inner = send.substr(strlen("send '"), send.size() - strlen("send '") - 1);
    if (inner.rfind("QVR_ENV=(", 0) != 0 && a->send_full)
        return a->send_full;
    return inner;
}

bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

tqv_error_t qxora_agent_send_through_file(qxora_agent_t *a, char **send, std::string *path)
{
    static const char fn[] = "qxora_agent_send_through_file";
    path->clear();
    if (!*send || !strstr(*send, "QVR_ENCRYPTION_PHRASES"))
        return nullptr;
    const std::string text = env_text(a, *send) + "\n";
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (a->oracle_user && *a->oracle_user) {
        struct passwd *pw = qj_getpwnam(a->oracle_user);
        if (!pw)
            return fail(send, tqv_error_raise(fn, RMAN_AREA, CODE_VALUE, 66427,
                                              "The Oracle User '%s' does not exist.",
                                              ARGDESC_STRING, a->oracle_user));
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (tmp.empty())
        return fail(send, tqv_error_create(fn, QXORA_AREA, CODE_NOMEM));
    static std::atomic<unsigned> serial{0};
    const std::string name =
        (tmp / ("rman_send." + std::to_string(getpid()) + "." + std::to_string(++serial))).shown();
    // Never an existing file or a link: the directory is shared by all.
    int fd = -1;
    qj_shared_open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, 0, &fd);
    bool ok = fd >= 0 && fchmod(fd, 0600) == 0 &&
              (uid == static_cast<uid_t>(-1) || qj_shared_give(fd, uid, gid) == 0) &&
              write_all(fd, text);
    const int saved = errno;
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok) {
        if (fd >= 0)
            qj_shared_remove(name.c_str(), 0);
        return fail(send, tqv_error_raise(fn, QXORA_AREA, CODE_FILE, 65658,
                                          "The temporary file '%s' could not be created (%d).",
                                          ARGDESC_STRING, name.c_str(), ARGDESC_INT,
                                          std::to_string(saved).c_str()));
    }
    const std::string argument = "send 'QVR_CONFIG_FILE=" + name + "'";
    if (argument.size() >= ORACLE_SEND_LIMIT) {
        qj_shared_remove(name.c_str(), 0);
        return fail(send, tqv_error_raise(fn, QXORA_AREA, CODE_VALUE, 94688,
                                          "The RMAN 'send' parameter needed to pass the temporary "
                                          "file path is longer\nthan the 512 bytes Oracle will "
                                          "accept:\n%s",
                                          ARGDESC_STRING, argument.c_str()));
    }
    char *replaced = strdup(argument.c_str());
    if (!replaced) {
        qj_shared_remove(name.c_str(), 0);
        return fail(send, tqv_error_create(fn, QXORA_AREA, CODE_NOMEM));
    }
    free(*send);
    *send = replaced;
    *path = name;
    tqv_logger_msg(a->debug_logger, "%s: The RMAN 'send' parameters are in '%s'.", fn,
                   name.c_str());
    return nullptr;
}
