// The Notes C API loader, the process environment for programs that load it
// themselves, and the Domino session over the bound table.
#include "backup/lotus/notes/notes_api.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "backup/lotus/notes_sess.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjencode.h"
#include "module/log/tqv_mask.h"

namespace {

// Binds the Notes C API at run time and runs a Domino session on it. notes_load_api opens the
// library and fills a notes_API struct, with kBindings telling which symbol goes to which offset.
// DominoSession loads that struct in its constructor but initializes Notes only when api() or
// open() is called, and it can be closed and opened again. The required order is load,
// NotesInitExtended, API calls, NotesTerm, unload, and the destructor completes it.
// notes_set_lib_env stands apart from the session: it changes the process environment and the PATH
// parameter.
struct Binding {
    const char *name;
    size_t offset;
};

// Takes the symbol name and the offset from one word, so a member of notes_API must be spelled
// exactly like the function the library exports.
#define NOTES_BIND(n)              \
    {                              \
#n, offsetof(notes_API, n) \
    }
// The table's order, but NSFBringDatabaseOnline follows NSFDbPathGet and the
// two replica calls follow NSFRecoverDatabases: the order names the missing one.
const Binding kBindings[] = {
    NOTES_BIND(ConvertTIMEDATEToText),
    NOTES_BIND(IDCreateTable),
    NOTES_BIND(IDDestroyTable),
    NOTES_BIND(IDEntries),
    NOTES_BIND(IDInsert),
    NOTES_BIND(IDScan),
    NOTES_BIND(NotesInitExtended),
    NOTES_BIND(NotesTerm),
    NOTES_BIND(NSFBackupApplyNextChangeInfo),
    NOTES_BIND(NSFBackupEnd),
    NOTES_BIND(NSFBackupEndApplyChangeInfo),
    NOTES_BIND(NSFBackupGetChangeInfoSize),
    NOTES_BIND(NSFBackupGetNextChangeInfo),
    NOTES_BIND(NSFBackupStart),
    NOTES_BIND(NSFBackupStartApplyChangeInfo),
    NOTES_BIND(NSFBackupSetHighWaterMark),
    NOTES_BIND(NSFBackupStop),
    NOTES_BIND(NSFBeginArchivingLogs),
    NOTES_BIND(NSFDbClose),
    NOTES_BIND(NSFDbCopyNote),
    NOTES_BIND(NSFDbDelete),
    NOTES_BIND(NSFDbGetLogInfo),
    NOTES_BIND(NSFDbGetModifiedNoteTable),
    NOTES_BIND(NSFDbGetNoteInfo),
    NOTES_BIND(NSFDbOpen),
    NOTES_BIND(NSFDbOpenExtended),
    NOTES_BIND(NSFDbPathGet),
    NOTES_BIND(NSFBringDatabaseOnline),
    NOTES_BIND(NSFDoneArchivingLog),
    NOTES_BIND(NSFEndArchivingLogs),
    NOTES_BIND(NSFGetFirstLogToArchive),
    NOTES_BIND(NSFGetNextLogToArchive),
    NOTES_BIND(NSFGetTransLogStyle),
    NOTES_BIND(NSFIsNewBackupNeeded),
    NOTES_BIND(NSFNoteDelete),
    NOTES_BIND(NSFRecoverDatabases),
    NOTES_BIND(NSFDbReplicaInfoGet),
    NOTES_BIND(NSFDbReplicaInfoSet),
    NOTES_BIND(NSFTakeDatabaseOffline),
    NOTES_BIND(OSCurrentTIMEDATE),
    NOTES_BIND(OSCurrentTimeZone),
    NOTES_BIND(OSGetEnvironmentString),
    NOTES_BIND(OSLoadString),
    NOTES_BIND(OSTranslate),
    NOTES_BIND(TimeConstant),
    NOTES_BIND(TimeDateCompare),
    NOTES_BIND(TimeLocalToGM),
};
#undef NOTES_BIND
// The two checks tie the table to the struct: a row added alone fails the first, and a member
// added before libraryHandle without a row moves that handle and fails the second.
static_assert(sizeof kBindings / sizeof kBindings[0] == 47);
static_assert(offsetof(notes_API, libraryHandle) == 47 * sizeof(void *));

constexpr size_t kPathMax = 12288;
const char *const kLibrary = "libnotes.so";

// dlerror may return null and forgets its text once read, so it is called once and the result
// kept.
const char *dl_text()
{
    const char *why = dlerror();
    return why ? why : "NULL";
}

// Without a directory the bare name is returned, and dlopen then uses the loader's search path.
// With /opt/notes the result is /opt/notes/libnotes.so, and only that file is tried. If the
// conversion to the native character set fails, the UTF-8 text is used unchanged.
std::string library_path(const char *directory)
{
    if (!directory || !*directory)
        return kLibrary;
    const std::string utf8 = std::string(directory) + '/' + kLibrary;
    char native[kPathMax];
    size_t length = 0;
    if (qj_utf8s_to_mbs(native, utf8.c_str(), sizeof native, &length) != 0)
        return utf8;
    return native;
}

}  // namespace

