// Argument-vector edits of a multi-stream save, and the start of its scout
// and emitter children.
#include "backup/save/multistream/mbs_args.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/save/common/save.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Removes count elements at index, keeping the terminator slot after them.
int remove_at(int index, int count, int argc, char **argv)
{
    // The bound lets the copy reach argv[argc], so the null terminator moves down with the tail.
    // With argc 5, index 1 and count 2, elements 3, 4 and 5 land in 1, 2 and 3, and 3 is returned.
    for (int i = index; i + count <= argc; i++)
        argv[i] = argv[i + count];
    return argc - count;
}

// Setting both ends to -1 makes a second call on the same pair do nothing, so a descriptor number
// that has been reused since is not closed by mistake.
void close_pair(int fds[2])
{
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0)
            close(fds[i]);
        fds[i] = -1;
    }
}

// Both pipes, or none: 0 with every end -1.
int make_pipes(int first[2], int second[2])
{
    first[0] = first[1] = second[0] = second[1] = -1;
    // After a failure the ends are reset, so that a caller does not close whatever the call may
    // have left in them.
    if (pipe_for_select(&first[0], &first[1]) != 0) {
        first[0] = first[1] = -1;
        return 0;
    }
    if (pipe_for_select(&second[0], &second[1]) != 0) {
        second[0] = second[1] = -1;
        close_pair(first);
        return 0;
    }
    return 1;
}

// Runs argv with the child's two pipe ends on the keep list. The environment entry lives in a
// local string that must outlast the spawn call, because env points into it; an empty description
// passes no entry.
pid_t start_child(char **argv, int keep_a, int keep_b)
{
    spawn_keepfd keep[2] = {{keep_a, 0}, {keep_b, 0}};
    // The child describes the same host: handed this process's OS
    // description, it does not run lsb_release (tens of milliseconds per
    // child, and the scout starts only after every emitter's save set).
    const char *os = sysdesc_os_description();
    std::string entry = std::string(SYSDESC_OS_ENV) + "=" + os;
    char *env[] = {entry.data(), nullptr};
    return spawn(2, argv, keep, 2, nullptr, *os ? env : nullptr);
}

}  // namespace

// Moves elements from the terminator downwards, since going upwards would overwrite those not yet
// moved. Each insertion lands at index 1, so the option inserted last stands first: "-q" and then
// "-X 5" give "save -X 5 -q".
int argv_insert_option(const char *option, const char *value, int argc, char **argv)
{
    const int n = value ? 2 : 1;
    for (int i = argc; i >= 1; i--)
        argv[i + n] = argv[i];
    argv[1] = const_cast<char *>(option);
    if (value)
        argv[2] = const_cast<char *>(value);
    return argc + n;
}

// Removes one match per call, the one nearest the front. An element equal to option goes first,
// together with the element after it when has_value is set and one follows. Failing that, and with
// has_value set, a single element with the value attached, such as "-Nname", is removed. Without a
// match the count comes back unchanged.
int argv_remove_option(const char *option, int has_value, int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (argv[i] && strcmp(argv[i], option) == 0)
            return remove_at(i, has_value && i + 1 < argc ? 2 : 1, argc, argv);
    }
    if (!has_value)
        return argc;
    const size_t n = strlen(option);
    for (int i = 1; i < argc; i++) {
        if (argv[i] && strncmp(argv[i], option, n) == 0)
            return remove_at(i, 1, argc, argv);
    }
    return argc;
}

int argv_has_option(const char *option, int argc, char *const *argv)
{
    if (!option || !argv || argc < 0)
        return 0;
    for (int i = 1; i < argc; i++)
        if (argv[i] && strcmp(argv[i], option) == 0)
            return 1;
    return 0;
}

const char *argv_option_value(const char *option, int argc, char *const *argv)
{
    if (!option || !argv)
        return nullptr;
    const size_t n = strlen(option);
    for (int i = 1; i < argc; i++) {
        if (argv[i] && strncmp(argv[i], option, n) == 0)
            return i + 1 < argc ? argv[i + 1] : nullptr;
    }
    return nullptr;
}

