// The storage-subsystem plug-in host (see SSServiceProvider.h).
#include "qvr/storage/ssm/client/SSServiceProvider.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/lib/snap/snap_host.h"
#include "qvr/storage/lib/SNVLogger.h"

// Finds a storage vendor's shared library by type name, loads it and passes calls on to the
// objects it creates. Callers run init() first, which stores the attributes and the log callback;
// each query then goes through getDirService(), which reuses the instance kept in slots_ or builds
// one with libraryPath() and initSS(). Errors raised by a plug-in are turned into host GenError
// objects that the caller owns, and a null result means success. deInit() releases the instances
// and the attributes.
int32_t g_ssProviderLogId = 0;

namespace {

// Both lists end in a colon; rooted() skips the empty entry this leaves.
constexpr const char *kAgentLibDirs =
    "/opt/vorapps/vordbagent/lib/lib64:/opt/vorapps/vordbagent/lib:";
constexpr const char *kLibDirs = "/usr/lib/qvr/lib64:/../lib/qvr/lib64:";

// Each directory of a fixed list below the system root.
std::string rooted(const char *list)
{
    // Each entry is rooted separately, since a prefix on the whole string would reach only the
    // first one. "/a:/b:" is cut at 2 and 5, and the loop stops at 6, giving the two rooted paths
    // joined by one colon with none at the end.
    std::string out, all = list;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(':', at);
        if (end == std::string::npos)
            end = all.size();
        if (end > at) {
            if (!out.empty())
                out += ":";
            out += qj_syspath(all.substr(at, end - at));
        }
        at = end + 1;
    }
    return out;
}

bool valid_type(const std::string &t)
{
    // The type becomes part of a library file name, so slashes and dots are refused and "../x"
    // cannot lead out of the plug-in directories. Capitals are refused as well; libraryPath()
    // lowers the case before asking.
    if (t.empty())
        return false;
    for (char c : t)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

bool appliance_direct(attr *attrs)
{
    // Either condition is enough: running inside the appliance's snapshot daemon, or an attribute
    // that asks for direct access with one of the listed words. A value that is not recognised as
    // yes counts as no.
    if (am_i_zvxa_qvrsnapd())
        return true;
    const char *v = attrlist_getvalue(attrs, "Server independent client direct");
    static const char *const yes[] = {"YES", "TRUE", "1", nullptr};
    return qj_yesno(v, qj_yesno_words{yes, nullptr}) == QJ_WORD_YES;
}

GenError *host_error(unsigned long code, errinfo *e)
{
    // A null e is replaced by an empty record, so the numeric code still reaches the caller when
    // no message could be created.
    errinfo empty{};
    return new GenError(code, e ? *e : empty);
}

void log_err(errinfo *e, int line)
{
    // The caller passes its own line, so the log points at the failing step and not at this
    // helper.
    if (logger && e)
        logger->log(*e, __FILE__, line);
}

}  // namespace

// --- errors --------------------------------------------------------------

GenError::GenError(const GenError *other) : code_(0), info_{}
{
    // A null source leaves the code at 0 and the record zeroed. The initialiser list zeroes info_
    // first, so ss_errinfo_copy starts from a defined destination.
    if (other) {
        code_ = other->code_;
        ss_errinfo_copy(info_, other->info_);
    }
}

GenError::GenError(unsigned long code, const errinfo &info) : code_(0), info_{}
{
    setError(code, info);
}

GenError::~GenError()
{
    ss_errinfo_clear(info_);
}

GenError &GenError::operator=(const GenError &other)
{
    // Without this test ss_errinfo_copy would get the same record as source and destination.
    if (this != &other)
        setError(static_cast<unsigned long>(other.code_), other.info_);
    return *this;
}

void GenError::setError(unsigned long code, const errinfo &info)
{
    // The code is stored as an int: a negative plug-in code widened by convert() comes back
    // unchanged, while bits above the width of int are lost.
    setErrCode(static_cast<int>(code));
    ss_errinfo_copy(info_, info);
}

