// The environment a Lotus run hands to Notes and its children, the options
// dump of a dry run and the exclude list of the database pass.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "backup/lotus/notes/notes_exclude.h"
#include "backup/lotus/notes_save.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjencode.h"
#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "messages/msglog.h"
#include "module/log/krix_parmlog.h"
#include "module/log/tqv_mask.h"
#include "qvr/lib/rap/locators.h"

namespace {

bool is_set(const char *text)
{
    return text && *text;
}

// Reads one text parameter. The callers start with a null pointer and free what they get, whether
// or not the read succeeded.
tqv_error_t get_string(notes_save *record, const char *name, char **out)
{
    return tqv_parms_list_get_string(record->tqv_parms_list, name, out);
}

// The environment holds these texts; a variable set again frees its old text
// only once the environment points to the new one (putenv never frees).
int put_env(const std::string &text)
{
    // Keyed by variable name and static, so the current text of each variable outlives the call
    // that set it, as putenv stores the pointer and not a copy.
    static std::map<std::string, std::unique_ptr<char[]>> kept;
    auto fresh = std::make_unique<char[]>(text.size() + 1);
    memcpy(fresh.get(), text.c_str(), text.size() + 1);
    // On failure the new text is freed on return and the map still holds the previous one, which
    // the environment may be using.
    if (qj_putenv(fresh.get()) != 0)
        return -1;
    kept[text.substr(0, text.find('='))] = std::move(fresh);
    return 0;
}

// name + "/" + file, without a second slash when the directory ends in one.
std::string in_directory(const char *dir, const char *file)
{
    std::string name = dir;
    // An empty directory yields "/" plus the file, a name in the root, so a caller has to rule out
    // an unset directory first, as enforceExcludeDAOSCAT does.
    if (name.empty() || name.back() != '/')
        name += '/';
    return name + file;
}

}  // namespace

// Reads all five parameters first and changes the record, the parameter list and the environment
// only if every read succeeded. The joined PATH then goes to three places: record->pathEnv, the
// parameter list and this process's environment, which children inherit.
tqv_error_t notes_save_set_env(notes_save *record)
{
    char *path = nullptr;
    char *exec_dir = nullptr;
    char *resource_dir = nullptr;
    tqv_error_t err = get_string(record, "PATH", &path);
    if (!err)
        err = get_string(record, "Notes_ExecDirectory", &exec_dir);
    if (!err)
        err = get_string(record, "QVR_RESOURCE_DIR", &resource_dir);
    int64_t timeout = 0;
    if (!err)
        err = tqv_parms_list_get(record->tqv_parms_list, "QVR_NOTES_CONNECT_TIMEOUT", &timeout);
    int32_t skip_partial = 0;
    if (!err)
        err = tqv_parms_list_get(record->tqv_parms_list, "QVR_SKIPPARTIALLOG", &skip_partial);
    if (!err) {
        std::string joined;
        // The order sets the search priority: data directory, executables, resources, then the
        // configured PATH. Unset pieces are skipped, as an empty PATH element would mean the
        // current directory. With "/d", no exec directory, "/r" and "/bin" the result is
        // "/d:/r:/bin".
        for (const char *piece :
             {static_cast<const char *>(record->lotusDataDir), static_cast<const char *>(exec_dir),
              static_cast<const char *>(resource_dir), static_cast<const char *>(path)}) {
            if (!is_set(piece))
                continue;
            if (!joined.empty())
                joined += ':';
            joined += piece;
        }
        const std::string text = "PATH=" + joined;
        free(record->pathEnv);
        record->pathEnv = strdup(text.c_str());
        err = tqv_parms_list_set(record->tqv_parms_list, "PATH", joined.c_str());
        // The environment is touched only once the parameter list has taken the new PATH, so a
        // failed set leaves the process variables unchanged.
        if (!err) {
            put_env(text);
            put_env(std::string("QVR_NOTES_CONNECT_TIMEOUT=") + std::to_string(timeout));
            if (is_set(exec_dir)) {
                // The old value points into the environment, possibly into text that put_env owns.
                // The new string is complete before put_env runs, so the old text is copied before
                // it can be freed.
                const char *old = getenv("LD_LIBRARY_PATH");
                put_env(std::string("LD_LIBRARY_PATH=") + exec_dir +
                        (is_set(old) ? std::string(":") + old : std::string()));
                put_env(std::string("Notes_ExecDirectory=") + exec_dir);
            }
            // Only a nonzero setting exports the variable; zero does not remove one the process
            // inherited.
            if (skip_partial)
                put_env("QVR_SKIPPARTIALLOG=TRUE");
        }
    }
    free(path);
    free(exec_dir);
    free(resource_dir);
    return err;
}

