// Identity switching of a set-user-id save program.
#include "backup/save/save_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"

namespace {

// The variable only has to exist; even an empty value turns tracing on.
bool tracing()
{
    return getenv("QVR_PRINT_SETIDENTITY") != nullptr;
}

template <typename... A>
void trace(const char *format, A... args)
{
    if (tracing())
        printerr(format, args...);
}

}  // namespace

int privileged_group_member(const char *group, const char *user, const gid_t *groups, int ngroups)
{
    // Without a group nobody is a member. save_identity passes an empty name when the program file
    // does not qualify, which sends every set-user-id caller to set_nonprivileged.
    if (!group || !*group)
        return 0;
    if (ngroups > 0)
        trace("setidentity: num groups -> %d\n", ngroups);
    for (int i = 0; i < ngroups; i++) {
        // Groups are compared by name, so an id that has no group entry cannot match and is
        // skipped.
        const struct group *g = qj_getgrgid(groups[i]);
        if (!g)
            continue;
        trace("setidentity: group %d -> %s\n", i, g->gr_name);
        if (strcmp(g->gr_name, group) == 0) {
            trace("setidentity: match getgrpid `%s'\n", group);
            return 1;
        }
    }
    // Only the member list needs the user's name; the supplementary groups above were checked
    // without it.
    if (!user || !*user)
        return 0;
    // The group's member list can name a user whose process does not carry the group among its
    // supplementary ids.
    if (const struct group *g = getgrnam(group)) {
        for (int i = 0; g->gr_mem && g->gr_mem[i]; i++) {
            trace("setidentity: group %s member %d -> %s\n", group, i, g->gr_mem[i]);
            if (strcmp(g->gr_mem[i], user) == 0) {
                trace("setidentity: match getgrname `%s'\n", user);
                return 1;
            }
        }
    }
    return 0;
}

void setidentity(const char *group)
{
    uid_t real = 0, effective = 0;
    // The decision rests on the saved ids; when they are equal there is no privilege to settle and
    // the ids stay untouched.
    get_saved_uids(&real, &effective);
    if (real == effective) {
        trace("setidentity: not running setuid, euid = uid = %d\n", static_cast<int>(real));
        return;
    }
    trace("setidentity: saved uid %d, saved euid %d\n", static_cast<int>(real),
          static_cast<int>(effective));
    const struct passwd *pw = qj_getpwuid(real);
    // A user id without a password entry gives an empty name, leaving only the supplementary
    // groups to prove membership.
    const std::string user = pw && pw->pw_name ? pw->pw_name : "";
    trace("setidentity: name -> %s\n", user.c_str());
    // A user whose name only equals the group's is no member of it: the
    // privilege follows membership alone.
    std::vector<gid_t> groups(65536);
    // getgroups returns -1 on failure, which is passed on as no groups, so the member list alone
    // decides.
    const int n = getgroups(static_cast<int>(groups.size()), groups.data());
    if (privileged_group_member(group, user.c_str(), groups.data(), n > 0 ? n : 0)) {
        set_privileged();
        return;
    }
    trace("setidentity: no match on `%s'\n", group ? group : "");
    set_nonprivileged();
}

void save_identity(const char *argv0, int)
{
    std::string group;
    if (const char *origin = find_origin(argv0)) {
        char prog[4096];
        qj_get_progname(prog, sizeof prog);
        // Nothing is put between the two parts, so the origin has to end with its own separator.
        const std::string file = std::string(origin) + prog;
        struct stat st {};
        // Unless every condition holds, group stays empty and grants nobody the privilege.
        if (stat(file.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & S_ISUID) &&
            (st.st_mode & S_ISGID)) {
            if (const struct group *g = qj_getgrgid(st.st_gid))
                group = g->gr_name;
        }
    }
    gid_t rgid = 0, egid = 0;
    get_saved_gids(&rgid, &egid);
    // The -1 leaves the real group id alone while the effective one returns to it. This applies to
    // members too: the file's group only decides who keeps the user id's privilege.
    if (rgid != egid && setregid(static_cast<gid_t>(-1), rgid) != 0)
        return;
    setidentity(group.c_str());
}