int copy_save_args_for_thread(char ***out)
{
    if (!out)
        return -1;
    *out = nullptr;
    save_t *sp = get_save_t_varp();
    if (!sp || !sp->argv || sp->argc < 1)
        return -1;
    // The last slot is for the terminator; the 18 before it are the room for later insertions.
    char **copy = static_cast<char **>(
        calloc(static_cast<size_t>(sp->argc) + 18 + 1, sizeof(char *)));
    if (!copy)
        return -1;
    int n = 0;
    copy[n++] = const_cast<char *>("save");
    for (int i = 1; i < sp->argc; i++) {
        // The inner increment steps over the value and the loop's own over the option. A trailing
        // "-I" without a value simply ends the loop.
        if (sp->argv[i] && strcmp(sp->argv[i], "-I") == 0) {
            i++;
            continue;
        }
        copy[n++] = sp->argv[i];
    }
    copy[n] = nullptr;
    *out = copy;
    return n;
}

void spewinfo(pid_t pid, const char *caller, char *const *argv)
{
    if (Vflag < 2)
        return;
    constexpr size_t kLimit = 11990;
    std::string joined;
    for (char *const *a = argv; a && *a; a++) {
        const std::string piece = (a == argv ? std::string() : std::string(", ")) + *a;
        // Pieces are added whole or not at all, and the first one that does not fit ends the text,
        // even if a later one would be short enough.
        if (joined.size() + piece.size() > kLimit) {
            DPRINTF(9, "spewinfo(): command string shortened\n");
            break;
        }
        joined += piece;
    }
    printerr("%s: spawn (%s) returns %d.", caller, joined.c_str(), static_cast<int>(pid));
}

int spawn_scout(int argc, char **argv, pid_t *pid, int *fd_s2d, int *fd_d2s)
{
    *pid = -1;
    *fd_s2d = *fd_d2s = -1;
    // In each pair element 0 is the read end and element 1 the write end. The scout gets d2s[0]
    // and s2d[1]; the director keeps the other two.
    int d2s[2], s2d[2];
    if (!make_pipes(d2s, s2d))
        return 0;
    char rd[16], wr[16];
    snprintf(rd, sizeof rd, "%d", d2s[0]);
    snprintf(wr, sizeof wr, "%d", s2d[1]);
    // Inserted in reverse of the order wanted. With d2s[0] 5 and s2d[1] 8 the vector becomes "save
    // -Y 8 -X 5 -C -q" followed by the base arguments.
    int n = argv_insert_option("-q", nullptr, argc, argv);
    n = argv_insert_option("-C", nullptr, n, argv);
    n = argv_insert_option("-X", rd, n, argv);
    n = argv_insert_option("-Y", wr, n, argv);
    const pid_t child = start_child(argv, d2s[0], s2d[1]);
    spewinfo(child, "spawn_scout", argv);
    // The inserted tokens stand before the base arguments, so removing the first match takes these
    // and leaves an equal option of the base vector alone. It must wait until the spawn and the
    // trace have used the vector.
    n = argv_remove_option("-C", 0, n, argv);
    n = argv_remove_option("-q", 0, n, argv);
    n = argv_remove_option("-Y", 1, n, argv);
    // The scout's -X goes as well: left in the base vector it would come after
    // an emitter's own -X and win.
    argv_remove_option("-X", 1, n, argv);
    // The child's ends are closed here in either case. A write end left open in this process would
    // keep the director from seeing end of file when the scout exits.
    close(d2s[0]);
    close(s2d[1]);
    if (child < 0) {
        close(d2s[1]);
        close(s2d[0]);
        return 0;
    }
    *pid = child;
    *fd_s2d = s2d[0];
    *fd_d2s = d2s[1];
    return 1;
}

