// Image recovery over a local iSCSI target: argument vector, port pipe,
// session file, initiator commands, attached disk and the read-only mount.
#include "backup/blockbased/recovery/bbb_iscsi.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "backup/blockbased/image/utilities.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"

// Makes a backup image usable as a read-only mounted disk by way of an iSCSI target on the
// loopback address. The argument vector for the target carries a pipe descriptor and the name of a
// list file with the image's path; the port then comes back through the pipe. Port and pid
// together drive the rest: the pid gives the target name, the port the portal, and both go into
// the session file. Discovery has to precede login, login the search for the attached disk, and
// that the mount; unmounting and then logging out undo this. The system tools run as child
// processes with a deadline, and their output is read from short-lived files.
extern char **environ;

namespace {

// "-d": the device's host and path as "host:path", or whichever is set.
std::string device_value(const bbb_mount_params *p)
{
    // A null p or a null member counts as empty, so the result may be an empty string but never a
    // stray ":".
    const std::string host = p && p->host ? p->host : "", path = p && p->path ? p->path : "";
    if (!host.empty() && !path.empty())
        return host + ":" + path;
    return host.empty() ? path : host;
}

// "-g": the scale-out unit's hosts, joined by ",".
std::string unit_value(const bbb_mount_params *p)
{
    std::string out;
    // Empty entries are skipped, so hosts "a", "" and "b" give "a,b" without a doubled comma.
    for (const val *v = p ? p->hosts : nullptr; v; v = v->next)
        if (v->text[0])
            out += (out.empty() ? "" : ",") + std::string(v->text);
    return out;
}

// Base number for message codes; some callers add errno to it.
constexpr int kCode = 53000;
// With a pause of 500 ms, 240 tries come to about 120 seconds of waiting, not counting the time
// the commands themselves take.
constexpr int kTries = 240;
constexpr int kPauseMs = 500;
constexpr int kToolDeadlineMs = 300000;  // one initiator or mount command
constexpr int kPortDeadlineMs = 120000;  // the target's port report

std::string iscsi_portal(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// The overloads differ by the number of strings. msg_print takes type and value pairs, so each %s
// in a format needs its own string argument here.
void post(int msgnum, int code, const char *format)
{
    msg_print(msgnum, code, 2, format);
}

void post(int msgnum, int code, const char *format, const std::string &a)
{
    msg_print(msgnum, code, 2, format, ARGDESC_STRING, a.c_str());
}

void post(int msgnum, int code, const char *format, const std::string &a, const std::string &b)
{
    msg_print(msgnum, code, 2, format, ARGDESC_STRING, a.c_str(), ARGDESC_STRING, b.c_str());
}

// Gives an empty string in place of null, so the result can go straight to a %s.
const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

std::string tool_path(const char *absolute)
{
    return qj_syspath(absolute);
}

// Waits for the child within the deadline (killing it after); true when it
// exited with 0.
bool wait_child(pid_t pid, int deadline_ms)
{
    int status = 0;
    // A result of 0 means the deadline passed with the child still running. After SIGKILL the
    // second wait is still needed, as it collects the child and leaves no zombie.
    pid_t waited = qj_wait_child_until(pid, &status, qj_deadline_after_ms(deadline_ms));
    if (waited == 0) {
        DPRINTF(1, "Command %d did not end within %d ms; stopped.\n", static_cast<int>(pid),
                deadline_ms);
        kill(pid, SIGKILL);
        waited = waitchild(pid, &status, 0);
    }
    // A child ended by a signal fails WIFEXITED, so a killed command counts as failed, as does a
    // wait that returned an error.
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The tool with standard output and error on out_fd (-1: inherited); the
// child's id or -1 when it cannot be started.
pid_t spawn_tool(const std::vector<std::string> &command, int out_fd)
{
    // The pointers lead into the strings of command, which therefore has to stay unchanged until
    // posix_spawn has returned. The closing null is the end mark that exec requires.
    std::vector<char *> argv;
    for (const std::string &a : command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) {
        // The copies made by dup2 do not inherit close-on-exec, so the tool keeps its output
        // although out_fd itself, opened with O_CLOEXEC, is closed when the tool starts.
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    }
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a full path. It returns an error number
    // and not -1; a failed exec may also show up later as exit status 127, which wait_child turns
    // into false.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Not started, timed out and ended with a non-zero status all come back as the same false.
bool run_tool(const std::vector<std::string> &command)
{
    const pid_t pid = spawn_tool(command, -1);
    return pid >= 0 && wait_child(pid, kToolDeadlineMs);
}

// A fresh 0600 file for one command's output: an old one of ours is
// removed first, and a name someone else holds is refused.
int open_capture(const std::string &path)
{
    // The result of unlink needs no check: if something is still there, O_EXCL makes the open
    // fail.
    unlink(path.c_str());
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Tells callers which step failed so that they can choose the message. NO_CAPTURE means the output
// file could not be created, NOT_RUN that the command did not start, ran out of time or exited
// non-zero, and NO_READ that its output could not be opened again. RAN says nothing about whether
// on_line found what it looked for.
enum class Capture { RAN, NO_CAPTURE, NOT_RUN, NO_READ };

// Runs the command with its output in path, then hands each line (at most
// line_max characters a piece) to on_line until it returns true; the file
// is removed in every case.
template <typename F>
Capture run_captured(const std::vector<std::string> &command, const std::string &path, int line_max,
                     F on_line)
{
    const int fd = open_capture(path);
    if (fd < 0)
        return Capture::NO_CAPTURE;
    const pid_t pid = spawn_tool(command, fd);
    // The child holds its own copies by now, and the parent reads through a new handle from the
    // start of the file.
    close(fd);
    // Reading begins after the command has ended. As the output goes to a file and not to a pipe,
    // a long output cannot block the command meanwhile.
    const bool ok = pid >= 0 && wait_child(pid, kToolDeadlineMs);
    if (!ok) {
        unlink(path.c_str());
        return Capture::NOT_RUN;
    }
    FILE *in = fopen(path.c_str(), "r");
    if (!in) {
        unlink(path.c_str());
        return Capture::NO_READ;
    }
    // Room for line_max characters, the newline and the terminator: 12286 makes a buffer of 12288
    // bytes.
    std::vector<char> line(static_cast<size_t>(line_max) + 2);
    while (fgets(line.data(), static_cast<int>(line.size()), in))
        if (on_line(std::string(line.data())))
            break;
    fclose(in);
    unlink(path.c_str());
    return Capture::RAN;
}

// "<tmp>/<tag>_<n>", or empty without a temporary directory.
std::string capture_path(const char *tag, int n)
{
    // An empty result needs no check by the callers, since opening an empty path fails and
    // run_captured then reports NO_CAPTURE. The callers pass a port or a pid as n, which keeps
    // recoveries running side by side off each other's files.
    const char *tmp = find_qvrtmpdir();
    if (!tmp)
        return std::string();
    char path[BBB_ISCSI_PATH_SIZE];
    snprintf(path, sizeof path, "%s%c%s_%d", tmp, '/', tag, n);
    return path;
}

// Directory and its parents, 0700 for the ones made here.
bool make_directories(const std::string &path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a directory is accepted, while an existing plain
    // file gives false.
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = path.find_last_of('/');
    // Parents are made first. For "/a/b/c" with "/a" present, the recursion stops at "/a", then
    // "/a/b" and "/a/b/c" are made in turn. Testing slash > 0 ends it below the root, and a name
    // without a slash is made in the current directory.
    if (slash != std::string::npos && slash > 0 && !make_directories(path.substr(0, slash)))
        return false;
    // EEXIST is accepted because another process may make the directory between the stat and this
    // call.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Runs of separators count as one, so no empty tokens appear: "tcp: [3] x" split at " []" gives
// "tcp:", "3" and "x".
std::vector<std::string> split_any(const std::string &text, const char *separators)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        i = text.find_first_not_of(separators, i);
        if (i == std::string::npos)
            break;
        const size_t e = text.find_first_of(separators, i);
        out.push_back(text.substr(i, e == std::string::npos ? std::string::npos : e - i));
        // At the last token e is npos, which is larger than the text's size and so ends the loop.
        i = e;
    }
    return out;
}

// A device or session name as the initiator prints it; anything else could
// lead the mount elsewhere than the target's disk.
bool plain_name(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Null when the attribute is absent or has no value. Otherwise the pointer leads into the
// attribute list, so it must not be freed and lasts no longer than the list.
const char *first_value(const attr *attrs, const char *name)
{
    const attr *a = attrlist_find(attrs, name);
    return a && a->values ? a->values->text : nullptr;
}

// SELinux: false when getsebool reports nis_enabled off (or cannot be read).
bool selinux_allows(int port)
{
    const std::string path = capture_path("Check_linux", port);
    bool off = false;
    const Capture c = run_captured({tool_path("/usr/sbin/getsebool"), "nis_enabled"}, path, 12286,
                                   [&](const std::string &line) {
                                       // The assignment is intended: it records the finding and
                                       // also stops the reading at the first line that says off.
                                       return off = bbb_iscsi_nis_off(line);
                                   });
    switch (c) {
    // A getsebool that cannot be run, or that exits non-zero, does not hold up the recovery. The
    // two cases below, where its output could not be stored or read, do.
    case Capture::NOT_RUN:
        msg_print(151847, 50000, 2, "Spawning of 'getsebool' command is unsuccessful.\n");
        return true;
    case Capture::NO_CAPTURE:
        post(149096, kCode, "Unable to open the temporary file: '%s'\n", path);
        post(140427, kCode, "Unable to open handle for the temp file.\n");
        return false;
    case Capture::NO_READ:
        post(149096, kCode, "Unable to open the temporary file: '%s'\n", path);
        return false;
    case Capture::RAN:
        break;
    }
    if (off)
        post(151848, kCode,
             "Check if SELinux is ON in your system, Please to continue recovery, run command "
             "'setsebool -P nis_enabled 1' on terminal.\n");
    return !off;
}

// Asks the portal for its targets and succeeds if the name derived from pid is among them. When
// the command ran but the name is missing, nothing is posted here; bbb_iscsi_discover_target
// reports that.
bool discover(int port, int pid)
{
    // This also catches the -1 that bbb_iscsi_recv_port returns on failure.
    if (port <= 0) {
        msg_print(149109, kCode, 2, "Unable to get proper port = %d\n", ARGDESC_INT,
                  inttostr(port));
        post(149097, kCode, "iSCSI server discovery command is not populated properly.\n");
        return false;
    }
    const std::string path = capture_path("DiscoverIscsiTarget", port);
    const std::string target = bbb_iscsi_target_name(pid);
    bool found = false;
    const Capture c = run_captured({tool_path("/usr/sbin/iscsiadm"), "-m", "discovery", "-t",
                                    "sendtargets", "-p", iscsi_portal(port)},
                                   path, 12286, [&](const std::string &line) {
                                       // A substring test is enough because the name begins with
                                       // "iqn." right before the pid: "iqn.12.local" does not
                                       // occur in "iqn.112.local".
                                       return found = line.find(target) != std::string::npos;
                                   });
    switch (c) {
    case Capture::NOT_RUN:
        post(151846, kCode,
             "Spawning of iSCSI discovery command is unsuccessful. Check if 'iscsiadm' package is "
             "installed in this system. \n");
        return false;
    case Capture::NO_CAPTURE:
        post(149096, kCode, "Unable to open the temporary file: '%s'\n", path);
        post(140427, kCode, "Unable to open handle for the temp file.\n");
        return false;
    case Capture::NO_READ:
        post(149096, kCode, "Unable to open the temporary file: '%s'\n", path);
        return false;
    case Capture::RAN:
        break;
    }
    return found;
}

// Node mode works from the record that iscsiadm stored during discovery, so discover has to come
// first for the same port and pid. The child is started with spawn_tool and not run_tool to tell a
// command that could not start from a login that failed.
bool login(int port, int pid, const char *ssid)
{
    if (port <= 0 || pid < 0) {
        msg_print(149110, kCode, 2, "Unable to get proper pid = %d or port = %d\n", ARGDESC_INT,
                  inttostr(pid), ARGDESC_INT, inttostr(port));
        post(155661, kCode,
             "iSCSI Client command is not populated properly for the save set id '%s'.\n", ssid);
        return false;
    }
    const pid_t child = spawn_tool({tool_path("/usr/sbin/iscsiadm"), "--mode", "node", "--target",
                                    bbb_iscsi_target_name(pid), "--portal", iscsi_portal(port),
                                    "--login"},
                                   -1);
    if (child < 0) {
        post(155660, kCode, "Unable to Spawn the iSCSI client process for the save set id '%s'.\n",
             ssid);
        return false;
    }
    // A login is only reported once the initiator says it succeeded.
    if (!wait_child(child, kToolDeadlineMs)) {
        DPRINTF(1, "iSCSI login for the save set '%s' failed.\n", ssid);
        return false;
    }
    msg_print(155659, 50000, 1,
              "iSCSI client is Successfully connected to the iSCSI server for the save set id "
              "'%s'.\n",
              ARGDESC_STRING, ssid);
    return true;
}

// The list file of image paths for the save set; an error record or none.
errinfo *write_list_file(char *path, const char *ssid_text, int type)
{
    // path must have room for BBB_ISCSI_PATH_SIZE bytes. This step makes up a name; the file
    // itself is created further down.
    if (errinfo *e = bbb_iscsi_make_temp_path(path, "tmp")) {
        msg_print(149922, kCode + errno, 2,
                  "Unable to create temp file of VHDx/VHD paths for save set.\n");
        return e;
    }
    qjui_t ssid{};
    char *end = nullptr;
    // An id that does not parse is not reported at once. It leaves ss null below and ends in the
    // same error as a save set that is not in the media database.
    const bool parsed = string_to_qjui(ssid_text, &ssid, &end) >= 0;
    // The first file of a mount: an installation that has made no temporary
    // file yet has no such directory (the session file's writer makes it too).
    if (const char *tmp = find_qvrtmpdir())
        make_directories(tmp);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    FILE *file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!file) {
        if (fd >= 0)
            close(fd);
        return msg_create(140427, 5000, "Unable to open handle for the temp file.\n");
    }
    ss_t *ss = parsed ? fetchss_id(&ssid, 1) : nullptr;
    errinfo *err = nullptr;
    if (!ss) {
        err = msg_create(3895, 5000, "No QX save-set found in media database for [%s].\n",
                         ARGDESC_STRING, ssid_text);
    } else {
        char image[BBB_ISCSI_PATH_SIZE];
        err = bbb_iscsi_image_path(get_qvr_t_varp(), image, sizeof image, ss->ss_al, type);
        if (err) {
            msg_print(149923, kCode + errno, 2,
                      "Unable to populate fileList vector variable with all VHDx/VHD paths for "
                      "save set.\n");
        } else if (strpbrk(image, "\r\n")) {
            // One path a line: a line end inside a path would give the target two.
            err = msg_create(115888, 55000,
                             "Unable to construct previous backup file path from media.\n");
        } else if (fprintf(file, "%s\n", image) < 0) {
            err = msg_create(140427, 5000, "Unable to open handle for the temp file.\n");
        }
        // The XDR routine releases what the record points to, so it must run before the record
        // itself is freed.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
        free(ss);
    }
    // fprintf may have left the path in the buffer, so a full disk can show up as late as fclose.
    // An earlier error is kept, as it is nearer the cause.
    if (fclose(file) != 0 && !err)
        err = msg_create(140427, 5000, "Unable to open handle for the temp file.\n");
    // After a failure no list file stays behind, and the caller has just the name buffer to free.
    // After success the file stays until bbb_iscsi_cleanup_tempfiles removes it.
    if (err)
        unlink(path);
    return err;
}

}  // namespace

// Both words must be on one line, as in "nis_enabled --> off"; with "on" the second test fails.
bool bbb_iscsi_nis_off(const std::string &line)
{
    return line.find("nis_enabled") != std::string::npos && line.find("off") != std::string::npos;
}

std::string bbb_iscsi_session_id(const std::string &line, const std::string &target)
{
    if (target.empty() || line.find(target) == std::string::npos)
        return std::string();
    // The session number is the second token: "tcp: [3] ..." gives "tcp:" and "3", so the result
    // is "3". Too few tokens or an odd name give an empty string, which callers take as not found.
    const std::vector<std::string> tokens = split_any(line, " []");
    return tokens.size() > 1 && plain_name(tokens[1]) ? tokens[1] : std::string();
}

std::string bbb_iscsi_disk_name(const std::string &line)
{
    if (line.find("Attached scsi disk") == std::string::npos ||
        line.find("State: running") == std::string::npos)
        return std::string();
    // "Attached scsi disk sdb", tabs and "State: running" split into tokens whose fourth, index 3,
    // is "sdb". A disk in another state has been turned away above.
    const std::vector<std::string> tokens = split_any(line, " \t");
    return tokens.size() > 3 && plain_name(tokens[3]) ? tokens[3] : std::string();
}

// Pid 4711 gives "iqn.4711.local.krix:BBB". Discovery, login, the session search and logout all
// build the name here, so it must stay equal to the name the target announces.
std::string bbb_iscsi_target_name(int pid)
{
    return "iqn." + std::to_string(pid) + ".local.krix:BBB";
}

// Only the first "/" is replaced: "a/b" gives "iscsi_a_b", while "a/b/c" keeps its second one and
// is then refused by bbb_iscsi_write_session_file. A null ssid gives plain "iscsi_".
std::string bbb_iscsi_session_file_name(const char *ssid)
{
    std::string name = std::string("iscsi_") + (ssid ? ssid : "");
    if (name.size() > 1534)
        name.resize(1534);
    const size_t slash = name.find('/');
    if (slash != std::string::npos)
        name[slash] = '_';
    return name;
}

errinfo *bbb_iscsi_create_port_pipe(int pipe_fds[2])
{
    // Both are set to -1 first, so that after a failure the caller finds no descriptor to close.
    // On success both ends belong to the caller.
    pipe_fds[0] = pipe_fds[1] = -1;
    int fds[2];
    if (pipe(fds) != 0)
        return msg_create(146761, 55000 + errno, "Could not create us to emitter pipe \n");
    // The target gets the write end; its copy of the read end would keep the
    // pipe open after the target died.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    pipe_fds[0] = fds[0];
    pipe_fds[1] = fds[1];
    return nullptr;
}

// Fills argv with 18 entries, or 20 with "-g", plus the closing null, so it needs room for 21
// pointers. Entries 13, 15, 17 and 19 are heap strings that bbb_iscsi_cleanup_tempfiles frees by
// these very numbers; moving an argument means changing both functions. The user entry may point
// into params, which must then outlive the vector.
errinfo *bbb_iscsi_build_server_argv(char **argv, const bbb_mount_params *params, const char *ssid,
                                     int pipe_fds[2], int type)
{
    pipe_fds[0] = pipe_fds[1] = -1;
    const char *user = params && params->user ? params->user : "";
    const std::string device_text = device_value(params);
    const std::string unit_text = unit_value(params);
    const char *device = device_text.c_str();
    const char *unit = nullptr;
    // An unknown type is refused before the pipe and the buffers exist, so nothing has to be
    // undone. A new type needs a case here and an entry in type_digits.
    switch (type) {
    case BBB_ISCSI_APPLIANCE:
    case BBB_ISCSI_SHARE:
    case BBB_ISCSI_CLOUD:
        break;
    case BBB_ISCSI_CIFS:
        // For this type the user and device given in params are ignored in favour of fixed words.
        user = "None";
        device = "cifs";
        break;
    case BBB_ISCSI_SCALE_OUT:
        unit = unit_text.c_str();
        break;
    default:
        return msg_create(163873, 55000, "BBB does not support recover for this device.");
    }
    if (errinfo *e = bbb_iscsi_create_port_pipe(pipe_fds))
        return e;
    auto *fd_text = static_cast<char *>(xcalloc(64, 1));
    snprintf(fd_text, 8, "%d", pipe_fds[1]);
    auto *list = static_cast<char *>(xcalloc(BBB_ISCSI_PATH_SIZE, 1));
    // Everything gathered so far is given back here, and argv has not been touched yet. The
    // precise cause goes to the debug output, while the caller receives a general error.
    if (errinfo *e = write_list_file(list, ssid, type)) {
        DPRINTF(1, "Image path list for '%s': %s\n", ssid ? ssid : "", text_of(e));
        free(list);
        free(fd_text);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        pipe_fds[0] = pipe_fds[1] = -1;
        return msg_create(139555, 5000, "Unable to populate Iscsi Command.\n");
    }
    // Static, because argv keeps a pointer to the chosen digit after this function returns.
    static char type_digits[5][2] = {"0", "1", "2", "3", "4"};
    const char *fixed[] = {"qvriscsi", "-h", "127.0.0.1",       "-u", user, "-p", "******",
                           "-M",       "-t", type_digits[type], "-m", "1",  "-P"};
    int i = 0;
    for (const char *f : fixed)
        argv[i++] = const_cast<char *>(f);
    argv[i++] = fd_text;
    argv[i++] = const_cast<char *>("-d");
    // device may point into device_text, which ends with this function, so the vector gets its own
    // copy; the unit below is copied for the same reason.
    argv[i++] = xstrdup(device);
    argv[i++] = const_cast<char *>("-L");
    argv[i++] = list;
    if (unit) {
        argv[i++] = const_cast<char *>("-g");
        argv[i++] = xstrdup(unit);
    }
    argv[i] = nullptr;
    return nullptr;
}

// Expects a vector filled by bbb_iscsi_build_server_argv or one set to nulls, since it goes by
// fixed places. The target must have read its list file by now. Freed entries become null, so a
// second call does no harm, but the vector can no longer be used to start a program.
void bbb_iscsi_cleanup_tempfiles(char **argv)
{
    if (argv[17]) {
        unlink(argv[17]);
        free(argv[17]);
        argv[17] = nullptr;
        // Entry 19 exists only behind a "-g"; without it entry 18 is the closing null and what
        // follows was not written.
        if (argv[18] && strcmp(argv[18], "-g") == 0) {
            free(argv[19]);
            argv[19] = nullptr;
        }
    }
    free(argv[13]);
    argv[13] = nullptr;
    free(argv[15]);
    argv[15] = nullptr;
}

int bbb_iscsi_send_port(int fd, int port)
{
    XDR xdrs;
    if (!xdrfd_create(&xdrs, fd, XDR_ENCODE)) {
        msg_print(146762, 55000 + errno, 2, "Unable to send iSCSI server port\n");
        return 0;
    }
    bool ok = __qjmo_xdr_int(&xdrs, &port);
    if (ok) {
        DPRINTF(3, "Sent iSCSI port %d\n", port);
        // Encoding may leave the number in the stream's buffer, so success depends on the flush as
        // well.
        ok = xdrfr_flush(&xdrs, nullptr, 0) >= 0;
    }
    XDR_DESTROY(&xdrs);
    if (!ok)
        msg_print(146762, 55000 + errno, 2, "Unable to send iSCSI server port\n");
    return ok ? 1 : 0;
}

int bbb_iscsi_recv_port(int fd)
{
    // The target may never answer: the wait is bounded.
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        // A target that died also ends the wait once no write end is open, and the decoding below
        // then fails. While the caller keeps its own write end open, such a death shows only as
        // the timeout.
        rc = qj_poll(&p, 1, kPortDeadlineMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
        DPRINTF(1, "No iSCSI server port within %d ms.\n", kPortDeadlineMs);
        return -1;
    }
    XDR xdrs;
    if (!xdrfd_create(&xdrs, fd, XDR_DECODE)) {
        msg_print(146763, 55000 + errno, 2, "Unable to receive iSCSI server port\n");
        return -1;
    }
    // Timeout, stream error and decoding error all yield -1, which the port <= 0 tests of
    // discovery, login and logout turn away.
    int port = -1;
    const bool ok = __qjmo_xdr_int(&xdrs, &port);
    XDR_DESTROY(&xdrs);
    if (!ok)
        return -1;
    DPRINTF(3, "Received iSCSI port %d\n", port);
    return port;
}

int bbb_iscsi_write_session_file(int port, int pid, const char *ssid)
{
    const std::string name = bbb_iscsi_session_file_name(ssid);
    const char *tmp = find_qvrtmpdir();
    const std::string directory = std::string(tmp ? tmp : "") + '/';
    // The directory text ends in "/", which is cut off again here because make_directories would
    // otherwise see an empty last name.
    if (!tmp || !make_directories(directory.substr(0, directory.size() - 1))) {
        post(94787, kCode, "Unable to create the mount point at path='%s'\n", directory);
        return 0;
    }
    const std::string path = directory + name;
    // A name that still holds a "/" or is a dot name would leave the
    // temporary directory.
    int fd = -1;
    // With a refused name fd stays -1 and the code runs into the same error report as a failed
    // open.
    if (name.find('/') == std::string::npos) {
        unlink(path.c_str());
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    FILE *file = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    if (!file) {
        if (fd >= 0)
            close(fd);
        post(149096, kCode, "Unable to open the temporary file: '%s'\n", path);
        return 0;
    }
    // Port 3260 and pid 4711 are stored as "3260_4711".
    const bool ok = fprintf(file, "%d_%d", port, pid) > 0;
    // fclose stands first so that the file is closed even when the writing failed, and its result
    // counts because buffered text is written out there.
    return fclose(file) == 0 && ok ? 1 : 0;
}

int bbb_iscsi_discover_target(int port, int pid, const char *ssid)
{
    const char *id = ssid ? ssid : "";
    if (!selinux_allows(port)) {
        post(151849, kCode, "SELinux is On.\n");
        return 0;
    }
    // The order matters: login runs only if discovery found the target, and either failure gives
    // the same closing message after the more exact one, if there was one.
    if (!discover(port, pid) || !login(port, pid, id)) {
        post(155662, kCode, "Discovery of iSCSI server failed for the save set '%s'.\n", id);
        return 0;
    }
    DPRINTF(1, "Successfully discovered iSCSI server .\n");
    return 1;
}

// Repeats two steps until a disk shows up: find the session that belongs to the target, then ask
// for that session's details and take its running disk. Trouble with the output file ends the
// search at once, whereas a command that failed is tried again. The result is a heap string for
// the caller to free, or null.
char *bbb_iscsi_get_attached_disk(int pid, const char *ssid)
{
    const char *id = ssid ? ssid : "";
    const std::string target = bbb_iscsi_target_name(pid);
    const std::string path = capture_path("IscsiDisk", pid);
    const std::string iscsiadm = tool_path("/usr/sbin/iscsiadm");
    bool any_session = false;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        // Looked up afresh in each round, as the session may appear late or under a new number.
        std::string session;
        Capture c = run_captured({iscsiadm, "-m", "session"}, path, 1534,
                                 [&](const std::string &line) {
                                     if (line.find(target) == std::string::npos)
                                         return false;
                                     session = bbb_iscsi_session_id(line, target);
                                     return true;
                                 });
        if (c == Capture::NO_CAPTURE) {
            post(155665, kCode, "Unable to open handle for the temp file for the save set '%s'.\n",
                 id);
            return nullptr;
        }
        if (c == Capture::NO_READ) {
            post(155667, kCode, "Unable to open the temporary file: '%s' for the save set '%s'\n",
                 path, id);
            return nullptr;
        }
        // No return here: iscsiadm also exits non-zero while there is no session yet, so the round
        // just ends with an empty session and is repeated.
        if (c == Capture::NOT_RUN)
            post(155666, kCode,
                 "iSCSI info command is not populated properly for the save set "
                 "'%s'.\n",
                 id);
        if (!session.empty()) {
            any_session = true;
            std::string disk;
            c = run_captured({iscsiadm, "-m", "session", "-P3", "-r", session}, path, 1534,
                             [&](const std::string &line) {
                                 // The same test as in bbb_iscsi_disk_name is needed here to know
                                 // when to stop reading. A matching line with an unusable name
                                 // therefore leaves disk empty and leads to another round.
                                 if (line.find("Attached scsi disk") == std::string::npos ||
                                     line.find("State: running") == std::string::npos)
                                     return false;
                                 disk = bbb_iscsi_disk_name(line);
                                 return true;
                             });
            if (c == Capture::NO_CAPTURE) {
                post(155665, kCode,
                     "Unable to open handle for the temp file for the save set '%s'.\n", id);
                return nullptr;
            }
            if (c == Capture::NO_READ) {
                post(155667, kCode,
                     "Unable to open the temporary file: '%s' for the save set '%s'\n", path, id);
                return nullptr;
            }
            if (c == Capture::NOT_RUN)
                post(155668, kCode,
                     "iSCSI disk command is not populated properly for the save set '%s'.\n", id);
            if (!disk.empty()) {
                auto *out = static_cast<char *>(xcalloc(1536, 1));
                // The image's first partition is meant, not the whole disk: "sdb" gives
                // "/dev/sdb1".
                snprintf(out, 1536, "/dev/%s1", disk.c_str());
                return out;
            }
        }
        // Leaves before the pause, since waiting after the last try would gain nothing.
        if (attempt == kTries)
            break;
        qj_sleep_ms(kPauseMs);
        DPRINTF(3, "Retrying '%d' time to get disk from iSCSI server.\n", attempt);
    }
    post(155669, kCode,
         "Retry exceeds max time limit to get the iSCSI disk for the save set '%s'. If iscsiadm "
         "is not able to login to iSCSI server. Please check if SELinux is enabled on this "
         "system. If yes, disable it by running command on terminal 'setenforce 0' then run "
         "recovery again.\n",
         id);
    // The second message separates a login that never became visible from a session that showed up
    // without a running disk.
    if (!any_session)
        post(155670, kCode,
             "Unable to obtain iqdn info in session command for the save set '%s' .\n", id);
    return nullptr;
}

int bbb_iscsi_mount_disk(const char *disk, const char *mount_point, const attr *attrs)
{
    const std::string point = mount_point ? mount_point : "";
    if (point.empty() || !make_directories(point)) {
        post(94787, kCode, "Unable to create the mount point at path='%s'\n", point);
        return 0;
    }
    const std::string device = disk ? disk : "";
    int waits = 0;
    // The device node can appear some time after the session reports the disk, so its absence is
    // not yet an error; the wait adds up to about 120 seconds.
    while (access(device.c_str(), F_OK) != 0 && waits < kTries) {
        qj_sleep_ms(kPauseMs);
        ++waits;
        DPRINTF(3, "Retrying '%d' time to access disk '%s'\n", waits, device.c_str());
    }
    // Tested again because the node may have appeared during the last pause.
    if (access(device.c_str(), F_OK) != 0) {
        post(149106, kCode, "Unable to access disk name '%s'. Retry exceeds max time limit.\n",
             device);
        return 0;
    }
    const char *fs = first_value(attrs, "*BBB_FS_TYPE");
    std::vector<std::string> command = {tool_path("/bin/mount"), device, point, "-o", "ro"};
    // XFS refuses to mount a file system whose UUID is already mounted, which happens when the
    // backed-up volume is in use on the same machine; nouuid lifts that check. The second "-o"
    // adds to "ro" and does not replace it.
    if (fs && strcasecmp(fs, "xfs") == 0) {
        command.push_back("-o");
        command.push_back("nouuid");
    }
    if (run_tool(command))
        return 1;
    post(149139, kCode,
         "Unable to spawn command '%s', check if mount system binary is in correct path.\n",
         std::string("/bin/mount"));
    return 0;
}

// Returns 0 for success and -1 for failure, unlike the mount function with its 1 and 0. A path
// that cannot be reached is reported and then goes on to rmdir, which fails in turn and gives -1.
int bbb_iscsi_unmount(const char *mount_point)
{
    const std::string point = mount_point ? mount_point : "";
    if (point.empty() || access(point.c_str(), F_OK) != 0) {
        post(149105, kCode, "Unable to access '%s' path.\n", point);
    } else if (!run_tool({tool_path("/bin/umount"), "-l", point})) {
        post(149104, kCode,
             "Spawning of command '%s' failed, check if umount binary is in correct path.\n",
             std::string("/bin/umount"));
        return -1;
    }
    // rmdir removes nothing but an empty directory, so it cannot delete recovered files. Parent
    // directories made for the mount stay.
    if (rmdir(point.c_str()) != 0) {
        post(164796, 215000, "Unable to delete the mount point '%s'\n", point);
        return -1;
    }
    return 0;
}

// Needs the port and pid used at login, as they form the target and portal names. It belongs after
// the unmount, because the disk disappears with the session.
int bbb_iscsi_logout(int port, int pid, const char *ssid)
{
    const char *id = ssid ? ssid : "";
    if (port <= 0 || pid < 0) {
        msg_print(149110, kCode, 2, "Unable to get proper pid = %d or port = %d\n", ARGDESC_INT,
                  inttostr(pid), ARGDESC_INT, inttostr(port));
        return 0;
    }
    if (!run_tool({tool_path("/usr/sbin/iscsiadm"), "--mode", "node", "--target",
                   bbb_iscsi_target_name(pid), "--portal", iscsi_portal(port), "--logout"})) {
        post(155664, kCode, "iSCSI Client is not successfully logged out for the save set '%s'.\n",
             id);
        return 0;
    }
    msg_print(155663, 50000, 2, "iSCSI Client successfully logged out for the save set '%s'.\n",
              ARGDESC_STRING, id);
    return 1;
}

errinfo *bbb_iscsi_image_path(qvr_t *state, char *out, size_t size, const attr *attrs, int type)
{
    char *first = nullptr, *access_path = nullptr, *third = nullptr;
    errinfo *err = mm_get_device_and_host(state ? state->qvr_mm_handle : nullptr, &first,
                                          &access_path, &third);
    // Frees the three strings from the media call; both ways out of this function have to run it
    // once, and free accepts those still null.
    auto release = [&] {
        free(first);
        free(access_path);
        free(third);
    };
    if (err || !access_path) {
        DPRINTF(1, "bbb_iscsi_image_path: mm_get_device_and_host failed.");
        const std::string why = err ? text_of(err) : "no device access path";
        msg_print(102557, 55000, 2, "Unable to get media location information, error = %s\n",
                  ARGDESC_STRING, why.c_str());
        release();
        return err ? err
                   : msg_create(102557, 55000,
                                "Unable to get media location information, error = %s\n",
                                ARGDESC_STRING, why.c_str());
    }
    // "*VHDX_PATH" wins if both attributes are present. With neither, file stays null and the
    // function ends in the path error below.
    const char *value = first_value(attrs, "*VHDX_PATH");
    if (!value)
        value = first_value(attrs, "*VHD_PATH");
    // The attribute holds a path with backslashes, of which the last part is kept: "x\y\name"
    // gives "name", and a text without a backslash is taken whole.
    const char *file = value ? strrchr(value, '\\') : nullptr;
    file = file ? file + 1 : value;
    qjui_t ssid{};
    char *end = nullptr;
    // The file name must stay one name inside the device's directory.
    const bool usable = file && *file && !strchr(file, '/') && strcmp(file, "..") != 0 &&
                        strcmp(file, ".") != 0 && string_to_qjui(file, &ssid, &end) >= 0;
    // Stays -1 when the name is unusable, so that case shares the error return with a path that
    // does not fit.
    int n = -1;
    if (usable && type == BBB_ISCSI_SCALE_OUT) {
        char client[54] = {};
        uint32_t h = 0;
        mm_direct_file_compute_hashes_gs(&ssid, nullptr, client, sizeof client, &h, nullptr);
        // The name must also parse as an id because the directories are computed from it. The hash
        // has at least two digits, so 7 becomes "07".
        n = snprintf(out, size, "%s/%s/%02u/%s", access_path, client, h, file);
    } else if (usable) {
        uint32_t h1 = 0, h2 = 0;
        mm_direct_file_compute_hashes(&ssid, &h1, &h2);
        n = snprintf(out, size, "%s/%02u/%02u/%s", access_path, h1, h2, file);
    }
    // Not before this point, as both formats above still read access_path.
    release();
    // snprintf returns the length it would have needed, so a value of size or more means the path
    // was cut; out must not be used after an error.
    if (n < 0 || static_cast<size_t>(n) >= size)
        return msg_create(115888, 55000,
                          "Unable to construct previous backup file path from media.\n");
    return nullptr;
}

// Makes up a name and creates no file, so whoever opens it should insist on a new one, as
// write_list_file does with O_EXCL. out needs BBB_ISCSI_PATH_SIZE bytes, and a null prefix counts
// as empty.
errinfo *bbb_iscsi_make_temp_path(char *out, const char *prefix)
{
    const char *tmp = find_qvrtmpdir();
    if (!tmp)
        return msg_create(140425, 5000, "Unable to create tmpfile %s.", ARGDESC_STRING,
                          strerror(errno ? errno : ENOENT));
    Guid guid{};
    char guid_text[128] = {};
    Utilities::CreateGuid(&guid);
    Utilities::GuidToString(guid, guid_text);
    const std::string name = std::string(prefix ? prefix : "") + "_" + guid_text + "_" +
                             std::to_string(getpid());
    const std::string path = std::string(tmp) + '/' + std::to_string(qj_time(nullptr)) + "_" +
                             std::to_string(rand() % 2147483647) + "_" + name;
    // The comparison includes equality because the terminator needs a byte too.
    if (path.size() >= BBB_ISCSI_PATH_SIZE)
        return msg_create(140425, 5000, "Unable to create tmpfile %s.", ARGDESC_STRING,
                          strerror(ENAMETOOLONG));
    memcpy(out, path.c_str(), path.size() + 1);
    return nullptr;
}