// On failure the library is closed again and libraryHandle stays null, so notes_unload_api has
// nothing to do. Entries bound before a missing symbol can remain set, so the table may be used
// only after a return of none.
errinfo *notes_load_api(notes_API *api, const char *program_directory)
{
    if (!api)
        return msg_create(31197, 0, "The notes_API_p is NULL.");
    memset(api, 0, sizeof *api);
    const std::string path = library_path(program_directory);
    // Discards any earlier error, so that a text read afterwards belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves the library's own function references at once, so an unmet one shows up
    // here and not in a later API call.
    void *handle = dlopen(path.c_str(), RTLD_NOW);
    if (!handle)
        return msg_create(31198, 0, "The dlopen() call for library %s failed with error:\n\t%s",
                          ARGDESC_FILE, path.c_str(), ARGDESC_STRING, dl_text());
    for (const Binding &b : kBindings) {
        dlerror();
        void *symbol = dlsym(handle, b.name);
        if (!symbol) {
            // The message is built before dlclose, which could replace the pending error text.
            errinfo *err = msg_create(31199, 0, "The dlsym() call for %s failed:\n\t%s",
                                      ARGDESC_STRING, b.name, ARGDESC_STRING, dl_text());
            dlclose(handle);
            return err;
        }
        // Copies the pointer's bytes because dlsym returns a data pointer while the slot, known
        // only by its offset, holds a function pointer.
        memcpy(reinterpret_cast<char *>(api) + b.offset, &symbol, sizeof symbol);
    }
    api->libraryHandle = handle;
    return nullptr;
}

// Can be called repeatedly, since the handle is cleared. The function pointers keep their values
// and must not be called afterwards.
void notes_unload_api(notes_API *api)
{
    if (!api || !api->libraryHandle)
        return;
    dlclose(api->libraryHandle);
    api->libraryHandle = nullptr;
}

namespace {

// The parameter's text, empty when unset; false with *err on a failed read.
bool read_text(tqv_parms_list_t *parms, const char *name, std::string &out, errinfo **err)
{
    char *text = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_string(parms, name, &text)) {
        *err = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
        return false;
    }
    out = text ? text : "";
    free(text);
    return true;
}

