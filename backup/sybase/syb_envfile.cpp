// The Sybase env file and library specifier.
#include "backup/sybase/syb_envfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjshared.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/util/tqv_strutil.h"

namespace {

// Hands a run's settings to another process as a text file of NAME=VALUE lines. write_env_file
// makes the file, fills it through write_entries and records its path in options->env_file; the
// two append functions reopen that path later, so they add nothing while it is unset. Every line
// goes through write_env_var, which refuses an entry that would not stay a single line of its own.
// create_syb_lib_specifier puts the file's path, with the database's details, into one quoted
// string.
bool put(FILE *f, const std::string &name, const std::string &value)
{
    return write_env_var(f, name.c_str(), value.c_str()) == 0;
}

// Writes the entries in a fixed order. Both lambdas test and set the shared ok, so nothing more is
// written after the first failure and the result is false.
bool write_entries(const syb_options *o, FILE *f)
{
    tqv_parms_list_t *p = o->parms;
    bool ok = true;
    // An empty value gives no line and is not a failure, so an unset option is simply absent from
    // the file.
    auto text = [&](const char *name, const std::string &value) {
        if (ok && !value.empty())
            ok = put(f, name, value);
    };
    // Writes TRUE or nothing: a parameter that is off leaves no line at all, unlike the two
    // settings below that are written either way.
    auto flag = [&](const char *name) {
        if (ok && krix_parm_says_yes(krix_parm_text(p, name)))
            ok = write_bool_env_var(f, name, 1) == 0;
    };
    text("QVR_CLIENT", o->client ? o->client : "");
    text("QVR_SERVER", o->server ? o->server : "");
    // A save-set name given for the environment wins over the instance. With only an instance
    // "prod" the line reads QVR_SAVESET_NAME=SYBASE:/prod, and with neither there is none.
    if (o->env_ssname)
        text("QVR_SAVESET_NAME", o->env_ssname->prefix + "/" + o->env_ssname->instance);
    else if (o->instance)
        text("QVR_SAVESET_NAME", std::string("SYBASE:/") + o->instance);
    text("QVR_GROUP", o->group ? o->group : "");
    if (o->dry_run)
        text("QVR_DRYRUN", "TRUE");
    text("QVR_DIAGNOSTIC_DEST", krix_parm_text(p, "QVR_DIAGNOSTIC_DEST"));
    // The text of a number is never empty, so a level of 0 is written too.
    text("QVR_DEBUG_LEVEL", std::to_string(o->debug_level));
    flag("QVR_XBSA_DEBUG");
    flag("QVR_DPRINTF");
    for (const char *name : {"QVR_DATA_VOLUME_POOL", "QVR_LOG_VOLUME_POOL",
                             "QVR_DATA_VOLUME_POOL_ADDITIONAL", "QVR_LOG_VOLUME_POOL_ADDITIONAL"})
        text(name, krix_parm_text(p, name));
    flag("QVR_COMPRESSION");
    // Said either way: the archive library checks by default.
    if (ok)
        ok = write_bool_env_var(f, "QVR_CHECKSUM",
                                krix_parm_says_yes(krix_parm_text(p, "QVR_CHECKSUM")) ? 1 : 0) == 0;
    text("QVR_KRIXSAVE_PID", std::to_string(o->krixsave_pid));
    text("QVR_KRIXSYBRESTORE_PID", std::to_string(o->krixsybrestore_pid));
    text("QVR_MAX_START_RETRIES", std::to_string(o->max_start_retries));
    flag("QVR_AES_ENCRYPTION");
    if (const char *parent = std::getenv("QVR_PARENT_JOBID"))
        text("QVR_PARENT_JOBID", parent);
    // An unset time reads as all ones; the archive library would take it as a
    // date, so it is left out (QVR_ZVRL_TIME's 0 as well).
    const std::string unset = std::to_string(~0UL);
    // The comparison is on text: with a 64-bit unsigned long the value left out is
    // 18446744073709551615. A browse or retention time of 0 is still written.
    for (const char *name : {"QVR_SAVESET_BROWSE", "QVR_SAVESET_RETENTION", "QVR_ZVRL_TIME"})
        if (const std::string v = krix_parm_text(p, name);
            v != unset && !(v == "0" && std::strcmp(name, "QVR_ZVRL_TIME") == 0))
            text(name, v);
    // A longer value is cut to its first 127 characters and does not fail the run.
    text("QVR_FORCED_VOLLOC", krix_parm_text(p, "QVR_FORCED_VOLLOC").substr(0, 127));
    flag("QVR_DEDUP_BACKUP");
    if (ok)
        ok = write_bool_env_var(f, "QVR_DEDUP_CACHE_ENABLED",
                                krix_parm_says_yes(krix_parm_text(p, "QVR_DEDUP_CACHE_ENABLED"))
                                    ? 1
                                    : 0) == 0;
    // The tag as the run extended it by its first save-set name.
    text("QVR_DEDUP_CACHE_TAG",
         o->dedup_cache_tag ? o->dedup_cache_tag : krix_parm_text(p, "QVR_DEDUP_CACHE_TAG"));
    // An empty chunk size passes this test, but text then skips it, so neither empty nor 0 gives a
    // line.
    if (const std::string chunk = krix_parm_text(p, "QVR_DEDUP_CHUNK_SIZE"); chunk != "0")
        text("QVR_DEDUP_CHUNK_SIZE", chunk);
    text("QVR_DEDUP_CLIENT", krix_parm_text(p, "QVR_DEDUP_CLIENT"));
    // Only an explicit value other than yes is written, as FALSE. Unset and yes both leave the
    // line out.
    const std::string conforming = krix_parm_text(p, "QVR_DEDUP_CONFORMING_STREAM");
    if (!conforming.empty() && !krix_parm_says_yes(conforming))
        text("QVR_DEDUP_CONFORMING_STREAM", "FALSE");
    text("QVR_DEDUP_NODE", krix_parm_text(p, "QVR_DEDUP_NODE"));
    flag("QVR_DEDUP_PROGRESS_MONITORING");
    for (const char *name : {"QVR_DEVICE_INTERFACE", "QVR_DIRECT_ACCESS", "QVR_QXPATH"})
        text(name, krix_parm_text(p, name));
    // The library's process is the backup server's, not ours: the deadlines
    // reach its XBSA session only through this file.
    for (const char *name : {"QVR_MMD_SEND_TIMEOUT", "QVR_MMD_RECV_TIMEOUT"})
        text(name, krix_parm_text(p, name));
    text("QVR_CALLING_OS_USER", o->calling_os_user ? o->calling_os_user : "");
    flag("ZVLINK_COMPRESSED_RESTORE");
    // The flush brings out errors of buffered writes, such as a full disk, while write_env_file
    // can still remove the file and report them.
    return ok && std::fflush(f) == 0;
}

}  // namespace

