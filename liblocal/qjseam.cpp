// Stand-ins for operations that later topics complete. Each keeps to what its
// caller needs at start-up and does nothing the full version would not.
#include "liblocal/qjseam.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unistd.h>

#include "liblocal/qjinit.h"
#include "liblocal/qjsyspaths.h"
#include "messages/debug.h"

namespace {

std::mutex Seam_lock;
qj_seam_record Record;
std::string Appname;        // kept from the first find_appdir with a name
std::string Installdir;     // empty until known

// Texts handed out stay valid: each distinct text is kept once.
const char *keep(std::string text)
{
    static std::set<std::string> kept;
    return kept.insert(std::move(text)).first->c_str();
}

std::string appdir_locked()
{
    return qj_syspath("/" + (Appname.empty() ? std::string("qvr") : Appname));
}

// Saved ids; -1 until saved.
uid_t Saved_uid = static_cast<uid_t>(-1), Saved_euid = static_cast<uid_t>(-1);
gid_t Saved_gid = static_cast<gid_t>(-1), Saved_egid = static_cast<gid_t>(-1);
int Qjinit_uid_flag = 1;

pmap_cache_check_fn Pmap_cache_hook;

}  // namespace

const char *find_appdir(const char *appname)
{
    std::lock_guard<std::mutex> g(Seam_lock);
    if (appname && Appname.empty()) {
        Appname = appname;
        Record.appdir_name = appname;
    }
    return keep(appdir_locked());
}

const char *qj_find_installdir(const char *argv0)
{
    if (!argv0)
        return nullptr;
    std::lock_guard<std::mutex> g(Seam_lock);
    Record.installdir_argv0 = argv0;
    if (Installdir.empty() && strchr(argv0, '/')) {
        // The parent of the directory that holds the program.
        char resolved[PATH_MAX];
        if (realpath(argv0, resolved)) {
            std::string dir(resolved);
            for (int up = 0; up < 2; ++up) {
                size_t cut = dir.find_last_of('/');
                dir.erase(cut == 0 ? 1 : cut);
            }
            Installdir = dir;
        }
    }
    return Installdir.empty() ? nullptr : keep(Installdir);
}

void debug_check(const char *argv0)
{
    std::lock_guard<std::mutex> g(Seam_lock);
    Record.debug_check_argv0 = argv0 ? argv0 : "";
}

const char *qj_get_tmpdir()
{
    std::lock_guard<std::mutex> g(Seam_lock);
    return keep(appdir_locked() + "/tmp");
}

const char *qj_get_debugdir()
{
    std::lock_guard<std::mutex> g(Seam_lock);
    return keep(appdir_locked() + "/debug");
}

const char *qj_get_bindir()
{
    std::lock_guard<std::mutex> g(Seam_lock);
    return keep(Installdir.empty() ? qj_syspath("/opt/qvr/bin") : Installdir + "/bin");
}

void regevent_setup()
{
    std::lock_guard<std::mutex> g(Seam_lock);
    ++Record.regevent_calls;
}

void init_locales(const char *appname, const char *locale)
{
    {
        std::lock_guard<std::mutex> g(Seam_lock);
        Record.locales_appname = appname ? appname : "";
    }
    setlocale(LC_ALL, locale ? locale : "");
}

void qvr_enable_locales(const char *feature)
{
    std::lock_guard<std::mutex> g(Seam_lock);
    Record.enabled_locale_feature = feature ? feature : "";
    ++Record.locale_feature_calls;
}

void qj_save_ids()
{
    Saved_uid = getuid();
    Saved_euid = geteuid();
    Saved_gid = getgid();
    Saved_egid = getegid();
}

void get_saved_uids(uid_t *real, uid_t *effective)
{
    if (Saved_uid == static_cast<uid_t>(-1))
        qj_save_ids();
    if (real)
        *real = Saved_uid;
    if (effective)
        *effective = Saved_euid;
}

void get_saved_gids(gid_t *real, gid_t *effective)
{
    if (Saved_uid == static_cast<uid_t>(-1))
        qj_save_ids();
    if (real)
        *real = Saved_gid;
    if (effective)
        *effective = Saved_egid;
}

void set_qjinit_uid_flag(int flag)
{
    Qjinit_uid_flag = flag;
}

// A set-user-id program runs with the invoking user's rights and can take
// root back later.
void set_nonprivileged()
{
    if (Saved_uid == static_cast<uid_t>(-1))
        qj_save_ids();
    if (Qjinit_print_uids)
        DPRINTF(1, "set_nonprivileged: saved uid %d euid %d, current uid %d euid %d\n",
                static_cast<int>(Saved_uid), static_cast<int>(Saved_euid),
                static_cast<int>(getuid()), static_cast<int>(geteuid()));
    if (Qjinit_uid_flag == 0 || Saved_uid == Saved_euid)
        return;
    int saved_errno = errno;
    if (setreuid(0, Saved_uid) != 0)
        errno = saved_errno;
    if (Qjinit_print_uids)
        DPRINTF(0, "set_nonprivileged: new uid %d euid %d\n", static_cast<int>(getuid()),
                static_cast<int>(geteuid()));
}

void free_spawn_user_context(spawn_user_context *)
{
}

char *qj_getenv(const char *name)
{
    return name ? getenv(name) : nullptr;
}

void set_pmap_cache_ptr(pmap_cache_check_fn fn)
{
    Pmap_cache_hook = fn;
}

int check_pmap_cache_enabled()
{
    return Pmap_cache_hook ? Pmap_cache_hook() : 0;
}

const qj_seam_record &qj_seam_get_record()
{
    return Record;
}
