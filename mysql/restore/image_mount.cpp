// The browsable mount of a block-based image: mount point, mount check,
// session file, and the start and stop of the local iSCSI target.
#include "mysql/restore/image_mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/blockbased/recovery/bbb_iscsi.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "mysql/restore/image_volume_restore.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/saveset/child_recovers.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// An absent client gives empty text, not null, so callers can test the first character straight
// away and pass the result to a message as it is.
const char *client_name()
{
    const recover_state *rs = recover_state_get();
    return rs->client ? rs->client : "";
}

// Without a temporary directory the prefix is empty and the path starts at the root. The result
// holds a slash in either case, and bbb_iscsi_read_session_file relies on that when it cuts the
// directory part off.
std::string session_path(const char *ssid)
{
    const char *tmp = find_qvrtmpdir();
    return std::string(tmp ? tmp : "") + "/" + bbb_iscsi_session_file_name(ssid);
}

// True when pid runs the target program: a stale session file must not
// make us signal whatever process took its number.
bool is_target_program(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    // Linux keeps at most 15 characters of a program's name here, followed by a newline.
    // "qvriscsi" has 8, so the exact comparison below works; a program name longer than 15
    // characters would be cut and could not match.
    char comm[64] = "";
    const bool read = fgets(comm, sizeof comm, f) != nullptr;
    fclose(f);
    comm[strcspn(comm, "\n")] = '\0';
    return read && strcmp(comm, "qvriscsi") == 0;
}

// SIGTERM, then a bounded wait (the target is our child when this run
// started it; otherwise it is only signalled).
void stop_target(int pid)
{
    // The test for zero and below comes first because kill() reads such numbers as process groups,
    // or as every process it may signal, not as one process.
    if (pid <= 0 || !is_target_program(pid)) {
        DPRINTF(1, "The process %d is not the iSCSI target; it is not signalled.\n", pid);
        return;
    }
    // A nonzero return is taken as the wait status already collected. Zero does not settle the
    // matter, so waitpid looks again without blocking: 0 means our child still runs, pid means it
    // was reaped just now, and -1 means there is no such child to wait for, as with a target
    // started by an earlier run.
    const int status = kill_child_and_wait(pid, SIGTERM);
    int st = status;
    pid_t r = status ? pid : waitpid(pid, &st, WNOHANG);
    if (r == 0) {
        // Ours and still running after the grace polls: it must not outlive
        // the recovery that started it.
        kill(pid, SIGKILL);
        // This wait may block because SIGKILL cannot be caught or ignored. It also reaps the
        // child, which would otherwise stay as a zombie.
        r = waitpid(pid, &st, 0);
    }
    // Only a normal exit with a nonzero code is reported: a status of 256 prints code 1. A target
    // ended by SIGTERM or SIGKILL has no exit code, so WIFEXITED is false and nothing is printed.
    if (r == pid && WIFEXITED(st) && WEXITSTATUS(st) != 0)
        DPRINTF(1, "iSCSI: The %s process (pid %d) \t\t\t\texited with status code: %d\n",
                "qvriscsi", pid, WEXITSTATUS(st));
}

}  // namespace

// Builds text only and does not look at the file system, so a result does not mean that the
// directory exists. The mount check, the mount and the unmount all call it, which is how separate
// runs agree on one directory. The caller releases the result with free().
char *bbb_get_mount_point(const char *ssid)
{
    if (!ssid || !*ssid || *ssid == ' ') {
        DPRINTF(1, "The ssid/clone ID is an empty string\n");
        return nullptr;
    }
    const char *tmp = find_qvrtmpdir();
    if (!tmp || !*tmp || *tmp == ' ') {
        msg_print(156363, 0, MSG_STDERR, "Could not locate Corvane tmp direc path.\n");
        return nullptr;
    }
    // A precondition only: the client name does not become part of the path.
    if (!*client_name()) {
        msg_print(179006, 0, MSG_STDERR,
                  "Unable to obtain the client name for constructing the mount point for the save "
                  "set ID '%s'.\n",
                  ARGDESC_STRING, ssid);
        return nullptr;
    }
    qjui_t id{};
    uint64_t clone = 0;
    if (!ssid_parse(ssid, &id, &clone)) {
        msg_print(69918, 0, MSG_STDERR, "Failed to parse ssid `%s'\n", ARGDESC_STRING, ssid);
        return nullptr;
    }
    char idtext[128];
    // The directory is named from the parsed id, not from the caller's text, so different
    // spellings that parse to the same id share one mount point.
    qjui_to_string(&id, idtext, 1);
    std::string path = std::string(tmp) + "/BBB/" + idtext;
    // The slash in the text decides, not the clone's value. With the temporary directory "/t", an
    // id shown as ID and clone 1712, "ID/1712" gives "/t/BBB/ID-1712" while "ID" alone gives
    // "/t/BBB/ID". An image mounted under one form must therefore be checked and unmounted with
    // the same form.
    if (strchr(ssid, '/'))
        path += "-" + std::to_string(clone);
    if (path.size() >= 12288)
        return nullptr;
    DPRINTF(1, "Mount path is '%s'.\n", path.c_str());
    return strdup(path.c_str());
}

