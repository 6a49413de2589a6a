// Installation directory locators: every directory and file of the installation.
#include "qvr/lib/rap/locators.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjuser.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

std::atomic<qvr_backup_server_type_t> Backup_server_paths{0};

namespace {

constexpr size_t kPathBuf = 12288;
constexpr const char *kZvxaRoot = "/opt/vorapps/vordbagent";
constexpr const char *kFsagentRoot = "/opt/vorapps/vorfsagent";

// A slot holds a text for the life of the process; the first fill wins and a
// loser's copy is freed. A slot also remembers the system root it was filled
// under: tests move the root between cases, production never does, so there
// each slot is filled exactly once. A refilled slot keeps its earlier text
// alive (it is never freed).
struct Entry {
    std::string root;
    const char *text;
    Entry *older;  // the entry this one replaced, kept alive
};
struct Slot {
    std::atomic<Entry *> entry{nullptr};
};
using Locator = const char *(*)();

const char *cached(Slot &slot)
{
    Entry *e = slot.entry.load(std::memory_order_acquire);
    return e && e->root == qj_sysroot() ? e->text : nullptr;
}

const char *keep(Slot &slot, char *made)
{
    auto *fresh = new Entry{qj_sysroot(), made, nullptr};
    Entry *cur = slot.entry.load(std::memory_order_acquire);
    for (;;) {
        if (cur && cur->root == fresh->root) {
            free(made);
            delete fresh;
            return cur->text;
        }
        fresh->older = cur;
        if (slot.entry.compare_exchange_weak(cur, fresh, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
            return made;
    }
}

const char *joined(Slot &slot, Locator parent, const char *piece)
{
    if (const char *v = cached(slot))
        return v;
    return keep(slot, path_concat(parent(), piece));
}

// A fixed system text taken through qj_syspath, joined with piece when given.
const char *fixed(Slot &slot, const char *absolute, const char *piece = nullptr)
{
    if (const char *v = cached(slot))
        return v;
    std::string rooted = qj_syspath(absolute);
    return keep(slot, piece ? path_concat(rooted.c_str(), piece) : xstrdup(rooted.c_str()));
}

// find_appdir("qvr"): "/qvr" under the system root, or a console program's
// installation directory. find_appdir keeps the text of its first call, so
// after a test moved the system root a rooted "/qvr" may name the old root:
// such a text is built afresh under the current one.
std::string default_root()
{
    std::string fresh = qj_syspath("/qvr");
    const char *app = find_appdir("qvr");
    if (!app)
        return fresh;
    std::string_view text(app);
    const bool rooted_default = text.size() >= 4 && text.substr(text.size() - 4) == "/qvr";
    return qj_sysroot().empty() && !rooted_default ? std::string(text) : fresh;
}

qvr_backup_server_type_t type()
{
    return Backup_server_paths.load(std::memory_order_relaxed);
}

bool server_only()
{
    return type() == QVR_BACKUP_SERVER_PATHS_QVR;
}

std::optional<const char *> agent(Locator zvxa, Locator fsagent, Locator vorvm)
{
    switch (type()) {
    case QVR_BACKUP_SERVER_PATHS_ZVXA:
        return zvxa();
    case QVR_BACKUP_SERVER_PATHS_FSAGENT:
        return fsagent();
    case QVR_BACKUP_SERVER_PATHS_VORVMAGENT:
        return vorvm();
    default:
        return std::nullopt;
    }
}

std::optional<const char *> agent_logs()
{
    return agent(find_zvxalogsdir, find_fsagentlogsdir, find_vorvmagentlogsdir);
}
std::optional<const char *> agent_tmp()
{
    return agent(find_zvxatmpdir, find_fsagenttmpdir, find_vorvmagenttmpdir);
}
std::optional<const char *> agent_config()
{
    return agent(find_zvxaconfigdir, find_fsagentconfigdir, find_vorvmagentconfigdir);
}

const char *server_joined(Slot &slot, Locator parent, const char *piece)
{
    return server_only() ? joined(slot, parent, piece) : nullptr;
}

// A file of the media directory, joined to the directory's resolved path.
const char *mm_file(Slot &slot, const char *piece)
{
    if (!server_only())
        return nullptr;
    if (const char *v = cached(slot))
        return v;
    const char *mm = find_qvrmmdir();
    auto buf = std::make_unique<char[]>(kPathBuf);
    const char *base = fullpath2(mm, buf.get(), kPathBuf, QJ_FULLPATH_FOLLOW) ? buf.get() : mm;
    return keep(slot, path_concat(base, piece));
}

const char *debugdir_file(char *out, size_t size, const char *name)
{
    const char *dir = find_qvrdebugdir();
    snprintf(out, size, "%s%c%s", dir ? dir : "", '/', name);
    return out;
}

}  // namespace

qvr_backup_server_type_t qvr_backup_server_type_get()
{
    return type();
}

void qvr_backup_server_type_set(qvr_backup_server_type_t value)
{
    Backup_server_paths.store(value, std::memory_order_relaxed);
    if (value != QVR_BACKUP_SERVER_PATHS_QVR) {
        char text[100];
        snprintf(text, sizeof text, "%s=1", "COMSSL_NOOP");
        // qj_putenv keeps the text itself: it is never freed.
        qj_putenv(xstrdup(text));
    }
}

const char *clu_get_specified_qvrdir()
{
    return nullptr;
}

const char *find_qvrdir()
{
    static Slot slot;
    if (const char *v = cached(slot))
        return v;
    if (auto a = agent(find_zvxadir, find_fsagentdir, find_vorvmagentdir))
        return *a;
    if (const char *clu = clu_get_specified_qvrdir()) {
        qj_stat_t sb;
        if (qj_stat(clu, &sb) == 0 && S_ISDIR(sb.st_mode))
            return keep(slot, xstrdup(clu));
    }
    if (const char *env = qj_getenv("QVR_DIR_PATH"))
        return keep(slot, xstrdup(env));
    return keep(slot, xstrdup(default_root().c_str()));
}

const char *find_qvrinstancedir()
{
    static Slot slot;
    if (const char *v = cached(slot))
        return v;
    const char *root = find_qvrdir();
    auto buf = std::make_unique<char[]>(kPathBuf);
    snprintf(buf.get(), kPathBuf, "%s%c%s", root, '/', "use_qvr_instance_dir");
    qj_stat_t sb;
    if (qj_stat(buf.get(), &sb) != 0)
        return keep(slot, xstrdup(root));
    const char *name = "qvr_instance_default";
    auto line = std::make_unique<char[]>(kPathBuf);
    if (FILE *f = qj_fopen(buf.get(), "r", 0)) {
        if (fgets(line.get(), static_cast<int>(kPathBuf), f)) {
            size_t n = strlen(line.get());
            if (n > 0 && line[n - 1] == '\n')
                line[n - 1] = '\0';
            const char *p = line.get() + strspn(line.get(), " \t");
            if (*p)
                name = p;
        }
        fclose(f);
    }
    return keep(slot, path_concat(root, name));
}

const char *find_qvrappsdir()
{
    if (auto a = agent_logs())
        return *a;
    static Slot slot;
    return joined(slot, find_qvrinstancedir, "apps");
}

namespace {

qj_shared_path shared(const char *text)
{
    return qj_shared_path(text ? text : "");
}

const char *apps_tmpdir()
{
    if (auto a = agent_tmp())
        return *a;
    static Slot slot;
    return joined(slot, find_qvrappsdir, "tmp");
}

const char *apps_logsdir()
{
    if (auto a = agent_logs())
        return *a;
    static Slot slot;
    return joined(slot, find_qvrappsdir, "logs");
}

}  // namespace

qj_shared_path find_qvrapps_tmpdir()
{
    return shared(apps_tmpdir());
}

qj_shared_path find_qvrapps_logsdir()
{
    return shared(apps_logsdir());
}

const char *find_qvrapps_resdir()
{
    if (auto a = agent_config())
        return *a;
    static Slot slot;
    return joined(slot, find_qvrappsdir, "res");
}

qj_shared_path find_qvrapps_coresdir()
{
    static Slot slot;
    return shared(joined(slot, find_qvrappsdir, "cores"));
}

const char *find_qvrapplogsdir()
{
    if (auto a = agent_logs())
        return *a;
    static Slot slot;
    return joined(slot, find_qvrinstancedir, "applogs");
}

const char *find_qvrlogsdir()
{
    if (auto a = agent_logs())
        return *a;
    static Slot slot;
    return joined(slot, find_qvrinstancedir, "logs");
}

const char *find_qvrlogfile()
{
    if (auto a = agent(find_zvxalogfile, find_fsagentlogfile, find_vorvmagentlogfile))
        return *a;
    static Slot slot;
    return joined(slot, find_qvrlogsdir, "daemon.raw");
}

#define SERVER_ONLY(fn, parent, piece)             \
    const char *fn()                               \
    {                                              \
        static Slot slot;                          \
        return server_joined(slot, parent, piece); \
    }
#define PLAIN(fn, parent, piece)            \
    const char *fn()                        \
    {                                       \
        static Slot slot;                   \
        return joined(slot, parent, piece); \
    }

SERVER_ONLY(find_qvrRendLogFile, find_qvrlogsdir, "daemon.log")
SERVER_ONLY(find_qvrcorvne, find_qvrlogsdir, "corvne.raw")
SERVER_ONLY(find_qvrraplogfile, find_qvrlogsdir, "rap.log")
PLAIN(find_qvr_qvrimlogfile, find_qvrlogsdir, "qvrim.raw")
qj_shared_path find_qvradhoclogdir()
{
    static Slot slot;
    return shared(joined(slot, find_qvrlogsdir, "adhoc"));
}
SERVER_ONLY(find_qvrpolicylogdir, find_qvrlogsdir, "policy")
SERVER_ONLY(find_qvrpolicymigrationlogdir, find_qvrlogsdir, "migration")
SERVER_ONLY(find_qvrrecoverlogdir, find_qvrlogsdir, "recover")
PLAIN(find_qvrclientfixlogdir, find_qvrlogsdir, "client_fix")
PLAIN(find_qvrss_count_logdir, find_qvrlogsdir, "ss_count")
PLAIN(find_qvrclonelogdir, find_qvrlogsdir, "clone")
PLAIN(find_qvrskvlogdir, find_qvrlogsdir, "skyvane")
PLAIN(find_qvrcplogsdir, find_qvrlogsdir, "clientpush")

const char *find_qvrresdir()
{
    if (auto a = agent_config())
        return *a;
    static Slot slot;
    return joined(slot, find_qvrinstancedir, "res");
}

SERVER_ONLY(find_qvrlaresdb, find_qvrresdir, "qvrladb")
SERVER_ONLY(find_qvrresdb, find_qvrresdir, "qvrdb")
SERVER_ONLY(find_qvrresfile, find_qvrresdir, "qvr.res")
SERVER_ONLY(find_qvrjbresfile, find_qvrresdir, "qvrjb.res")
SERVER_ONLY(find_qvrlaresfile, find_qvrresdir, "qvrla.res")
SERVER_ONLY(find_qvrlockboxdir, find_qvrinstancedir, "lockbox")

const char *find_qvrtmpdir()
{
    if (auto a = agent_tmp())
        return *a;
    static Slot slot;
    return joined(slot, find_qvrinstancedir, "tmp");
}

const char *find_qvrdefaulttmpdir()
{
    if (auto a = agent_tmp())
        return *a;
    static Slot slot;
    if (const char *v = cached(slot))
        return v;
    return keep(slot, path_concat(default_root().c_str(), "tmp"));
}

SERVER_ONLY(find_qvrsecuredir, find_qvrtmpdir, "sec")
SERVER_ONLY(find_qvrtokendir, find_qvrsecuredir, "tokens")
SERVER_ONLY(find_qvrsgprgrss, find_qvrsecuredir, "sg")
SERVER_ONLY(find_qvrlockdir, find_qvrtmpdir, "lock")
SERVER_ONLY(find_qvrsgoutputdir, find_qvrtmpdir, "sg")
qj_shared_path find_qvrtempadhoclogdir()
{
    static Slot slot;
    return shared(joined(slot, find_qvrtmpdir, "adhoc"));
}
SERVER_ONLY(find_qvrpolicyoutputdir, find_qvrtmpdir, "policy")

const char *find_qvrdebugdir()
{
    if (auto a = agent_logs())
        return *a;
    static Slot slot;
    return joined(slot, find_qvrdir, "debug");
}

const char *find_qvrcoresdir()
{
    if (auto a = agent(find_zvxacoredir, find_fsagentcoredir, find_vorvmagentcoredir))
        return *a;
    static Slot slot;
    return joined(slot, find_qvrdir, "cores");
}

PLAIN(find_clsdir, find_qvrdir, "cls")

const char *find_qvrrundir()
{
    if (!server_only())
        return nullptr;
    static Slot slot;
    return fixed(slot, "/qvr/run");
}

SERVER_ONLY(find_qvrrapdir, find_qvrinstancedir, "rap")
SERVER_ONLY(find_qvrmmdir, find_qvrinstancedir, "mm")

const char *find_qvrmmvolume_wiss()
{
    static Slot slot;
    return mm_file(slot, "mmvolume6");
}

const char *find_qvrmmvolume_sqlite()
{
    static Slot slot;
    return mm_file(slot, "mmvolrel");
}

const char *find_qvrmmvolumetemplate()
{
    static Slot slot;
    return mm_file(slot, "mmvolXXXXXX");
}

SERVER_ONLY(find_qvrimcheck, find_qvrmmdir, "qvrim.prv")
SERVER_ONLY(find_qvrindexdir, find_qvrinstancedir, "index")
SERVER_ONLY(find_jbconfigfile, find_qvrinstancedir, "jbconfig")
SERVER_ONLY(find_qvrguidir, find_qvrinstancedir, "gui")
SERVER_ONLY(find_qvrdedupdir, find_qvrinstancedir, "dedup")
SERVER_ONLY(find_qvrdeduplogsdir, find_qvrdedupdir, "logs")
SERVER_ONLY(find_qvrdedupcachedir, find_qvrdedupdir, "cache")
PLAIN(find_qvrsecdir, find_qvrinstancedir, "sec")
PLAIN(find_qvrcertsdir, find_qvrsecdir, "authcerts")
PLAIN(find_qvrcachelocation, find_qvrinstancedir, "cache")
PLAIN(find_qvrskvcachelocation, find_qvrcachelocation, "skyvane")

// The appliance-direct database agent ------------------------------------------

const char *find_zvxadir()
{
    static Slot slot;
    return fixed(slot, kZvxaRoot);
}

const char *find_zvxahomedir()
{
    static Slot slot;
    return fixed(slot, kZvxaRoot);
}

const char *find_zvxalibs()
{
    static Slot slot;
    return fixed(slot, "/opt/vorapps/vordbagent/lib", "lib64");
}

PLAIN(find_zvxalogsdir, find_zvxadir, "logs")
PLAIN(find_zvxalogfile, find_zvxalogsdir, "daemon.raw")
PLAIN(find_zvxatmpdir, find_zvxadir, "tmp")
PLAIN(find_zvxaconfigdir, find_zvxahomedir, "config")
PLAIN(find_zvxacoredir, find_zvxadir, "cores")
PLAIN(find_app_agent_breadcrumb_dir, find_zvxadir, "breadcrumbs")

// The file-system snapshot agent -------------------------------------------------

const char *find_fsagentdir()
{
    static Slot slot;
    return fixed(slot, kFsagentRoot);
}

const char *find_fsagentlibs()
{
    static Slot slot;
    return fixed(slot, kFsagentRoot, "lib");
}

PLAIN(find_fsagentlogsdir, find_fsagentdir, "logs")
PLAIN(find_fsagentlogfile, find_fsagentlogsdir, "guardvane.log")
PLAIN(find_fsagenttmpdir, find_fsagentdir, "tmp")
PLAIN(find_fsagentconfigdir, find_fsagentdir, "config")
PLAIN(find_fsagentcoredir, find_fsagentdir, "cores")

const char *find_fsagentlockboxdir()
{
    return find_lockboxdir();
}

// The virtual-machine agent: no directory of its own on this platform ------------

const char *find_vorvmagentdir()
{
    return "";
}

const char *find_vorvmagentlibs()
{
    static Slot slot;
    return joined(
        slot, [] { return ""; }, "");
}

PLAIN(find_vorvmagentlogsdir, find_vorvmagentdir, "logs")
const char *find_vorvmagentlogfile()
{
    return nullptr;
}
PLAIN(find_vorvmagenttmpdir, find_vorvmagentdir, "tmp")
PLAIN(find_vorvmagentconfigdir, find_vorvmagentdir, "config")
PLAIN(find_vorvmagentcoredir, find_vorvmagentdir, "cores")
const char *find_vorvmagentlockboxdir()
{
    return nullptr;
}

const char *find_lockboxdir()
{
    static Slot slot;
    return fixed(slot, "/opt/vorapps/common", "lockbox");
}

const char *find_lockboxdir_old()
{
    static Slot slot;
    return fixed(slot, "/var/opt/zvxa", "lockbox");
}

#undef SERVER_ONLY
#undef PLAIN

const char *find_zv_process_libs()
{
    return type() == QVR_BACKUP_SERVER_PATHS_FSAGENT ? find_fsagentlibs() : find_zvxalibs();
}

char *get_disable_workflow_audit_file_path()
{
    char *buf = static_cast<char *>(malloc(kPathBuf));
    if (!buf) {
        errno = ENOMEM;
        msg_print(200129, 15000 + ENOMEM, 2, "Unable to allocate memory save: %s\n", ARGDESC_ERRSTR,
                  qj_strerror(ENOMEM));
        return nullptr;
    }
    return const_cast<char *>(debugdir_file(buf, kPathBuf, "DisableWorkflowAudit.conf"));
}

void get_fast_system_restart_file(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    debugdir_file(buffer, size, "qvr_disaster_recovery_mode");
}

int isWWN(const char *text)
{
    if (!text)
        return 0;
    size_t n = strlen(text);
    if (n != 8 && n != 16 && n != 32)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (!isxdigit(static_cast<unsigned char>(text[i])))
            return 0;
    return 1;
}
