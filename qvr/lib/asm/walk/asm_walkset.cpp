// Saving a list of paths: the walk set-up, the offset map, the unsaved-file report, getpwd.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_hlink.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_longname.h"
#include "qvr/lib/asm/walk/asm_parse.h"
#include "qvr/lib/asm/walk/asm_readsize.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_rendir.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_select.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/offset_map.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "liblocal/text/qjtime.h"

asm_walk_fn Asm_walk = nullptr;

namespace {

int raise(int result, int r)
{
    return r > result ? r : result;
}

std::once_flag Once;
int Read_size_from_env = 0;

void save_once()
{
    Noiread = 1;
    if (is_immediate_save()) {
        std::string flag = std::string(qj_get_debugdir() ? qj_get_debugdir() : "") + "/noiread";
        Noiread = access(flag.c_str(), F_OK) == 0 ? 1 : 0;
        if (Noiread)
            DPRINTF(1, "Doing immediate saves without immediate reads\n");
    }
    Read_size_from_env = asm_read_size_from_env();
    if (!Read_size_from_env)
        DPRINTF(3, "Using read size of %u\n", Qvr_read_size);
}

// Strips trailing separators and "." components of a relative path in place.
void trim_relative(char *p)
{
    for (size_t n = std::strlen(p); n > 0;) {
        if (p[n - 1] == '/') {
            p[--n] = '\0';
        } else if (n >= 2 && p[n - 1] == '.' && p[n - 2] == '/') {
            n -= 2;
            p[n] = '\0';
        } else {
            break;
        }
    }
}

// Changes to the directory in the path buffer (of any length: an emitter is
// handed names deeper than PATH_MAX) and writes the real one back.
bool save_chdir(asm_t *a)
{
    if (a->AAflag && a->lastchdir && std::strcmp(a->lastchdir, a->Name) == 0)
        return true;
    if (asm_long_chdir(a->Name) != 0)
        return false;
    if (a->AAflag) {
        std::free(a->lastchdir);
        a->lastchdir = strdup(a->Name);
        return true;
    }
    char real[ASM_HOME_MAX];
    if (!getpwd(real))
        return false;
    std::strncpy(a->Name, real, ASM_NAME_MAX - 1);
    return true;
}

asmspec *dvasm_spec()
{
    auto *s = static_cast<asmspec *>(std::calloc(1, sizeof(asmspec)));
    if (!s)
        return nullptr;
    s->a_name = idalloc("dvasm");
    s->a_files = idalloc("*");
    if (s->a_files)
        s->a_files->next = idalloc(".?*");
    if (!s->a_name || !s->a_files || !s->a_files->next) {
        asmspec_free(s);
        return nullptr;
    }
    return s;
}

// The save's offset map: off, taking the saved files' records, or its own
// file being saved (the last path).
enum glr_phase { GLR_OFF, GLR_ACTIVE, GLR_SAVING };

struct glr_run {
    glr_om_t *om = nullptr;
    char *name = nullptr;  // the map file's path; the writer's own copy goes at its end
    glr_phase phase = GLR_OFF;
};

void glr_stop_feeding(glr_run &g)
{
    asm_t *inst = get_asm_t_varp();
    if (inst->glr_om == g.om)
        inst->glr_om = nullptr;
}

void glr_setup(sv_t *sv, char ***paths, glr_run &g)
{
    auto *om = static_cast<glr_om_t *>(sv->sv_glr_om);
    if (!om || !om->enabled)
        return;
    g.om = om;
    char *name = nullptr;
    if (!glr_om_setup(om, &name, paths) || !name || !(g.name = strdup(name))) {
        if (name) {  // no memory for our copy: undo the set-up
            for (char **pp = *paths; *pp; ++pp)
                if (std::strcmp(*pp, name) == 0 && !pp[1]) {
                    std::free(*pp);
                    *pp = nullptr;
                    break;
                }
        }
        glr_om_free(om);
        om->enabled = TRUE;
        asm_post(91575, 12000, false,
                 "Failed to create GLR offset map file name and add to the backup list. A GLR "
                 "offset map will not be created.\n");
        return;
    }
    if (!create_sf_om_record(om)) {
        asm_post(91576, 12000, false,
                 "Failed to write first record to GLR offset map file %s. A GLR offset map will "
                 "not be created.\n",
                 ARGDESC_STRING, g.name);
        om->active = FALSE;
        return;
    }
    g.phase = GLR_ACTIVE;
    get_asm_t_varp()->glr_om = om;
}

// The map file's own path came up: ends the map; false when it is not to
// be saved.
bool glr_finish(glr_run &g)
{
    DPRINTF(3, "Processing offset map file.\n");
    glr_stop_feeding(g);
    glr_om_t *om = g.om;
    if (g.phase == GLR_ACTIVE && !om->active) {
        g.phase = GLR_OFF;  // a file's records failed on the way
    } else if (g.phase == GLR_ACTIVE && !finalize_glr_om_file(om)) {
        asm_post(91577, 12000, false,
                 "Failed to finish writing last data file records to GLR offset map file %s\n",
                 ARGDESC_STRING, g.name);
        g.phase = GLR_OFF;
    }
    if (g.phase == GLR_OFF)
        glr_om_free(om);  // the file is closed, nothing more goes into it
    // The writer was reset by its end; its flags now say how the map stands.
    om->enabled = TRUE;
    om->active = g.phase == GLR_ACTIVE ? TRUE : FALSE;
    std::memcpy(&om->ssid, &get_qvr_t_varp()->sc.qvr_ssid, sizeof om->ssid);
    if (g.phase == GLR_OFF)
        return false;
    // The save program names the saved map in the save set's attributes.
    om->file_name = strdup(g.name);
    DPRINTF(3, "Backing up GLR offset map file.\n");
    g.phase = GLR_SAVING;
    return true;
}

void glr_report_unsaved(const glr_run &g, int result)
{
    char id[128];
    qjui_to_strn(&g.om->ssid, id, sizeof id, 0);
    asm_post(100882, 3, false,
             "Unable to back up GLR offset map for SSID %s. As a result, GLR restore is disabled "
             "for this save set. sr_status = %d\n",
             ARGDESC_STRING, id, ARGDESC_INT, asm_num(result));
    structext st{};
    msg_structext_populate(&st, 100883,
                           "Unable to back up GLR offset map for SSID %s. As a result, GLR "
                           "restore is disabled for this save set.\n",
                           ARGDESC_STRING, id);
    qvr_t *t = get_qvr_t_varp();
    if (!t->rm_clnt && (t->qvr_server || t->rm_server))
        qvrrm_host(t->qvr_server ? t->qvr_server : t->rm_server);  // the save's server
    rm_event ev{};
    ev.rm_tag = static_cast<uint32_t>(qj_time(nullptr));
    ev.rm_comp = const_cast<char *>("Winvane Client");
    ev.rm_prio = 5;
    ev.rm_msg = st;
    qvrrm_error(&ev);
    msg_structext_free(&st);
}

// Drops the map file from the path list (its slot ends the list) and
// forgets its name.
void glr_cleanup(glr_run &g, char **slot)
{
    glr_om_cleanup(&g.name, slot);
    g.phase = GLR_OFF;
}

}  // namespace