// 1 when the mount point opens as a directory (empty or not), 0 when not.
static int mounted_volume_check(const char *mp)
{
    DIR *d = opendir(mp);
    if (!d) {
        // Saved first, because perror may itself change errno before the message below uses it. A
        // refused permission (EACCES, 13 on Linux) is then reported as 15013.
        const int error = errno;
        std::perror("Mounted volume path open error:");
        msg_print(136436, 15000 + error, MSG_STDERR, "Unable to open mounted volume path %s.\n",
                  ARGDESC_STRING, mp);
        return 0;
    }
    bool empty = true;
    // Each directory lists "." and "..", so only another name proves content. The first one found
    // settles it, and the rest of a large volume is not read.
    while (struct dirent *de = readdir(d))
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0) {
            empty = false;
            break;
        }
    closedir(d);
    if (empty)
        msg_print(136437, 0, MSG_STDERR, "Mounted volume %s is empty.\n", ARGDESC_STRING, mp);
    else
        msg_print(140417, 0, MSG_STDERR, "Volume is mounted in the path %s.\n", ARGDESC_STRING, mp);
    return 1;
}

// Two tests must pass: the mount table names exactly this path, and the directory opens. A failure
// on the way, such as a missing client name or a bad ssid, also gives 0, so only the messages tell
// "not mounted" from "could not find out".
int bbb_is_image_mounted(const char *ssid)
{
    const char *client = client_name();
    if (!*client) {
        msg_print(178902, 0, MSG_STDERR,
                  "Unable to obtain the client name information for the save set '%s' for "
                  "constructing the mount point.\n",
                  ARGDESC_STRING, ssid ? ssid : "");
        return 0;
    }
    msg_print(178903, 0, MSG_STDERR,
              "Fetching the mount point path at which the block based backup with the save set ID "
              "'%s' will be mounted for the client '%s'.\n",
              ARGDESC_STRING, ssid ? ssid : "", ARGDESC_STRING, client);
    // A null ssid is refused in this call. That is why the messages before it and in its failure
    // branch replace null with empty text, while the later ones use ssid directly.
    char *mp = bbb_get_mount_point(ssid);
    if (!mp) {
        msg_print(178904, 0, MSG_STDERR,
                  "Unable to fetch the mount point path at which the block based backup with the "
                  "save set ID '%s' will be mounted for the client '%s'.\n",
                  ARGDESC_STRING, ssid ? ssid : "", ARGDESC_STRING, client);
        return 0;
    }
    msg_print(178905, 0, MSG_STDERR,
              "The mount point path is '%s', at which the block based backup with the save set ID "
              "'%s' will be mounted for the client '%s'.\n",
              ARGDESC_STRING, mp, ARGDESC_STRING, ssid, ARGDESC_STRING, client);
    msg_print(178906, 0, MSG_STDERR,
              "Querying the device name entry for the mount point path '%s' in the mount table for "
              "the recovery of the save set '%s' for the client '%s'.\n",
              ARGDESC_STRING, mp, ARGDESC_STRING, ssid, ARGDESC_STRING, client);
    char *device = nullptr, *mount_point = nullptr;
    // Both results start as null, so a lookup that finds nothing is recognised below. The
    // comparison with mp also rejects an entry for some other directory, such as the file system
    // that merely contains the mount point.
    bbb_find_mount_entry(mp, &device, &mount_point);
    int result = 0;
    if (!device || !mount_point || strcmp(mount_point, mp) != 0) {
        msg_print(178907, 0, MSG_STDERR,
                  "Unable to find the device entry for the mount point path '%s' in the mount "
                  "table for the recovery of the save set '%s' for the client '%s'.\n",
                  ARGDESC_STRING, mp, ARGDESC_STRING, ssid, ARGDESC_STRING, client);
    } else {
        msg_print(178908, 0, MSG_STDERR,
                  "The device entry for the mount point path '%s' in the mount table for the "
                  "recovery of the save set '%s' for the client '%s' is successfully retrieved as "
                  "'%s'.\n",
                  ARGDESC_STRING, mp, ARGDESC_STRING, ssid, ARGDESC_STRING, client, ARGDESC_STRING,
                  device);
        msg_print(178909, 0, MSG_STDERR,
                  "Opening a directory stream for the mount point path '%s' for the recovery of "
                  "the save set '%s' for the client '%s'.\n",
                  ARGDESC_STRING, mp, ARGDESC_STRING, ssid, ARGDESC_STRING, client);
        result = mounted_volume_check(mp);
    }
    // Both texts of the mount entry belong to this function. free() accepts null, so a failed
    // lookup can share this exit.
    free(device);
    free(mount_point);
    free(mp);
    return result;
}