int spawn_emitter(int *argc, char **argv, mbs_emitter *emitter, int *fd_e2d, int *fd_d2e,
                  unsigned index, const val *siblings, long long anchor_time, long long start_time,
                  long long browse_time, long long retention_time)
{
    *fd_e2d = *fd_d2e = -1;
    int d2e[2], e2d[2];
    if (!make_pipes(d2e, e2d))
        return 0;
    save_t *sp = get_save_t_varp();
    const char *ssname = sp && sp->ssname ? sp->ssname : "";
    // Every text inserted must live until the tokens are removed again.
    std::string name, anchor, dependents_marker = "*", start, jobtext, browse, retention;
    std::string rd = std::to_string(d2e[0]), wr = std::to_string(e2d[1]);
    int n = *argc;
    int extra_a = 0;
    // Emitters after the primary get the plain save-set name as "-A" and a numbered one as "-N":
    // index 2 of "/home" is named "<2>/home". The primary keeps the plain name and gets either the
    // anchor time and the sibling ids, or "*".
    if (index > 0) {
        n = argv_insert_option("-A", ssname, n, argv);
        name = "<" + std::to_string(index) + ">" + ssname;
    } else if (siblings) {
        anchor = "#" + std::to_string(anchor_time);
        n = argv_insert_option("-A", anchor.c_str(), n, argv);
        for (const val *s = siblings; s; s = s->next) {
            n = argv_insert_option("-A", s->text, n, argv);
            extra_a++;
        }
        name = ssname;
    } else {
        n = argv_insert_option("-A", dependents_marker.c_str(), n, argv);
        name = ssname;
    }
    start = "@" + std::to_string(start_time);
    n = argv_insert_option("-A", start.c_str(), n, argv);
    n = argv_insert_option("-N", name.c_str(), n, argv);
    char jobid[24] = "";
    if (!jobid_to_str(get_qvr_t_varp()->jobid, jobid, 17) || !jobid[0]) {
        n = argv_remove_option("-N", 1, n, argv);
        // Two "-A" options are in the vector besides the siblings: the one from the branch above
        // and the start time. The job id's has not been inserted yet.
        for (int i = 0; i < 2 + extra_a; i++)
            n = argv_remove_option("-A", 1, n, argv);
        close_pair(d2e);
        close_pair(e2d);
        *argc = n;
        return 0;
    }
    jobtext = std::string("&") + jobid;
    n = argv_insert_option("-A", jobtext.c_str(), n, argv);
    // An existing "-w" has to go before the new one is inserted, or the removal would take the new
    // one. It is not put back later, so the count written to *argc can be lower than the one
    // passed in; "-y" below works the same way.
    if (browse_time > 0) {
        browse = std::to_string(browse_time);
        n = argv_remove_option("-w", 1, n, argv);
        n = argv_insert_option("-w", browse.c_str(), n, argv);
    }
    if (retention_time > 0) {
        retention = std::to_string(retention_time);
        n = argv_remove_option("-y", 1, n, argv);
        n = argv_insert_option("-y", retention.c_str(), n, argv);
    }
    n = argv_insert_option("-X", rd.c_str(), n, argv);
    n = argv_insert_option("-Y", wr.c_str(), n, argv);
    const pid_t child = start_child(argv, d2e[0], e2d[1]);
    spewinfo(child, "spawn_emitter", argv);
    n = argv_remove_option("-N", 1, n, argv);
    // The job id adds a third "-A" to the two counted in the failure path. With two siblings five
    // are removed: job id, start time, two ids and the anchor.
    for (int i = 0; i < 3 + extra_a; i++)
        n = argv_remove_option("-A", 1, n, argv);
    if (browse_time > 0)
        n = argv_remove_option("-w", 1, n, argv);
    if (retention_time > 0)
        n = argv_remove_option("-y", 1, n, argv);
    n = argv_remove_option("-Y", 1, n, argv);
    n = argv_remove_option("-X", 1, n, argv);
    *argc = n;
    close(d2e[0]);
    close(e2d[1]);
    if (child < 0) {
        close(d2e[1]);
        close(e2d[0]);
        return 0;
    }
    // The record takes over the director's two ends; the child's ends are already closed here and
    // are entered as -1.
    emitter->e_pid = child;
    emitter->fd_e2d[0] = e2d[0];
    emitter->fd_e2d[1] = -1;
    emitter->fd_d2e[0] = -1;
    emitter->fd_d2e[1] = d2e[1];
    *fd_e2d = e2d[0];
    *fd_d2e = d2e[1];
    return 1;
}