// NAME=value into the environment; setenv keeps its own copy and the
// values it replaces, so nothing handed over is lost.
void put_env(tqv_logger_t logger, const char *fn, const std::string &name, const std::string &value)
{
    // Only the logged text passes through the masking; the environment receives the value as
    // given.
    tqv_logger_msg_level(logger, 6, "%s: Set in environment: %s", fn,
                         tqv_masked_options((name + "=" + value).c_str()).c_str());
    setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace

// The four parameters are read before anything is changed, so a failed read leaves the parameter
// list and the environment as they were.
errinfo *notes_set_lib_env(tqv_logger_t logger, tqv_parms_list_t *parms)
{
    const char *fn = "notes_set_lib_env";
    tqv_logger_entry_msg(logger, fn);
    errinfo *err = nullptr;
    std::string path_parm, exec_dir, resource_dir, data_dir;
    if (!read_text(parms, "PATH", path_parm, &err) ||
        !read_text(parms, "Notes_ExecDirectory", exec_dir, &err) ||
        !read_text(parms, "QVR_RESOURCE_DIR", resource_dir, &err) ||
        !read_text(parms, "QVR_LOTUS_DATA_DIR", data_dir, &err)) {
        tqv_logger_exit_msg_errinfo(logger, fn, err);
        return err;
    }
    const char *env_path = qj_getenv("PATH");
    tqv_logger_msg_level(logger, 6, "%s: PATH from environment: %s", fn,
                         env_path ? env_path : "NULL");
    // An empty element would put the working directory on the search path.
    std::string value;
    // Earlier elements win a search, so the inherited PATH comes last. With /d for data, /e for
    // exec, no resource directory, /p as the parameter and /usr/bin inherited, the result is
    // /d:/e:/p:/usr/bin.
    for (const std::string &part :
         {data_dir, exec_dir, resource_dir, path_parm, std::string(env_path ? env_path : "")}) {
        if (part.empty())
            continue;
        if (!value.empty())
            value += ':';
        value += part;
    }
    // The parameter is set first; if that fails, the environment still has its old PATH.
    if (tqv_error_t e = tqv_parms_list_set(parms, "PATH", value.c_str())) {
        err = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
        tqv_logger_exit_msg_errinfo(logger, fn, err);
        return err;
    }
    tqv_logger_msg_level(logger, 6, "%s: Set in environment %s", fn, ("PATH=" + value).c_str());
    setenv("PATH", value.c_str(), 1);
    // Without an exec directory LD_LIBRARY_PATH is left alone. The loader reads that variable when
    // a program starts, so the change serves programs launched later, not this process.
    if (!exec_dir.empty()) {
        const char *old = qj_getenv("LD_LIBRARY_PATH");
        tqv_logger_msg_level(logger, 6, "%s: %s from environment: %s", fn, "LD_LIBRARY_PATH",
                             old ? old : "NULL");
        // An empty old value is treated like an unset one, since a trailing colon would add the
        // working directory to the library search.
        if (old && *old)
            put_env(logger, fn, "LD_LIBRARY_PATH", exec_dir + ":" + old);
        else
            put_env(logger, fn, "LD_LIBRARY_PATH", exec_dir);
        put_env(logger, fn, "Notes_ExecDirectory", exec_dir);
    }
    tqv_logger_exit_msg_errinfo(logger, fn, nullptr);
    return nullptr;
}

// ---- the Domino session ---------------------------------------------------

namespace {

errinfo *parameter_failure(const char *name)
{
    return msg_create(91053, 55000,
                      "Failed to retrieve the value for the '%s' parameter. Specify a valid value "
                      "for this parameter",
                      ARGDESC_STRING, name);
}

}  // namespace

// Null parms are allowed: the session is then dynamic, has the program name as its only argument
// and loads the library by its bare name. Failures are thrown, and the destructor does not run for
// an unfinished object, so this relies on notes_load_api closing the library itself when it fails.
DominoSession::DominoSession(const std::string &program, tqv_parms_list_t *parms,
                             notes_signal_handler_t handler, uint64_t handler_arg,
                             tqv_logger_t logger)
    : api_{}, sigHandler_(handler), sigHandlerArg_(handler_arg), isOpen_(false), isDynamic_(true),
      logger_(logger)
{
    std::string ini, exec_dir;
    errinfo *err = nullptr;
    if (parms) {
        int32_t dynamic = 1;
        if (tqv_error_t e = tqv_parms_list_get(parms, "QVR_DYNAMIC_NOTES_SESSION", &dynamic)) {
            tqv_error_destroy(e);
            throw parms_errinfo(parameter_failure("QVR_DYNAMIC_NOTES_SESSION"));
        }
        isDynamic_ = dynamic != 0;
    }
    argv_.push_back(program);
    if (parms) {
        if (!read_text(parms, "QVR_NOTES_INI_PATH", ini, &err))
            throw parms_errinfo(parameter_failure("QVR_NOTES_INI_PATH"));
        // Notes takes an argument that begins with = as the path of its ini file, so
        // /data/notes.ini is passed as =/data/notes.ini.
        if (!ini.empty())
            argv_.push_back("=" + ini);
        if (!read_text(parms, "Notes_ExecDirectory", exec_dir, &err))
            throw parms_errinfo(parameter_failure("Notes_ExecDirectory"));
    }
    if (errinfo *e = notes_load_api(&api_, exec_dir.c_str()))
        throw lib_errinfo(e);
}

// Ends even a session that is not dynamic, and does so before unloading because NotesTerm lives in
// the library.
DominoSession::~DominoSession()
{
    close(false);
    notes_unload_api(&api_);
}

// Fetch the table here for each use rather than keeping the reference: after a close, this call is
// what reopens the session. It passes on the exception of a failed open.
notes_API &DominoSession::api()
{
    open();
    return api_;
}

void DominoSession::open()
{
    if (isOpen_)
        return;
    tqv_logger_msg_level(logger_, 3, "Open Domino session.");
    // NotesInitExtended takes writable texts, so it gets copies of the stored arguments. The
    // closing null pointer is not included in the count passed with them.
    std::vector<char *> args;
    for (size_t i = 0; i < argv_.size(); ++i) {
        args.push_back(strdup(argv_[i].c_str()));
        tqv_logger_msg_level(logger_, 3, "\tNotesInitExtended_argv[%d]: %s.", static_cast<int>(i),
                             argv_[i].c_str());
    }
    args.push_back(nullptr);
    const STATUS status = api_.NotesInitExtended(static_cast<int>(argv_.size()), args.data());
    // Notes installs handlers of its own.
    resetSignalHandler();
    // Freed before the status is tested, because the throw below would otherwise leak the copies.
    for (char *a : args)
        free(a);
    if (status != 0)
        throw open_errinfo(msg_create(
            91054, 55000,
            "Failed to initialize Domino session '%d'. Please check configuration and try again.",
            ARGDESC_INT, std::to_string(status).c_str()));
    // Set only on success, so after a failed attempt open can be tried again and close does not
    // call NotesTerm.
    isOpen_ = true;
}

// With only_if_dynamic set, a session configured as not dynamic stays open; close(false) ends
// either kind. A session that is not open is left alone, so NotesTerm runs once per successful
// open.
void DominoSession::close(bool only_if_dynamic)
{
    if (!isOpen_ || (only_if_dynamic && !isDynamic_))
        return;
    tqv_logger_msg_level(logger_, 3, "Close Domino session.");
    api_.NotesTerm();
    resetSignalHandler();
    isOpen_ = false;
}

// Reinstalls the handler given to the constructor. It is needed after both initialization and
// termination of Notes, so that signals keep reaching the program's own handler.
void DominoSession::resetSignalHandler()
{
    notes_set_signal_handler(sigHandler_, sigHandlerArg_);
}