// A one-time read: once the file has been opened it is gone, even when its content is refused, and
// a second call for the same ssid gives 0. The outputs are written only on success, so a caller
// that may need the numbers again must keep them.
int bbb_iscsi_read_session_file(const char *ssid, int *port, int *pid)
{
    const std::string path = session_path(ssid);
    // Keeps the trailing slash, so "/t/name" gives "/t/". Testing the directory first lets the
    // message tell an unreachable directory from a missing file.
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    if (access(dir.c_str(), R_OK | X_OK) != 0) {
        msg_print(149924, 0, MSG_STDERR, "Unable to access filepath '%s'.\n", ARGDESC_STRING,
                  dir.c_str());
        return 0;
    }
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, since the content decides
    // which process gets signalled. O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        // When fdopen fails no stream owns the descriptor, so it must be closed here; after a
        // success fclose does both.
        if (fd >= 0)
            close(fd);
        msg_print(149096, 0, MSG_STDERR, "Unable to open the temporary file: '%s'\n",
                  ARGDESC_STRING, path.c_str());
        return 0;
    }
    char line[1536] = "";
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    unlink(path.c_str());
    int p = 0, q = 0;
    char tail = 0;
    // Accepted are "51234_4711" (two values, tail stays 0) and the same text with a newline (three
    // values, tail is the newline). "51234_4711x" fails on its tail, "51234" yields one value
    // only, and "0_4711" fails because both numbers must be positive.
    if (!got || sscanf(line, "%d_%d%c", &p, &q, &tail) < 2 || p <= 0 || q <= 0 ||
        (tail && tail != '\n'))
        return 0;
    *port = p;
    *pid = q;
    return 1;
}