const char *GenError::getErrMsg()
{
    // Callers always get a printable string. It belongs to this object, so it must not be freed or
    // used after the error is deleted.
    return info_.text ? info_.text : "NULL";
}
int GenError::getErrCode()
{
    return code_;
}
void GenError::setErrCode(int code)
{
    code_ = code;
}
errinfo &GenError::getErrInfo()
{
    return info_;
}

// --- logging -------------------------------------------------------------

void snapLog(int level, const char *file, int line, const char *message, void *)
{
    // The pointer is read once so that the null test and all later calls refer to the same logger.
    SNVLogger *l = logger;
    if (!l || !message || !l->AcquireLock())
        return;
    l->setCallSite(level, file, line);
    if (level != 0) {
        // debug() releases the lock taken above. The message goes in as an argument, so a percent
        // sign in plug-in text is not read as a format.
        l->debug(g_ssProviderLogId, "%s", message);
        return;
    }
    // Level 0 is posted as a message instead of a debug line. As debug() is not called on this
    // path, the lock has to be given back here.
    l->ReleaseLock();
    if (errinfo *e = msg_create(1, 2, "%s", ARGDESC_STRING, message))
        l->log(*e, __FILE__, __LINE__);
}

char *scm_unix_shlibpath(const char *name, const char *searchPath)
{
    if (!name || !*name)
        return nullptr;
    // The name must be a bare file name: one with a slash would choose its own directory. An empty
    // search list is refused too, with no fallback to the loader's default directories.
    if (std::strchr(name, '/') || !searchPath || !*searchPath) {
        DPRINTF(3, "Refusing shlibname [%s] outside the plug-in directories\n", name);
        return nullptr;
    }
    const std::string all = searchPath;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(':', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string dir = all.substr(at, end - at);
        at = end + 1;
        // Relative entries would depend on the current working directory, so they are passed over
        // along with empty ones.
        if (dir.empty() || dir[0] != '/')
            continue;
        const std::string cand = dir + "/" + name;
        // The first hit wins, so the order of the list is the order of preference. X_OK asks for
        // execute permission: a library installed with mode 0644 is not found.
        if (qj_access(cand.c_str(), X_OK) == 0) {
            DPRINTF(3, "Returning discovered shlibpath [%s]\n", cand.c_str());
            // Allocated with strdup, so the caller must release it with free().
            return strdup(cand.c_str());
        }
    }
    DPRINTF(3, "Could not find shlibname [%s] in libpath [%s].\n", name, searchPath);
    return nullptr;
}

// --- instances -----------------------------------------------------------

SSInstance::~SSInstance()
{
    // The objects were made inside the plug-in and go back through its own free function, not
    // through delete. A library that exports none leaves nothing to call here.
    if (!free_fn)
        return;
    for (SSDirectoryService *&s : services) {
        if (s) {
            // A service is shut down before its memory is returned, and all services go before the
            // subsystem they were obtained from.
            s->deInit();
            free_fn(s);
            s = nullptr;
        }
    }
    if (subsystem)
        free_fn(subsystem);
    subsystem = nullptr;
}

// --- the provider --------------------------------------------------------

SSServiceProvider::SSServiceProvider() : slots_{}, attrs_(nullptr), log_(nullptr) {}

int SSServiceProvider::init(attr *attrs, SSLogCallback log)
{
    SNV_DEBUG(7, g_ssProviderLogId, "Entering %s\n", "SSServiceProvider::init");
    // Drops the list of an earlier init(), so repeated calls do not pile up attributes.
    attrlist_free(attrs_);
    attrs_ = nullptr;
    // The provider builds a list of its own because getSnapshotInstance() adds to it and deInit()
    // frees it; the caller's list stays the caller's.
    for (const attr *a = attrs; a; a = a->next)
        attrlist_addlist(&attrs_, a->name, a->values);
    g_ssProviderLogId = 0;
    const char *lvl = attrlist_getvalue(attrs_, "QVR_SNV_SC_DBG_LEVEL");
    // Without a level or a logger the id stays 0 and lines are judged as module 0. atoi() turns
    // text without digits into level 0.
    if (lvl && *lvl && logger)
        g_ssProviderLogId = logger->registerModule(std::atoi(lvl));
    log_ = log ? log : snapLog;
    for (SSInstance *&s : slots_)
        s = nullptr;
    SNV_DEBUG(7, g_ssProviderLogId, "Leaving %s\n", "SSServiceProvider::init");
    return 0;
}