int write_env_var(FILE *f, const char *name, const char *value)
{
    if (!f || !name)
        return -1;
    // A line break would add lines of its own to what the library reads.
    if (!*name || strchr(name, '=') || tqv_has_line_break(name) || tqv_has_line_break(value))
        return -1;
    const std::string entry = std::string(name) + "=" + (value ? value : "");
    // The newline makes the line one byte longer, so 1022 here keeps it within 1023. A 10-byte
    // name such as QVR_CLIENT leaves 1011 bytes for the value after the "=".
    if (entry.size() > 1022)
        return -1;
    // The line may still sit in the stream's buffer after a 0, so callers must also check the
    // flush or the close.
    return std::fprintf(f, "%s\n", entry.c_str()) < 0 ? -1 : 0;
}

int write_bool_env_var(FILE *f, const char *name, int value)
{
    return write_env_var(f, name, value == 1 ? "TRUE" : "FALSE");
}

int write_env_var_to_file(const syb_options *options, FILE *f)
{
    if (!options || !f)
        return -1;
    return write_entries(options, f) ? 0 : -1;
}

std::string syb_env_file_name(const syb_options *options, unsigned long pid)
{
    return std::string(options->tmpdir ? options->tmpdir : "") + "/sybtmp_" + std::to_string(pid) +
           ".txt";
}

