// The SAP IQ env file, library specifier and XBSA environment vector.
#include "backup/iq/iq_envfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/krix_passthrough.h"
#include "module/util/tqv_strutil.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "sybase/iq_envvec.h"

namespace {

// Hands a run's settings on in three forms: a file of NAME=VALUE lines, a quoted specifier string
// that carries that file's path, and a heap vector of environment strings. write_iq_env_file picks
// the path, creates the file and has the settings written through iq_write_env_var, which turns
// down what would not fit on one line. The path is kept in the options record's temp_filename, so
// the file has to be written before append_src_database_env_file or create_iq_lib_specifier can
// make use of it. create_iq_envpp works from the options alone and does not need the file.
constexpr int Code = 53000;
constexpr size_t Max_env_path = 100;
constexpr size_t Max_database = 1512;

void debug(const iq_options *o, int level, const char *format, const char *a = "")
{
    if (o->debug_logger)
        tqv_logger_msg_level(o->debug_logger, level, format, a);
}

// Lets a text stand inside a single-quoted literal: it's becomes it''s, and a text without quotes
// comes back unchanged.
std::string doubled_quotes(const std::string &text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

std::string decimal(long value)
{
    return std::to_string(value);
}

// The table of lines, in order; each returns the write's result.
int write_lines(iq_options *o, FILE *f)
{
    auto line = [&](const char *name, const std::string &value) {
        return iq_write_env_var(f, name, value.c_str());
    };
    // An empty setting yields 0, the same as a successful write, so the chain below moves on
    // without leaving a line.
    auto optional = [&](const char *name, const std::string &value) {
        return value.empty() ? 0 : line(name, value);
    };
    // Each link assigns its result to rc, and || goes on only while that is 0. The first failure
    // therefore skips the remaining writes and stays in rc, while a setting that does not apply
    // contributes a plain 0.
    int rc = 0;
    (rc = line("QVR_CLIENT", o->client)) || (rc = line("QVR_SERVER", o->server)) ||
        (rc = line("QVR_SAVESET_NAME", ("IQ:/" + o->database->name).substr(0, 1022))) ||
        (rc = optional("QVR_GROUP", o->group)) ||
        (rc = o->dryrun ? iq_write_bool_env_var(f, "QVR_DRYRUN", o->dryrun) : 0) ||
        (rc = optional("QVR_DIAGNOSTIC_DEST", o->diagnostic_dest)) ||
        (rc = line("QVR_DEBUG_LEVEL", decimal(static_cast<long>(o->debug_level)))) ||
        (rc = o->xbsa_debug ? line("QVR_XBSA_DEBUG", "TRUE") : 0) ||
        (rc = o->dprintf ? line("QVR_DPRINTF", "TRUE") : 0) ||
        (rc = optional("QVR_DATA_VOLUME_POOL", o->data_pool)) ||
        (rc = optional("QVR_RECOVER_POOL", o->recover_pool)) ||
        (rc = o->compression ? line("QVR_COMPRESSION", "TRUE") : 0) ||
        // Said either way: the archive library checks by default.
        (rc = line("QVR_CHECKSUM", o->checksum ? "TRUE" : "FALSE")) ||
        (rc = line("QVR_KRIXSAVE_PID", decimal(static_cast<long>(o->krixsave_pid)))) ||
        (rc = line("QVR_KRIXIQRESTORE_PID", decimal(static_cast<long>(o->krixiqrestore_pid)))) ||
        (rc = o->no_busy_errors == 1 ? line("QVR_NO_BUSY_ERRORS", "TRUE") : 0) ||
        (rc = o->max_start_retries >= 0
                  ? line("QVR_MAX_START_RETRIES", decimal(static_cast<long>(o->max_start_retries)))
                  : 0) ||
        (rc = o->aes_encryption ? line("QVR_AES_ENCRYPTION", "TRUE") : 0) ||
        (rc = optional("QVR_ENCRYPTION_PHRASES", o->encryption_phrases));
    if (rc)
        return rc;
    // This value comes from the process environment, not from the options. A variable that is set
    // but empty still gets its line, because only a null result skips it.
    if (const char *parent = getenv("QVR_PARENT_JOBID"))
        if ((rc = line("QVR_PARENT_JOBID", parent)))
            return rc;
    (rc = o->browse_time != -1 ? line("QVR_SAVESET_BROWSE", decimal(o->browse_time)) : 0) ||
        (rc = o->retention_time != -1 ? line("QVR_SAVESET_RETENTION", decimal(o->retention_time))
                                      : 0) ||
        (rc = o->zvrl_time != -1 && o->zvrl_time != 0 ? line("QVR_ZVRL_TIME", decimal(o->zvrl_time))
                                                      : 0) ||
        (rc = optional("QVR_FORCED_VOLLOC", o->forced_volloc)) ||
        (rc = optional("QVR_DEVICE_INTERFACE", o->device_interface)) ||
        (rc = optional("QVR_DIRECT_ACCESS", o->direct_access)) ||
        (rc = optional("QVR_QXPATH", o->qxpath));
    if (rc)
        return rc;
    // The library's process is the IQ server's: the deadlines reach its
    // session only through this file.
    for (const std::string &d : krix_deadline_settings(o->parameters)) {
        // The split is at the first '=', so a value may contain more of them: "A=b=c" gives the
        // name A and the value "b=c".
        const size_t eq = d.find('=');
        if ((rc = line(d.substr(0, eq).c_str(), d.substr(eq + 1).c_str())))
            return rc;
    }
    // The file gets the additional parameters only when pass_through is set, whereas
    // create_iq_envpp takes them over whenever there is a parameter list.
    if (o->pass_through && o->parameters)
        krix_additional_parms_to_file(o->debug_logger, 0, f, o->parameters);
    if ((rc = optional("QVR_CALLING_OS_USER", o->calling_os_user)))
        return rc;
    int32_t compressed = 0;
    // The lookup is made only when the list reports a nonzero type for the name. A lookup error is
    // dropped and does not fail the file, and without the parameter compressed stays 0 and no line
    // is written.
    if (o->parameters && tqv_parms_list_get_type(o->parameters, "ZVLINK_COMPRESSED_RESTORE") != 0) {
        if (tqv_error_t e = tqv_parms_list_get(o->parameters, "ZVLINK_COMPRESSED_RESTORE",
                                               &compressed))
            tqv_error_destroy(e);
    }
    return compressed ? line("ZVLINK_COMPRESSED_RESTORE", "TRUE") : 0;
}

}  // namespace

int iq_write_env_var(FILE *f, const char *name, const char *value)
{
    // A line break would add lines of its own to what the library reads.
    if (!f || !name || !*name || strchr(name, '=') || tqv_has_line_break(name) ||
        tqv_has_line_break(value))
        return -1;
    // A null value is written like an empty one, as "NAME=". The limit below counts the name, the
    // '=' and the value but not the newline: a name of 10 characters leaves room for a value of
    // 1011, since 10 + 1 + 1011 is 1022.
    const std::string entry = std::string(name) + "=" + (value ? value : "");
    // A line cut at the library's limit would carry another value.
    if (entry.size() > 1022)
        return -1;
    return std::fprintf(f, "%s\n", entry.c_str()) < 0 ? -1 : 0;
}

int iq_write_bool_env_var(FILE *f, const char *name, int value)
{
    // Only exactly 1 is written as TRUE; another nonzero value, such as 2, comes out as FALSE.
    return iq_write_env_var(f, name, value == 1 ? "TRUE" : "FALSE");
}

int write_env_var_to_file(iq_options *o, FILE *f)
{
    // write_lines reads o->database->name without a test of its own. A null stream needs no test
    // here, because iq_write_env_var turns the first line down with -1.
    if (!o || !o->database)
        return -1;
    debug(o, 5, "%s: Entering.", "write_env_var_to_file");
    const int rc = write_lines(o, f);
    debug(o, 5, "%s: Exiting.", "write_env_var_to_file");
    return rc;
}

// With tmpdir "/tmp" or "/tmp/", process 42 and time 1700000000 the result is
// "/tmp/iq_42_1700000000.tmp". Two calls by one process within the same second give the same name,
// which the exclusive creation in write_iq_env_file then refuses. A path that is too long comes
// back empty, and the caller reports that as a file it could not create.
std::string iq_env_file_name(const iq_options *o)
{
    std::string dir = o->tmpdir;
    const char *slash = !dir.empty() && dir.back() == '/' ? "" : "/";
    std::string name = dir + slash + "iq_" + std::to_string(getpid()) + "_" +
                       std::to_string(static_cast<unsigned long>(qj_time(nullptr))) + ".tmp";
    return name.size() > 12286 ? std::string() : name;
}

errinfo *write_iq_env_file(iq_options *o)
{
    debug(o, 5, "%s: Entering.", "write_iq_env_file");
    // Made or taken only as root's or the user's own directory, on a way
    // nobody else can change.
    if (qj_shared_dir(o->tmpdir.c_str(), 01755, QJ_SHARED_PARENTS, nullptr) != 0)
        return msg_create(170543, Code, "Unable to create the directory '%s'.", ARGDESC_STRING,
                          o->tmpdir.c_str());
    o->temp_filename = iq_env_file_name(o);
    debug(o, 5, "%s: optp->temp_filename = %s", o->temp_filename.c_str());
    // Made anew: a file or link already there could hand the settings to
    // another reader.
    int fd = -1;
    // An empty name skips the open and leaves fd at -1, so it ends in the same error as a failed
    // creation.
    if (!o->temp_filename.empty())
        qj_shared_open(o->temp_filename.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644,
                       QJ_SHARED_SET_MODE, &fd);
    if (fd < 0)
        return msg_create(170544, Code, "Unable to create the temporary file.");
    // From here on the file exists, and the flag tells the run's cleanup to delete it. Each
    // failure below removes the file at once and clears the flag again.
    o->env_file_created = 1;
    FILE *f = fdopen(fd, "w+");
    if (!f) {
        // Without a stream nothing else owns the descriptor, so it is closed by hand. After a
        // successful fdopen, fclose does that.
        close(fd);
        qj_shared_remove(o->temp_filename.c_str(), 0);
        o->env_file_created = 0;
        return msg_create(170545, Code,
                          "Unable to open the temporary file to pass the environment variables.");
    }
    int rc = write_env_var_to_file(o, f);
    // The lines are buffered, so a full disk may show up only when fclose flushes them. An earlier
    // write error keeps its own code.
    if (fclose(f) != 0 && rc == 0)
        rc = -1;
    errinfo *err = nullptr;
    if (rc != 0) {
        qj_shared_remove(o->temp_filename.c_str(), 0);
        o->env_file_created = 0;
        err = msg_create(170546, Code,
                         "Unable to write the environment variables to the temporary file.\n");
    }
    debug(o, 5, "%s: Exiting.", "write_iq_env_file");
    return err;
}

// Returns nonzero only when the write or the close fails. Having no env file is not an error, and
// one that cannot be opened is reported as a message while the result stays 0.
int append_src_database_env_file(iq_options *o, const char *database)
{
    if (o->temp_filename.empty())
        return 0;
    int fd = -1;
    // Without O_CREAT this opens only a file that is already there, so one that was removed after
    // a failed write is not brought back.
    qj_shared_open(o->temp_filename.c_str(), O_WRONLY | O_APPEND, 0, 0, &fd);
    FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        msg_print(0, Code, 2,
                  "Unable to open the temporary file to pass the source database name.\n");
        return 0;
    }
    int rc = database && *database ? iq_write_env_var(f, "src_database", database) : 0;
    if (fclose(f) != 0 && rc == 0)
        rc = -1;
    return rc;
}