GenError *SSServiceProvider::convert(SSError *err, SSFreeFunction fn)
{
    if (!err)
        return nullptr;
    // The code and message must be taken over before err is freed on the next step. fn comes from
    // the library that made the error; when it is null, err is left alone.
    GenError *g = new GenError(static_cast<unsigned long>(err->getErrCode()), err->getErrInfo());
    if (fn)
        fn(err);
    return g;
}

std::string SSServiceProvider::libraryPath(const char *type) const
{
    if (!type || !*type)
        return "";
    std::string t = type;
    // The cast matters: tolower() is undefined for negative values, which a plain char above 127
    // can be.
    for (char &c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!valid_type(t))
        return "";
    std::string prefix = "ss", lib = t, suffix;
    const bool agent = appliance_direct(attrs_);
    if (agent) {
        if (t == "guardvane") {
            const char *fn = attrlist_getvalue(attrs_, "Server independent file name");
            prefix = fn && !strcasecmp(fn, "FSAgent") ? "" : "zvb";
            suffix = isGuardvaneRWP(attrs_) ? "_rwp" : "_v3";
        }
    } else if (t == "guardvane" && isGuardvaneRWP(attrs_)) {
        lib = "ostrelrwp";
    }
    // On the appliance guardvane becomes libzvbguardvane_rwp.so or libzvbguardvane_v3.so, and with
    // the FSAgent file name the zvb part falls away. Elsewhere it is libssguardvane.so, or
    // libssostrelrwp.so for RWP. Another type, say "abc", gives libssabc.so in both settings,
    // though the directories searched differ.
    const std::string name = "lib" + prefix + lib + suffix + ".so";
    // The string from rooted() is a temporary that lives until the end of this statement, long
    // enough for the call. A null path turns into an empty string, which initSS() reports as no
    // library.
    char *path = scm_unix_shlibpath(name.c_str(), rooted(agent ? kAgentLibDirs : kLibDirs).c_str());
    std::string out = path ? path : "";
    std::free(path);
    return out;
}

GenError *SSServiceProvider::initSS(const char *type, StorageSubsystem *&subsystem,
                                    SSFreeFunction &freeFn)
{
    SNV_DEBUG(7, g_ssProviderLogId, "Entering %s\n", "SSServiceProvider::initSS");
    // Cleared before the first check, so the early returns leave the caller with null instead of
    // stale pointers.
    subsystem = nullptr;
    freeFn = nullptr;
    if (!type || !*type) {
        errinfo *e = msg_create(57749, 5, "No snapshot type specified");
        log_err(e, __LINE__);
        return host_error(SS_GEN_NO_TYPE, e);
    }
    const std::string path = libraryPath(type);
    SNV_DEBUG(3, g_ssProviderLogId, "Checking for SCM lib [%s]", path.c_str());
    if (path.empty()) {
        errinfo *e = msg_create(83776, 5, "Cannot find library [%s]", ARGDESC_STRING, type);
        log_err(e, __LINE__);
        return host_error(SS_GEN_NO_LIBRARY, e);
    }
    void *fn = nullptr;
    // This routine is optional. It is called before instantiateSS so that the plug-in already has
    // the host's logger while it creates its subsystem.
    if (dll_find_routine(path.c_str(), "setSNVlogger", &fn)) {
        SNV_DEBUG(9, g_ssProviderLogId, "Setting up logger variable in SCM\n");
        reinterpret_cast<SSSetLoggerFunction>(fn)(logger, need_timestamps());
    } else {
        // dlerror() clears its message when read, so the text is saved once; null is replaced
        // because "%s" must not receive it.
        const char *why = dlerror();
        SNV_DEBUG(9, g_ssProviderLogId, "Note: Function \"%s\" is not defined in \"%s\": %s\n",
                  "setSNVlogger", path.c_str(), why ? why : "");
    }
    // Also optional: freeFn stays null without it, and both convert() and ~SSInstance cope with
    // that.
    if (dll_find_routine(path.c_str(), "freeSSObject", &fn)) {
        freeFn = reinterpret_cast<SSFreeFunction>(fn);
    } else {
        const char *why = dlerror();
        SNV_DEBUG(9, g_ssProviderLogId,
                  "Note: Function \"freeSSObject\" is not defined in \"%s\": %s\n", path.c_str(),
                  why ? why : "");
    }
    // This one is required, since without it no subsystem can be made. The caller sees the same
    // code as for a library that was not found; the logged text tells the two apart.
    if (!dll_find_routine(path.c_str(), "instantiateSS", &fn)) {
        const char *why = dlerror();
        errinfo *e = msg_create(100703, 5,
                                "Unable to find address for routine [%s] in library [%s]: %s",
                                ARGDESC_STRING, "instantiateSS", ARGDESC_FILE, path.c_str(),
                                ARGDESC_STRING, why ? why : "");
        log_err(e, __LINE__);
        return host_error(SS_GEN_NO_LIBRARY, e);
    }
    GenError *g = convert(reinterpret_cast<SSInstantiateFunction>(fn)(subsystem), freeFn);
    SNV_DEBUG(7, g_ssProviderLogId, "Leaving %s\n", "SSServiceProvider::initSS");
    return g;
}

