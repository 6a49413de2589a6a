// The DB2 driver's calls into the DB2 administration layer; the ones the layer lacks fail and name what is missing.
#include "backup/db2/db2sv_admin.h"

#include <cstring>
#include <string>

#include <sys/stat.h>

#include "db2/qvrdb2_api.h"

namespace {

bool blank(const char *text)
{
    if (!text)
        return true;
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    return true;
}

bool is_dir(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

std::string without_trailing_slash(std::string path)
{
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool ends_with(const std::string &text, const char *tail)
{
    size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The administration layer has no such operation yet.
tqv_error_t not_built(const char *function, const char *operation)
{
    return tqv_error_raise(
        function, TQV_AREA_CLIENT, TQV_ERR_CALL_FAILED, 0,
        "The DB2 administration layer does not provide %s yet; the DB2 backup was not made.",
        ARGDESC_STRING, operation);
}

}  // namespace

tqv_error_t db2sv_load_db2_lib(tqv_logger_t logger, const attr *list)
{
    static const char fn[] = "load_DB2Lib";
    const char *home = attrlist_getvalue(list, "INSTHOME");
    const char *install = attrlist_getvalue(list, "DB2_INSTALL_PATH");
    std::string directory;
    if (!blank(home)) {
        tqv_logger_msg_level(logger, 5, "%s: Load db2 library from instance home: %s.", fn, home);
        std::string path = without_trailing_slash(home);
        directory = ends_with(path, "/lib")     ? path
                    : ends_with(path, "sqllib") ? path + "/lib"
                                                : path + "/sqllib/lib";
    } else if (!blank(install)) {
        tqv_logger_msg_level(logger, 5, "%s: Load db2 library from DB2 installation path: %s.", fn,
                             install);
        std::string path = without_trailing_slash(install);
        directory = is_dir(path + "/lib64") ? path + "/lib64"
                    : is_dir(path + "/lib") ? path + "/lib"
                                            : path;
    } else {
        return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_SYSCALL, 138119,
                               "Unable to initialize the DB2 library. %s has not been specified.",
                               ARGDESC_STRING, "INSTHOME");
    }
    // Every run loads the library afresh: an earlier load may name another path.
    close_db2_api(logger);
    return load_db2_api(logger, directory.c_str());
}

tqv_error_t db2sv_connect(tqv_logger_t, const char *, const char *, const char *, int32_t,
                          uint32_t **)
{
    return not_built("DbConnect", "the database connection (DbConnect)");
}

tqv_error_t db2sv_disconnect(tqv_logger_t, uint32_t *)
{
    return not_built("DbDisconnect", "the database disconnection (DbDisconnect)");
}

tqv_error_t db2sv_quiesce(tqv_logger_t, const char *)
{
    return not_built("DbQuiesce", "the database quiesce (DbQuiesce)");
}

tqv_error_t db2sv_unquiesce(tqv_logger_t, const char *)
{
    return not_built("DbUnquiesce", "the database unquiesce (DbUnquiesce)");
}

tqv_error_t db2sv_hadr_role(tqv_logger_t, const char *, int *role)
{
    *role = -1;
    return not_built("DbGetHadrRole", "the HADR role query (DbGetHadrRole)");
}

tqv_error_t db2sv_backup(tqv_logger_t, const attr *, const attr *)
{
    return not_built("DbBackup", "the backup through the administrative API (DbBackup)");
}

tqv_error_t db2sv_read_lockbox(const char *, const char *, const char *, const char *, const char *,
                               char **password)
{
    *password = nullptr;
    return not_built("kxdb2_read_from_lockbox", "the lock box read (kxdb2_read_lockbox)");
}