int getpwd(char *buffer)
{
    if (!getcwd(buffer, ASM_HOME_MAX - 1)) {
        asm_post(87354, 15000 + errno, false, "Unable to get current working directory: %s\n",
                 ARGDESC_ERRSTR, std::strerror(errno));
        buffer[0] = '\0';
        return 0;
    }
    const size_t n = std::strlen(buffer);
    if (n == 0 || buffer[n - 1] != '/') {
        buffer[n] = '/';
        buffer[n + 1] = '\0';
    }
    return 1;
}

int asm_read_size_from_env()
{
    const char *name = "QVR_READ_SIZE";
    const char *v = std::getenv(name);
    if (!v)
        return 0;
    const bool hex = v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
    char *end = nullptr;
    unsigned long n = std::strtoul(hex ? v + 2 : v, &end, hex ? 16 : 10);
    if (n > 0xFFFFFFFFul)
        n = 0xFFFFFFFFul;
    uint32_t size = static_cast<uint32_t>(n);
    if (size == 0)
        asm_post(75144, 12022, false, "Ignoring bad %s value of `%s'\n", ARGDESC_STRING, name,
                 ARGDESC_STRING, v);
    if (size < 8192) {
        asm_post(75145, 1000, false, "Using min size %u instead of %s value of %u\n", ARGDESC_UINT,
                 asm_num(8192), ARGDESC_STRING, name, ARGDESC_UINT, asm_num(size));
        size = 8192;
    } else {
        DPRINTF(1, "New save read size of %u\n", size);
    }
    Qvr_read_size = size;
    get_qvr_t_varp()->read_size = size;
    return 1;
}