GenError *SSServiceProvider::getDirService(const char *type, SSServiceType serviceType,
                                           SSDirectoryService *&out)
{
    SNV_DEBUG(7, g_ssProviderLogId, "Entering %s\n", "SSServiceProvider::getDirService");
    out = nullptr;
    // Checked before anything is loaded, because the value later indexes the services array.
    if (serviceType < 0 || serviceType >= SS_SERVICE_TYPES) {
        errinfo *e = msg_create(57752, 5, "failed to instantiate storage subsystem");
        return host_error(SS_GEN_NO_LIBRARY, e);
    }
    SSInstance *inst = nullptr;
    int free_slot = -1;
    for (int i = 0; i < SS_SUBSYSTEM_SLOTS; ++i) {
        // Slots fill from the front and deInit() empties them all together, so there are no gaps:
        // the first empty slot ends the search, as no instance can follow it.
        if (!slots_[i]) {
            free_slot = i;
            break;
        }
        // Case is ignored to match libraryPath(), so "Guardvane" and "guardvane" share one
        // instance. A null type matches nothing and is turned down by initSS() before it could be
        // stored as the instance's type.
        if (type && !strcasecmp(slots_[i]->type.c_str(), type)) {
            inst = slots_[i];
            break;
        }
    }
    if (!inst) {
        if (free_slot < 0) {
            // Every slot holds another type: refused rather than overrun.
            errinfo *e = msg_create(57752, 5, "failed to instantiate storage subsystem");
            log_err(e, __LINE__);
            return host_error(SS_GEN_NO_LIBRARY, e);
        }
        StorageSubsystem *ss = nullptr;
        SSFreeFunction fn = nullptr;
        // Nothing has been stored yet, so a failed load leaves the slot empty and the next call
        // tries again.
        if (GenError *g = initSS(type, ss, fn)) {
            log_err(msg_create(57752, 5, "failed to instantiate storage subsystem"), __LINE__);
            return g;
        }
        // A plug-in may report no error and still deliver no object, so the pointer is tested
        // separately.
        if (!ss) {
            errinfo *e = msg_create(57752, 5, "failed to instantiate storage subsystem");
            return host_error(SS_GEN_NO_LIBRARY, e);
        }
        inst = new SSInstance;
        inst->type = type;
        inst->subsystem = ss;
        inst->free_fn = fn;
        // From here the slot owns the instance, and deInit() deletes it.
        slots_[free_slot] = inst;
        if (GenError *g = convert(ss->init(attrs_, logger ? log_ : nullptr, logger), fn)) {
            log_err(msg_create(91521, 5, "failed to initialize storage subsystem for \"%s\"",
                               ARGDESC_STRING, type),
                    __LINE__);
            return g;
        }
    }
    // Each instance keeps one directory service per service type, so later requests get the same
    // object without asking the plug-in again.
    out = inst->services[serviceType];
    if (!out) {
        SSDirectoryService *svc = nullptr;
        if (GenError *g = convert(inst->subsystem->getDirService(serviceType, svc), inst->free_fn))
            return g;
        if (!svc) {
            errinfo *e = msg_create(57752, 5, "failed to instantiate storage subsystem");
            return host_error(SS_GEN_NO_LIBRARY, e);
        }
        inst->services[serviceType] = svc;
        out = svc;
        // The service names its own free function, so its errors are released with that one rather
        // than the subsystem's.
        if (GenError *g = convert(svc->init(attrs_), svc->getFreeFunction()))
            return g;
    }
    SNV_DEBUG(7, g_ssProviderLogId, "Leaving %s\n", "SSServiceProvider::getDirService");
    return nullptr;
}