// The caller keeps the read end of the pipe; the write end is closed here and marked -1 whatever
// the outcome. Up to the writing of the session file a failure stops the target again. After that,
// 0 is returned with the target still running and the session file in place, so
// bbb_iscsi_unmount_and_stop can find it.
int bbb_iscsi_start_and_mount(char **argv, const char *ssid, const char *password, int pipe_fds[2],
                              const attr *ss_attrs)
{
    char entry[260];
    snprintf(entry, sizeof entry, "g_pwdenctd=%s", password ? password : "");
    std::vector<char *> envp;
    // An inherited value is left out so that the child sees exactly one entry of this name. The 11
    // characters compared include the equals sign, so a longer name that merely starts the same
    // way is kept. The vector borrows pointers from environ, which must not change until the spawn
    // is done.
    for (char **e = environ; e && *e; ++e)
        if (strncmp(*e, "g_pwdenctd=", 11) != 0)
            envp.push_back(*e);
    envp.push_back(entry);
    envp.push_back(nullptr);
    spawn_keepfd keep[2] = {{pipe_fds[0], 0}, {pipe_fds[1], 0}};
    // The target outlives this run (a mount leaves it serving): a session of its
    // own and no standard descriptor of ours, or a caller reading our output
    // to its end would wait as long as the target runs.
    const pid_t pid = spawn(SPAWN_CLEAN_ENV | SPAWN_DEVNULL | SPAWN_SETSID, argv, keep, 2, nullptr,
                            envp.data());
    // Wipes the password from the stack once the child has its own environment. envp still points
    // at this buffer, so it cannot serve for a second spawn.
    memset(entry, 0, sizeof entry);
    // With our write end open, a target that died without sending a port would never produce
    // end-of-file on the read end, and the read below could wait forever.
    close(pipe_fds[1]);
    pipe_fds[1] = -1;
    if (pid <= 0) {
        msg_print(155678, 0, MSG_STDERR, "Unable to spawn iSCSI server for the save set '%s'.\n",
                  ARGDESC_STRING, ssid);
        return 0;
    }
    const int port = bbb_iscsi_recv_port(pipe_fds[0]);
    // Returns 0 in each case, so a failing step can simply return its call.
    auto fail = [&](int num, const char *text) {
        if (num)
            msg_print(num, 0, MSG_STDERR, text, ARGDESC_STRING, ssid);
        // Started by us and no session file names it: stop it now.
        if (kill_child_and_wait(pid, SIGTERM) == 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return 0;
    };
    if (port <= 0)
        return fail(155673, "Unable to connect to iSCSI server for the save set '%s'.\n");
    msg_print(155672, 0, MSG_STDOUT, "Successfully started iSCSI server for the save set '%s'.\n",
              ARGDESC_STRING, ssid);
    if (!bbb_iscsi_discover_target(port, pid, ssid))
        return fail(155673, "Unable to connect to iSCSI server for the save set '%s'.\n");
    // The logout must come before fail(), because fail() stops the very process the logout has to
    // talk to.
    if (!bbb_iscsi_write_session_file(port, pid, ssid)) {
        bbb_iscsi_logout(port, pid, ssid);
        return fail(155674,
                    "Could not obtain iSCSI discovery information for the save set '%s'.\n");
    }
    // From here the session file names the target: a later unmount stops it.
    char *disk = bbb_iscsi_get_attached_disk(pid, ssid);
    if (!disk) {
        msg_print(155675, 0, MSG_STDERR, "Unable to get iSCSI Disk number for the saveset '%s'.\n",
                  ARGDESC_STRING, ssid);
        return 0;
    }
    char *mp = bbb_get_mount_point(ssid);
    if (!mp) {
        free(disk);
        msg_print(155676, 0, MSG_STDERR, "Unable to get iSCSI mount point for the saveset '%s'.\n",
                  ARGDESC_STRING, ssid);
        return 0;
    }
    ss_t *ss = nullptr;
    qjui_t id{};
    // The record is fetched only when the caller passed no attributes. A failed parse or fetch is
    // not an error here: the mount is then tried with null attributes.
    if (!ss_attrs && ssid_parse(ssid, &id, nullptr))
        ss = fetchss_id(&id, 1);
    // ss_al belongs to the fetched record, which may therefore be released only after the mount
    // has read it.
    const int mounted = bbb_iscsi_mount_disk(disk, mp, ss ? ss->ss_al : ss_attrs);
    if (ss)
        ss_rec_free(ss);
    free(disk);
    if (!mounted) {
        free(mp);
        msg_print(149117, 0, MSG_STDERR, "Unable to mount the disk.\n");
        return 0;
    }
    msg_print(155677, 0, MSG_STDERR, "Disk is mounted at %s for the save set '%s' \n",
              ARGDESC_STRING, mp, ARGDESC_STRING, ssid);
    free(mp);
    add_to_environment("g_pwdenctd", "", 0);
    return 1;
}

// The order matters: the file system is released first, then the session is logged out while the
// target can still answer, and the process is stopped last. A second call for the same save set
// fails at the session file, which the first one removed.
int bbb_iscsi_unmount_and_stop(const char *ssid)
{
    char *mp = bbb_get_mount_point(ssid);
    if (!mp) {
        msg_print(149925, 0, MSG_STDERR, "Unable to get mount point for ssid '%s'.\n",
                  ARGDESC_STRING, ssid ? ssid : "");
        return 0;
    }
    int port = 0, pid = 0;
    if (!bbb_iscsi_read_session_file(ssid, &port, &pid)) {
        free(mp);
        msg_print(149111, 0, MSG_STDERR, "File is not found. Umount Failed.\n");
        return 0;
    }
    // A cancel changes only the messages; the cleanup runs either way.
    if (recover_state_get()->cancel) {
        msg_print(130132, 0, MSG_STDERR, "User interrupted recover..\n");
        msg_print(130133, 0, MSG_STDERR, "Sending SIGTERM signal to blkmounter.\n");
    } else {
        DPRINTF(3, "Sending sigterm signal blkmounter(pid=%d) process to unmount.\n", pid);
    }
    struct stat st;
    // An image left mounted is no unmount, whatever the logout says.
    bool unmounted = true;
    // A mount point that does not exist leaves nothing to unmount and counts as unmounted. A
    // failed unmount is remembered but does not end the function, since the session file is
    // already gone and no later call could find the target through it.
    if (stat(mp, &st) == 0) {
        if (bbb_iscsi_unmount(mp) != 0) {
            unmounted = false;
            msg_print(149926, 0, MSG_STDERR,
                      "Unable to delete the mount point %s. Failed with error %s\n", ARGDESC_STRING,
                      mp, ARGDESC_STRING, strerror(errno));
        } else {
            msg_print(149927, 0, MSG_STDERR,
                      "Deleted the mount point of save-set id '%s' at '%s' successfully\n",
                      ARGDESC_STRING, ssid, ARGDESC_STRING, mp);
        }
    }
    free(mp);
    const int logged_out = bbb_iscsi_logout(port, pid, ssid);
    if (!logged_out)
        msg_print(149928, 0, MSG_STDERR, "Unable to logged out from iSCSI server.\n");
    // Stopped even when the logout failed: it would serve the image forever.
    stop_target(pid);
    return logged_out && unmounted ? 1 : 0;
}