namespace {

// One asm_save: what every path of the list shares.
struct Walk {
    sv_t *sv;
    asm_t *a;
    statattr *st;
    size_t homelen = 0;
    uint32_t ignor = 0;
    glr_run glr{};
    int result = NOMOD;
};

// One listed path: a directory walked whole, or the entry below its parent.
struct Listed {
    bool dirpath = false;
    std::string entry;
};

void apply_read_size()
{
    std::call_once(Once, save_once);
    if (Read_size_from_env) {
        get_qvr_t_varp()->read_size = Qvr_read_size;
        qrs_tuning_state()->done = 1;  // a chosen read size is kept
    } else if (get_qvr_t_varp()->read_size != Qvr_read_size)
        DPRINTF(3, "Thread is using read size of %u\n", get_qvr_t_varp()->read_size);
}

void apply_save_state(sv_t *sv, const asm_t *a)
{
    const asmrec *ar = sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
    if (ar && ar->ar_info)
        if (const asmsfunc *m = find_asmsfunc(ar->ar_info->id_str))
            apply_savestate(sv, m);
    if (!a->When)
        return;
    if (Vflag > 0) {
        time_t w = static_cast<time_t>(a->When);
        char text[64] = "";
        ctime_r(&w, text);
        text[std::strcspn(text, "\n")] = '\0';
        asm_post(75146, 1000, false, "Saving files modified since %s\n", ARGDESC_STRING, text);
    }
    if (sv->sv_state)
        sv->sv_state->sv_when = a->When;
}

// The directory to change to goes into Name; false when the path is skipped.
bool locate_absolute(Walk &w, const char *path, Listed &l)
{
    asm_t *a = w.a;
    if (asm_long_lstat(path, w.st) != 0) {
        const int err = errno;
        asm_indicate(127979, 50, "cannot stat %s: %s\n", ARGDESC_STRING, path, ARGDESC_ERRSTR,
                     std::strerror(err));
        w.result = raise(w.result, determine_return_value(__LINE__, w.sv, err));
        return false;
    }
    w.sv->sv_statp = w.st;
    std::strncpy(a->Name, path, ASM_NAME_MAX - 1);
    a->Name[ASM_NAME_MAX - 1] = '\0';
    if (S_ISDIR(w.st->st_mode)) {
        l.dirpath = true;
    } else {
        char *slash = std::strrchr(a->Name, '/');
        l.entry = slash + 1;
        slash[1] = '\0';
    }
    return true;
}

// An emitter is handed one name after another, most of them plain files of
// the directory it changed to last: *leaf is the name within it.
bool in_last_directory(const asm_t *a, const char *path, const char **leaf)
{
    if (!a->AAflag || a->mntptflg || !a->lastchdir || path[0] != '/')
        return false;
    const char *slash = std::strrchr(path, '/');
    if (!slash[1])
        return false;
    const size_t dirlen = static_cast<size_t>(slash + 1 - path);
    if (dirlen >= ASM_NAME_MAX || std::strlen(a->lastchdir) != dirlen ||
        std::strncmp(a->lastchdir, path, dirlen) != 0)
        return false;
    *leaf = slash + 1;
    return true;
}

// The entry's status read by its name in the directory the emitter is in,
// which its file is then opened in, instead of by the whole path again. The
// file-system type of the mount table is read only for a walk's root that is
// a directory (its entries are what it is checked for): a plain file takes
// none. false: not a plain file here, or not read (locate_absolute then
// reads and reports as for any path).
bool locate_in_last_directory(Walk &w, const char *path, const char *leaf, Listed &l)
{
    asm_t *a = w.a;
    if (asm_lstat(leaf, w.st) != 0 || S_ISDIR(w.st->st_mode))
        return false;
    find_fs_type(nullptr);
    w.sv->sv_statp = w.st;
    const size_t dirlen = static_cast<size_t>(leaf - path);
    std::memcpy(a->Name, path, dirlen);
    a->Name[dirlen] = '\0';
    l.entry = leaf;
    return true;
}

// A relative path is shortened in place and must stay below Home.
bool locate_relative(Walk &w, char *path, Listed &l)
{
    asm_t *a = w.a;
    if (asm_long_lstat(a->Home, w.st) != 0) {
        const int err = errno;
        asm_indicate(127979, 50, "cannot stat %s: %s\n", ARGDESC_STRING, a->Home, ARGDESC_ERRSTR,
                     std::strerror(err));
        w.result = raise(w.result, determine_return_value(__LINE__, w.sv, err));
        return false;
    }
    trim_relative(path);
    if (std::strcmp(path, "..") == 0) {
        asm_post(32024, 12022, false, "%s is not contained below %s\n", ARGDESC_STRING, path,
                 ARGDESC_STRING, a->Home);
        return false;
    }
    std::strncpy(a->Name, a->Home, ASM_NAME_MAX - 1);
    if (std::strcmp(path, ".") == 0 || !*path) {
        l.dirpath = true;
    } else {
        std::strncat(a->Name, path, ASM_NAME_MAX - 1 - std::strlen(a->Name));
        char *slash = std::strrchr(a->Name, '/');
        l.entry = slash + 1;
        slash[1] = '\0';
    }
    return true;
}

// Changes to the path's directory and sets the walk's names; false when the
// path is skipped.
bool enter_directory(Walk &w, const char *path, const Listed &l)
{
    sv_t *sv = w.sv;
    asm_t *a = w.a;
    if (Vflag > 1)
        asm_post(0, 1000, false, "chdir(%s)\n", ARGDESC_STRING, a->Name);
    if (!save_chdir(a)) {
        const int err = errno;
        asm_indicate(127936, 50, "bad directory %s: %s\n", ARGDESC_STRING, a->Name, ARGDESC_ERRSTR,
                     std::strerror(err));
        return false;
    }
    if (path[0] == '/') {
        sv->sv_name = a->Name;
    } else {
        if (std::strncmp(a->Name, a->Home, w.homelen) != 0) {
            asm_post(32026, 2000, false, "pathname %s not contained below %s\n", ARGDESC_STRING,
                     a->Name, ARGDESC_STRING, a->Home);
            return false;
        }
        sv->sv_name = a->Name + w.homelen;
    }
    sv->sv_fname = a->Name + std::strlen(a->Name);
    if (!l.dirpath) {
        const size_t n = std::strlen(a->Name);
        if (n && a->Name[n - 1] != '/')
            std::strncat(a->Name, "/", ASM_NAME_MAX - 1 - n);
        sv->sv_fname = a->Name + std::strlen(a->Name);
        std::strncat(a->Name, l.entry.c_str(), ASM_NAME_MAX - 1 - std::strlen(a->Name));
    }
    const size_t len = std::strlen(a->Name);
    sv->sv_ep = a->Name + (len ? len - 1 : 0);
    if (Vflag > 1)
        asm_post(0, 2000, false, "Name=`%s', name=`%s', fname=`%s'", ARGDESC_STRING, a->Name,
                 ARGDESC_STRING, *sv->sv_name ? sv->sv_name : "./", ARGDESC_STRING,
                 *sv->sv_fname ? sv->sv_fname : "./");
    return true;
}

// The directives that apply to the path; false when they cannot be loaded.
bool load_directives(Walk &w)
{
    sv_t *sv = w.sv;
    sv->sv_dev = w.st->st_dev;
    sv->sv_parent_mtime = sv->sv_state ? sv->sv_state->sv_when : 0;
    w.a->Ignor = w.ignor;
    if (cache_initda(sv, w.a, '/') == INITDA_FAILED)
        return false;
    if (sv->sv_dvasm || sv->sv_dvpoint) {
        std::free(sv->sv_savepoint);
        const char *alias = swapAliasInfo(sv->sv_name);
        sv->sv_savepoint = strdup(alias && *alias ? alias : "./");
    }
    if (sv->sv_dvasm) {
        initdap(sv->sv_da);
        if (asmspec *s = dvasm_spec())
            if (!addap('I', s))
                asmspec_free(s);
        initdap(nullptr);
    }
    return true;
}

void walk_path(Walk &w, char **pp, const Listed &l)
{
    sv_t *sv = w.sv;
    const int walked = Asm_walk ? Asm_walk(sv) : NOMOD;
    w.result = raise(w.result, walked);
    if (w.glr.phase == GLR_SAVING) {
        if (walked != OK) {
            w.glr.om->active = FALSE;
            glr_report_unsaved(w.glr, walked);
        }
        glr_cleanup(w.glr, pp);
    }
    if (!l.dirpath) {
        *sv->sv_fname = '\0';
        sv->sv_ep = sv->sv_fname - 1;
        w.result = raise(w.result, saveasms(sv));
    }
    cache_freeda(sv, w.a);
}

// False ends the list: directives that cannot be loaded, or the map file
// that is not saved.
bool save_path(Walk &w, char **pp)
{
    char *path = *pp;
    if (!*path)
        return true;
    if (w.glr.name && std::strcmp(path, w.glr.name) == 0 && !glr_finish(w.glr)) {
        find_fs_type(path);
        glr_cleanup(w.glr, pp);
        return false;  // the map file is the last path
    }
    w.sv->sv_statp = nullptr;
    Listed l;
    const char *leaf = nullptr;
    bool located = in_last_directory(w.a, path, &leaf) &&
                   locate_in_last_directory(w, path, leaf, l);
    if (!located) {
        find_fs_type(path);
        located = path[0] == '/' ? locate_absolute(w, path, l) : locate_relative(w, path, l);
    }
    if (!located || !enter_directory(w, path, l))
        return true;
    if (!load_directives(w)) {
        w.result = ERROR;
        return false;
    }
    walk_path(w, pp, l);
    return true;
}

// The walk stopped before the map file, or could not reach it.
void end_glr(Walk &w, char ***paths)
{
    glr_run &glr = w.glr;
    if (glr.phase == GLR_SAVING)
        glr_report_unsaved(glr, w.result);
    glr_stop_feeding(glr);
    glr_om_free(glr.om);
    glr.om->enabled = TRUE;
    char **slot = *paths;
    while (*slot && std::strcmp(*slot, glr.name) != 0)
        ++slot;
    glr_cleanup(glr, slot);
}

}  // namespace