std::string create_iq_lib_specifier(const char *database, time_t time, int level,
                                    const iq_options *o)
{
    debug(o, 5, "%s: Entering.", "create_iq_lib_specifier");
    const std::string db = database ? database : "";
    // Both lengths are measured before quotes are doubled, so the finished specifier may be longer
    // than the two limits suggest.
    if (o->temp_filename.size() > Max_env_path || db.size() > Max_database)
        return std::string();
    const std::string when = time != 0 ? std::to_string(static_cast<long>(time)) : "";
    // For database "sales", time 0, selective type 0, level 1 and file "/tmp/iq_42_1.tmp" this
    // gives 'qvriq::sales..0.1./tmp/iq_42_1.tmp'. The two dots in a row are the empty time field,
    // which keeps the later fields in their places.
    const std::string specifier = "'" + doubled_quotes("qvriq::" + db) + "." + when + "." +
                                  std::to_string(o->selective_type) + "." + std::to_string(level) +
                                  "." + doubled_quotes(o->temp_filename) + "'";
    debug(o, 5, "%s: lib_specifier = %s\n", specifier.c_str());
    return specifier;
}

void iq_free_envpp(char **env)
{
    if (!env)
        return;
    // The walk ends at the first null slot, so entries have to be filled without gaps; one behind
    // a gap would leak.
    for (int i = 0; i < IQ_ENV_MAX && env[i]; ++i)
        free(env[i]);
    free(env);
}