GenError *SSServiceProvider::source_default(SSDirectoryService *svc, const char *&source,
                                            std::string &keep)
{
    // A source chosen by the caller is left alone; the plug-in's list is asked for only when there
    // is none.
    if (source)
        return nullptr;
    char **list = nullptr;
    int count = 0;
    if (GenError *g = convert(svc->getSourceList(list, count), svc->getFreeFunction()))
        return g;
    if (list && count > 0 && list[0]) {
        // The text is kept in the caller's string so that source still points at live memory when
        // the caller uses it after this returns. With an empty list source stays null and is
        // handed on that way.
        keep = list[0];
        source = keep.c_str();
    }
    return nullptr;
}

GenError *SSServiceProvider::getServiceInstance(const char *type, SSServiceType serviceType,
                                                const char *source, IService *&out)
{
    SNV_DEBUG(7, g_ssProviderLogId, "Entering %s\n", "SSServiceProvider::getServiceInstance");
    out = nullptr;
    SSDirectoryService *svc = nullptr;
    if (GenError *g = getDirService(type, serviceType, svc))
        return g;
    std::string keep;
    if (GenError *g = source_default(svc, source, keep))
        return g;
    GenError *g = convert(svc->getServiceInstance(source, out), svc->getFreeFunction());
    SNV_DEBUG(7, g_ssProviderLogId, "Leaving %s\n", "SSServiceProvider::getServiceInstance");
    return g;
}

GenError *SSServiceProvider::getSnapshotInstance(const char *type, const char *source,
                                                 ISnapshot *&out, SSServiceType serviceType)
{
    SNV_DEBUG(7, g_ssProviderLogId, "Entering %s\n", "SSServiceProvider::getSnapshotInstance");
    out = nullptr;
    // Done before the lookup, because a plug-in loaded by it receives attrs_ in its init(). An
    // existing value is kept, so the first type recorded here stays for later calls with another
    // type.
    if (type && !attrlist_find(attrs_, "QVR_SNAP_TYPE"))
        attrlist_set(&attrs_, "QVR_SNAP_TYPE", type);
    IService *s = nullptr;
    GenError *g = getServiceInstance(type, serviceType, source, s);
    // The cast has no run-time check: serviceType must be one whose service really is an
    // ISnapshot. Null stays null.
    out = static_cast<ISnapshot *>(s);
    SNV_DEBUG(7, g_ssProviderLogId, "Leaving %s\n", "SSServiceProvider::getSnapshotInstance");
    return g;
}