int asm_save(sv_t *sv, char ***paths)
{
    if (!paths || !*paths) {
        asm_post(189563, 15000, false, "Allocated memory is missing for ASM save.");
        return ERROR;
    }
    asm_t *a = sv_asm(sv);
    dirasm own{};
    dirasm *const callers = sv->sv_da;
    sv->sv_da = &own;
    sv->sv_dirtail = &sv->sv_dirlist;
    if (sv->sv_sess)
        sv->sv_sess->sv_xdr.x_op = XDR_ENCODE;
    apply_read_size();
    Walk w{sv, a, statattr_alloc()};
    if (!w.st) {
        asm_post(87329, 15000 + ENOMEM, false, "Unable to allocate memory for ASM save: %s",
                 ARGDESC_ERRSTR, std::strerror(ENOMEM));
        sv->sv_da = callers;
        return ERROR;
    }
    apply_save_state(sv, a);
    if (!a->Home[0] && !getpwd(a->Home)) {
        // No walk from an unknown directory.
        Quit = 1;
        statattr_free(w.st);
        sv->sv_da = callers;
        return ERROR;
    }
    w.homelen = std::strlen(a->Home);
    w.ignor = a->Ignor;
    // The form is this session's: an earlier one's oldest form must not stay.
    a->magic1 = is_magic1() ? 1 : 0;
    const bool rename_lookups = sv->sv_state && sv->sv_state->sv_idx_lookup_ren_dir;
    if (rename_lookups)
        rename_perf_setup();
    glr_setup(sv, paths, w.glr);
    for (char **pp = *paths; *pp && w.result != ERROR && !Quit; ++pp)
        if (!save_path(w, pp))
            break;
    if (w.glr.name)
        end_glr(w, paths);
    if (Debug >= Debug_rename_perf && rename_lookups)
        rename_perf_summary();
    if (!a->AAflag && a->hlinks)
        asm_save_hlink_cleanup(sv, &w.result);
    if (!a->AAflag)
        freeda(&own, nullptr);
    sv->sv_da = callers;
    statattr_free(w.st);
    // What follows the walk (the index's end, the totals) can take a while;
    // an emitter's walk is one item, and its lines go before its totals.
    if (!a->AAflag)
        msg_held_flush();
    DPRINTF(5, "asm_save() EXIT %s\n", walk_result_name(w.result));
    return w.result;
}