// Works from directory to file to stream to entries. A failure after the file was made removes it
// again, but the directory stays.
errinfo *write_env_file(syb_options *options, unsigned long pid)
{
    const char *dir = options->tmpdir ? options->tmpdir : "";
    // Made or taken only as root's or the user's own directory.
    if (qj_shared_dir(dir, 01755, QJ_SHARED_PARENTS, nullptr) != 0)
        return msg_create(24228, 53000, "Error: unable to create directory %s.\n", ARGDESC_STRING,
                          dir);
    const std::string path = syb_env_file_name(options, pid);
    tqv_logger_msg_level(options->logger, 5, "The env file is %s.", path.c_str());
    // The backup server reads this name: a file an earlier run of this pid
    // left is emptied, one another user planted is moved aside whole, never
    // written through.
    int fd = -1;
    if (qj_shared_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644,
                       QJ_SHARED_RECLAIM | QJ_SHARED_SET_MODE, &fd) != 0)
        return msg_create(88227, 53000, "Creating temporary file failed!");
    // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must
    // it be closed by hand.
    FILE *f = fdopen(fd, "w+");
    if (!f) {
        close(fd);
        qj_shared_remove(path.c_str(), 0);
        return msg_create(24231, 53000,
                          "Unable to open temporary file to pass environment variables.\n");
    }
    // env_file only borrows its characters, so the path is stored in options->texts, which
    // outlives this call's local string.
    options->texts.push_back(path);
    options->env_file = options->texts.back().c_str();
    options->env_file_created = 1;
    const bool ok = write_env_var_to_file(options, f) == 0;
    std::fclose(f);
    if (!ok) {
        qj_shared_remove(path.c_str(), 0);
        options->env_file_created = 0;
        return msg_create(24230, 53000,
                          "Unable to write environment variables to the temporary file.\n");
    }
    return nullptr;
}

namespace {

// The env file opened for appending, never through a link; absent when it
// cannot be opened.
FILE *open_for_append(const char *path)
{
    // Stays -1 when the open fails, which is how failure is recognised below. Without O_CREAT a
    // missing file is not made anew.
    int fd = -1;
    qj_shared_open(path, O_WRONLY | O_APPEND, 0, 0, &fd);
    FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!f && fd >= 0)
        close(fd);
    return f;
}

}  // namespace

int append_db_name_list_env_file(const syb_options *options, const std::vector<std::string> &names,
                                 const std::vector<int32_t> &ids)
{
    if (!options->env_file)
        return 0;
    FILE *f = open_for_append(options->env_file);
    if (!f) {
        msg_print(0, 53000, 2, "Unable to open temporary file to pass the db name variables.\n");
        return 0;
    }
    bool ok = true;
    // Pairs the lists by position and stops at the end of the shorter one or at the first failed
    // write. Name "sales" with id 7 gives sybase_db_name_7=sales.
    for (size_t i = 0; ok && i < names.size() && i < ids.size(); ++i)
        ok = put(f, "sybase_db_name_" + std::to_string(ids[i]), names[i]);
    // fclose stands first so that the stream is closed even after a failed write; its result
    // counts because buffered lines may reach the file only now.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

int append_src_instance_env_file(const syb_options *options, const char *instance)
{
    if (!options->env_file)
        return 0;
    FILE *f = open_for_append(options->env_file);
    if (!f) {
        msg_print(0, 53000, 2, "Unable to open temporary file to pass the source instance name.\n");
        return 0;
    }
    bool ok = true;
    // Without an instance the file is opened and closed unchanged, and the result is 0.
    if (instance && *instance)
        ok = put(f, "src_instance", instance);
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

// For "sales", id 5, time 1700000000, 2 stripes and /tmp/sybtmp_42.txt the result, quotes
// included, is "qvrsyb::sales.1700000000.5.2./tmp/sybtmp_42.txt". The path comes last and brings a
// dot of its own.
std::string create_syb_lib_specifier(const char *db, int32_t dbid, long time, const char *env_file,
                                     int stripes)
{
    // A negative time is left empty as well. The dots around the field remain, as in "sales..5",
    // so the later fields keep their places.
    const std::string when = time > 0 ? std::to_string(time) : "";
    return "\"qvrsyb::" + std::string(db ? db : "") + "." + when + "." +
           std::to_string(static_cast<unsigned long>(dbid)) + "." + std::to_string(stripes) + "." +
           (env_file ? env_file : "") + "\"";
}