GenError *SSServiceProvider::isSnapshotSupported(const char *type, const char *source,
                                                 const char *path, attr *attrs, int &result)
{
    SNV_DEBUG(7, g_ssProviderLogId, "Entering %s\n", "SSServiceProvider::isSnapshotSupported");
    SSDirectoryService *svc = nullptr;
    // Service type 0 is used for this query and the ones below. When this step fails, result is
    // left untouched.
    if (GenError *g = getDirService(type, 0, svc))
        return g;
    std::string keep;
    if (GenError *g = source_default(svc, source, keep))
        return g;
    SSError *e = svc->isSnapshotSupported(path, source, attrs, result);
    GenError *g = nullptr;
    if (e) {
        // convert() is not used because one code needs translating: SS_NOT_SUPPORTED becomes the
        // host's SS_GEN_NOT_SUPPORTED, while others pass unchanged. Code and message are read
        // before the plug-in frees its error.
        const unsigned long code = e->getErrCode() == SS_NOT_SUPPORTED
                                       ? SS_GEN_NOT_SUPPORTED
                                       : static_cast<unsigned long>(e->getErrCode());
        g = new GenError(code, e->getErrInfo());
        if (SSFreeFunction fn = svc->getFreeFunction())
            fn(e);
    }
    SNV_DEBUG(7, g_ssProviderLogId, "Leaving %s\n", "SSServiceProvider::isSnapshotSupported");
    return g;
}

GenError *SSServiceProvider::getSnapStorageStackLevel(const char *type, const char *source,
                                                      SSStorageStackLevel &level)
{
    SNV_DEBUG(7, g_ssProviderLogId, "Entering %s\n", "SSServiceProvider::getSnapStorageStackLevel");
    log_err(msg_create(78096, 0, "Instantiating storage subsystem for vendor = %s", ARGDESC_STRING,
                       type ? type : ""),
            __LINE__);
    SSDirectoryService *svc = nullptr;
    if (GenError *g = getDirService(type, 0, svc))
        return g;
    std::string keep;
    if (GenError *g = source_default(svc, source, keep))
        return g;
    GenError *g = convert(svc->getSnapStorageStackLevel(source, level), svc->getFreeFunction());
    // Posted whether or not the query gave an error; the early returns above skip it, so a start
    // message can stand without its partner.
    log_err(msg_create(78097, 0, "Finished instantiating storage subsystem for vendor = %s",
                       ARGDESC_STRING, type ? type : ""),
            __LINE__);
    SNV_DEBUG(7, g_ssProviderLogId, "Leaving %s\n", "SSServiceProvider::getSnapStorageStackLevel");
    return g;
}

GenError *SSServiceProvider::getServiceAttributes(const char *type, const char *source, attr *in,
                                                  attr *&out)
{
    SNV_DEBUG(7, g_ssProviderLogId, "Entering %s\n", "SSServiceProvider::getServiceAttributes");
    out = nullptr;
    SSDirectoryService *svc = nullptr;
    if (GenError *g = getDirService(type, 0, svc))
        return g;
    std::string keep;
    if (GenError *g = source_default(svc, source, keep))
        return g;
    GenError *g = convert(svc->getServiceAttributes(source, in, out), svc->getFreeFunction());
    SNV_DEBUG(7, g_ssProviderLogId, "Leaving %s\n", "SSServiceProvider::getServiceAttributes");
    return g;
}

GenError *SSServiceProvider::getSourceAttributes(const char *type, const char *source, attr *in,
                                                 attr *&out)
{
    SNV_DEBUG(7, g_ssProviderLogId, "Entering %s\n", "SSServiceProvider::getSourceAttributes");
    out = nullptr;
    SSDirectoryService *svc = nullptr;
    if (GenError *g = getDirService(type, 0, svc))
        return g;
    // Unlike getServiceAttributes(), no default source is looked up here: a null source goes to
    // the plug-in as it is.
    GenError *g = convert(svc->getSourceAttributes(source, in, out), svc->getFreeFunction());
    SNV_DEBUG(7, g_ssProviderLogId, "Leaving %s\n", "SSServiceProvider::getSourceAttributes");
    return g;
}

void SSServiceProvider::deInit()
{
    for (SSInstance *&s : slots_) {
        // Runs ~SSInstance, which shuts down the plug-in objects. They were given attrs_ when
        // initialised, so the list is freed after them. Deleting an empty slot does nothing, and
        // with all pointers reset a second call has no effect.
        delete s;
        s = nullptr;
    }
    attrlist_free(attrs_);
    attrs_ = nullptr;
}