char **create_iq_envpp(iq_options *o)
{
    debug(o, 5, "%s: Entering.", "create_iq_envpp");
    // calloc sets every slot to null and the extra one is the end mark. The vector is therefore
    // terminated, and can be freed, at every stage of filling.
    auto **env = static_cast<char **>(calloc(IQ_ENV_MAX + 1, sizeof(char *)));
    if (!env)
        return nullptr;
    int n = 0;
    int rc = iq_set_env_element(env, "QVR_PROCESS_ENVIRON", "FALSE", &n);
    if (rc == 0 && o->parameters) {
        int32_t index = n;
        krix_additional_parms_to_envp(o->debug_logger, 0, o->parameters, env, &index);
        n = index;
        // A count beyond the room means that not everything fitted. The run then gets no vector at
        // all instead of one with settings left out.
        if (n > IQ_ENV_MAX)
            rc = -4;
    }
    // Both helpers do nothing once rc is set, so the calls below need no checks of their own and
    // the first failure is still there at the end. An empty text leaves its variable out.
    auto text = [&](const char *name, const std::string &value) {
        if (rc == 0 && !value.empty())
            rc = iq_set_env_element(env, name, value.c_str(), &n);
    };
    auto number = [&](const char *name, long value) {
        if (rc == 0)
            rc = iq_set_env_element(env, name, std::to_string(value).c_str(), &n);
    };
    text("QVR_CLIENT", o->client);
    text("QVR_SERVER", o->server);
    text("QVR_SAVESET_NAME", o->saveset_name);
    text("QVR_GROUP", o->group);
    text("QVR_DATA_VOLUME_POOL", o->data_pool);
    text("QVR_RECOVER_POOL", o->recover_pool);
    if (o->aes_encryption)
        text("QVR_AES_ENCRYPTION", "TRUE");
    if (o->browse_time != -1)
        number("QVR_SAVESET_BROWSE", o->browse_time);
    if (o->retention_time != -1)
        number("QVR_SAVESET_RETENTION", o->retention_time);
    // A time of 0 counts as not given here, while the browse and retention times are left out only
    // for -1.
    if (o->zvrl_time != -1 && o->zvrl_time != 0)
        number("QVR_ZVRL_TIME", o->zvrl_time);
    text("QVR_FORCED_VOLLOC", o->forced_volloc);
    // This entry is set even without library debugging, with 0 as its value, so the level is
    // always stated explicitly.
    number("QVR_DEBUG_LEVEL", o->xbsa_debug == 1 ? get_xbsa_level(o->debug_level) : 0);
    if (o->debug_level > 0)
        text("QVR_DEBUG_FILE", o->debug_file);
    text("QVR_BACKUP_LEVEL", leveltoname(o->level));
    if (rc == 0)
        rc = iq_set_bool_env_element(env, "QVR_NO_BUSY_ERRORS", o->no_busy_errors, &n);
    number("QVR_MAX_START_RETRIES", static_cast<long>(o->max_start_retries));
    text("QVR_DEVICE_INTERFACE", o->device_interface);
    text("QVR_DIRECT_ACCESS", o->direct_access);
    text("QVR_QXPATH", o->qxpath);
    // Without them the session's calls wait the process's default, which a
    // frozen server holds for a quarter of an hour.
    for (const std::string &d : krix_deadline_settings(o->parameters)) {
        const size_t eq = d.find('=');
        text(d.substr(0, eq).c_str(), d.substr(eq + 1));
    }
    if (rc != 0) {
        debug(o, 5, "%s: Too many BSA environment variables were requested to be set.",
              "create_iq_envpp");
        iq_free_envpp(env);
        return nullptr;
    }
    return env;
}