// Appends the parameters to a log file as a side service: each failure is printed to stderr and
// ends the dump, and the caller is not told. The attribute list is freed on every path after its
// conversion.
void notes_dump_options(tqv_parms_list_t *list)
{
    attr *attributes = nullptr;
    tqv_error_t err = tqv_parms_list_to_attrlist(list, &attributes, 0);
    if (err) {
        msg_print(0, 53000, MSG_STDERR, "Error converting into attr list:\n");
        if (errinfo *record = tqv_error_to_errinfo(err))
            msg_post(MSG_STDERR, record);
        tqv_error_destroy(err);
        return;
    }
    // The dump is readable by anyone who reads the logs directory.
    krix_mask_attrlist_values(attributes);
    const qj_shared_path dir = find_qvrapps_logsdir();
    // Mode 01777 lets every user create files there, while the sticky bit stops them from removing
    // or renaming one another's.
    if (dir.empty() || qj_shared_dir(dir, 01777, QJ_SHARED_PARENTS, nullptr) != 0) {
        msg_print(0, 53000, MSG_STDERR, "The log directory: %s does not exist.\n", ARGDESC_STRING,
                  dir.shown());
        attrlist_free(attributes);
        return;
    }
    const qj_shared_path name = dir / "krix_options_dump.log";
    // The directory is writable by all: a name this user cannot have costs it
    // only the name.
    qj_shared_path made;
    // Mode "a+" adds to what is there, so dumps of several runs collect in one file; the start and
    // end lines and the process ID tell them apart.
    FILE *fp = qj_shared_fopen_beside(name, "a+", 0644, 0, &made);
    if (!fp) {
        msg_print(0, 53000, MSG_STDERR, "Cannot open file %s\n", ARGDESC_STRING, name.shown());
        attrlist_free(attributes);
        return;
    }
    fprintf(fp, "*********** Lotus  Parameters (Start) ******************\n");
    fprintf(fp, "Process ID: %d\n", static_cast<int>(getpid()));
    attrlist_print(fp, attributes);
    fprintf(fp, "*********** Lotus Parameters (End) ******************\n\n");
    fclose(fp);
    attrlist_free(attributes);
}

// Adds two fixed names in the Notes data directory to the same exclude list that the user's
// settings fill. Without a data directory nothing is added and the result is null, which counts as
// success.
errinfo *enforceExcludeDAOSCAT(notes_save *record)
{
    const char *fn = "enforceExcludeDAOSCAT";
    tqv_logger_entry_msg(record->logger, fn);
    tqv_error_t err = nullptr;
    if (is_set(record->lotusDataDir)) {
        val *names = nullptr;
        for (const char *file : {"daos.cfg", "daoscat.nsf"}) {
            const std::string name = in_directory(record->lotusDataDir, file);
            vallist_add(&names, name.c_str());
            tqv_logger_msg(record->logger, "The '%s' file will be excluded from the backup.\n",
                           name.c_str());
        }
        err = addExcludeListFromVallist(names, &record->excludeList, record->logger);
        vallist_free(names);
    }
    // The conversion reads err, so it has to come before the destroy.
    errinfo *result = err ? tqv_error_to_errinfo(err) : nullptr;
    tqv_error_destroy(err);
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}

// Fills record->excludeList from the list parameter, then the exclude file, then the fixed names.
// The first error skips the remaining steps and is returned; null means success.
errinfo *excludeListSetup(notes_save *record)
{
    val *values = nullptr;
    char *file = nullptr;
    tqv_error_t err = tqv_parms_list_get(record->tqv_parms_list, "QVR_EXCLUDE_LIST", &values);
    if (!err && values)
        err = addExcludeListFromVallist(values, &record->excludeList, record->logger);
    if (!err)
        err = get_string(record, "QVR_EXCLUDE_FILE", &file);
    if (!err && is_set(file))
        err = addExcludeListFromFile(&record->excludeList, file, record->logger);
    vallist_free(values);
    free(file);
    errinfo *result = err ? tqv_error_to_errinfo(err) : nullptr;
    tqv_error_destroy(err);
    if (!result)
        result = enforceExcludeDAOSCAT(record);
    // Registered last because the additions above take the list's address and may change the
    // pointer; a failed setup registers nothing.
    if (!result)
        toExclude(EXCLUDE_REGISTER, record->excludeList);
    return result;
}
