// The MySQL agent's message table and its installation, connection,
// instance and operating-system user handlers.
#include "remagents/mysqlra/ra/mysqlracore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backup/mysql/mysql_api.h"
#include "backup/mysql/mysql_cnf.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjencode.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/log/krix_debuglog.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_file.h"
#include "qvr/lib/rap/locators.h"
#include "remagents/common/ra/rautil.h"
#include "remagents/mysqlra/ra/mysqlracore_util.h"

using mysqlra::Trace;

namespace {

constexpr int Code = 53000;
constexpr char LibName[] = "libmysqlclient.so";

struct FreeText {
    void operator()(char *p) const { free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// The handler table, matched exactly and in order.
struct Row {
    const char *type;
    gt_obj_t *(*handler)(gt_obj_t *, gt_objlist_t *);
};
const Row Rows[] = {
    {"mysql install message", mysqlra_get_install_visibility},
    {"mysql instance visibility message", mysqlra_instance_visiblity},
    {"mysql connect message", mysqlra_connect},
    {"mysql get parms message", mysqlra_get_known_parms},
    {"mysql check parms message", mysqlra_verify_parms},
    {"mysql get cfg file contents message", mysqlra_get_cfg_options},
    {"MYSQLRA_MESSAGE_VERIFY_OS_USER", mysqlra_verify_os_user},
    {"MYSQLRA_MESSAGE_LIST_BACKUP_NAME", mysqlra_list_backup_name},
    {"MYSQLRA_MESSAGE_LIST_BACKUP_IMAGE", mysqlra_list_backup_image},
    {"MYSQLRA_MESSAGE_LIST_BIN_LOG_IN_BACKUP", mysqlra_list_bin_log_in_backup},
};

// The directory holding libmysqlclient.so: the module's library
// directory, /usr/lib64/, then LD_LIBRARY_PATH. None when absent.
char *find_lib_dir()
{
    val *dirs = nullptr;
    Text mes{find_krix_mes_dir()};
    if (mes && *mes)
        vallist_add(&dirs, mes.get());
    vallist_add(&dirs, qj_syspath("/usr/lib64/").c_str());
    char *found = nullptr;
    tqv_get_lib_dir(nullptr, LibName, dirs, &found);
    vallist_free(dirs);
    return found;
}

errinfo *cannot_find(const char *what)
{
    return msg_create(92839, Code, "Cannot find %s", ARGDESC_STRING, what);
}

// The connection logger: only at debug level 7 and with a logs directory.
errinfo *mysqlra_create_logger(tqv_logger_t *out)
{
    Trace t("mysqlra_create_logger");
    *out = nullptr;
    const qj_shared_path logs_path = find_qvrapps_logsdir();
    const char *logs = logs_path.shown();
    if (Debug != 7 || !*logs)
        return nullptr;
    qj_thread_sleep(1100);
    char *name = nullptr;
    if (errinfo *err = get_app_debug_file("krixmysqlagent", KRIX_APP_MYSQL, getpid(), -1, &name))
        return err;
    Text path{path_concat(logs, name)};
    free(name);
    tqv_logger_t logger = path ? tqv_logger_create(path.get(), 0xAF, 9) : nullptr;
    if (!logger)
        return msg_create(0, Code, "Unable to create the tqv logger.");
    if (tqv_error_t err = tqv_logger_init(logger)) {
        errinfo *record = tqv_error_to_errinfo(err);
        tqv_logger_destroy(logger);
        // A ring record: copied so that the caller may free it.
        errinfo *copy = msg_create(record ? record->structext.id : 0, Code, "%s", ARGDESC_STRING,
                                   record && record->text ? record->text : "");
        tqv_error_destroy(err);
        return copy;
    }
    *out = logger;
    return nullptr;
}

tqv_logger_t logger_or_none()
{
    tqv_logger_t logger = nullptr;
    if (errinfo *err = mysqlra_create_logger(&logger)) {
        DPRINTF(7, "Unable to create the tqv logger: '%s'.\n", err->text ? err->text : "");
        err_free(err);
    }
    return logger;
}

// One connection through the connector, closed with the object.
struct Connection {
    mysqlclnt_conn *handle = nullptr;
    tqv_logger_t logger = nullptr;
    ~Connection()
    {
        mysql_api_disconnect(handle, logger);
        if (logger)
            tqv_logger_destroy(logger);
    }
    errinfo *open(const char *lib_dir, const mysqlra_connect_info &info)
    {
        logger = logger_or_none();
        return mysql_api_connect(&handle, logger, lib_dir, "", info.user, info.password, 0, "",
                                 info.cfg_file);
    }
};

errinfo *validate_mysql_connect_info(const mysqlra_connect_info &info)
{
    Trace t("validate_mysql_connect_info");
    Text lib_dir{find_lib_dir()};
    if (!lib_dir)
        return cannot_find(LibName);
    DPRINTF(7, "The libmysqlclient.so is under: '%s'.\n", lib_dir.get());
    if (qj_access(info.cfg_file, F_OK) != 0)
        return cannot_find(info.cfg_file);
    Connection c;
    if (errinfo *err = c.open(lib_dir.get(), info))
        return err;
    mysql_api_log_instance_info(c.handle, c.logger);
    char path[12288];
    std::snprintf(path, sizeof path, "%s%c%s", info.meb_path, '/', "mysqlbackup");
    if (qj_access(path, F_OK) != 0)
        return cannot_find(info.meb_path);
    return nullptr;
}

// The first non-empty value of key in the sections, in order; the model
// is emptied on every path.
errinfo *cnf_lookup(const char *cfg_file, const char *key,
                    std::initializer_list<const char *> sections, char **out)
{
    *out = nullptr;
    errinfo *err = mysql_cnf_create(nullptr);
    if (!err)
        err = mysql_cnf_read(nullptr, cfg_file);
    for (const char *section : sections) {
        if (err || *out)
            break;
        int found = 0;
        err = mysql_cnf_get_value(nullptr, section, key, out, &found);
    }
    mysql_cnf_destroy();
    if (err) {
        free(*out);
        *out = nullptr;
    }
    return err;
}

}  // namespace

gt_obj_t *mysqlra_dispatch(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply,
                           bool *handled)
{
    *handled = false;
    if (!msgtype)
        return nullptr;
    for (const Row &row : Rows)
        if (std::strcmp(msgtype, row.type) == 0) {
            *handled = true;
            return row.handler(request, reply);
        }
    return nullptr;
}

mysqlra_connect_info *get_connect_msg_info(gt_obj_t *request)
{
    Trace t("get_connect_msg_info");
    const char *cfg = ra_request_string(request, "MYSQL_CFG_FILE");
    const char *meb = ra_request_string(request, "MYSQL_MEB_PATH");
    const char *user = ra_request_string(request, "MYSQL_USER");
    const char *password = ra_request_string(request, "QVR_PSWD");
    if (!cfg || !meb || !user || !password)
        return nullptr;
    auto *info = static_cast<mysqlra_connect_info *>(calloc(1, sizeof(mysqlra_connect_info)));
    if (!info)
        return nullptr;
    info->cfg_file = strdup(cfg);
    info->meb_path = strdup(meb);
    info->user = strdup(user);
    info->password = strdup(password);
    if (!info->cfg_file || !info->meb_path || !info->user || !info->password) {
        mysqlra_free_connect_info(info);
        return nullptr;
    }
    return info;
}

void mysqlra_free_connect_info(mysqlra_connect_info *info)
{
    if (!info)
        return;
    free(info->cfg_file);
    free(info->meb_path);
    free(info->user);
    if (info->password) {
        // The password leaves no copy in freed memory.
        std::memset(info->password, 0, std::strlen(info->password));
        free(info->password);
    }
    free(info);
}

errinfo *get_port(const char *cfg_file, char **port)
{
    Trace t("get_port");
    if (errinfo *err = cnf_lookup(cfg_file, "port", {"mysqld", "client", "mysqlbackup"}, port))
        return err;
    if (!*port)
        return msg_create(116607, Code, "Could not find the MySQL port number in '%s'.",
                          ARGDESC_STRING, cfg_file);
    return nullptr;
}

errinfo *get_datadir(const char *cfg_file, char **datadir)
{
    Trace t("get_datadir");
    return cnf_lookup(cfg_file, "datadir", {"mysqld"}, datadir);
}

gt_obj_t *mysqlra_get_install_visibility(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("mysqlra_get_install_visibility");
    gt_obj_t *obj = MYSQLRA_REPLY("mysql_install_info");
    if (!obj)
        return MYSQLRA_OOM();
    val *files = nullptr;
    errinfo *err = mysql_api_get_cnf_files(nullptr, &files);
    bool filled = true;
    if (!err) {
        gt_attrlist_t entry = nullptr;
        if (files) {
            gt_attr_t *a = gt_attr_new_optional("MYSQL_CFG_FILE", GT_STRING, nullptr, 0);
            for (const val *v = files; v && a; v = v->next)
                filled = gt_attr_addstring(a, v->text) && filled;
            filled = a && gt_attrlist_addattrptr(&entry, a) && filled;
        }
        val *dirs = nullptr;
        err = mysql_api_get_meb_dirs(nullptr, &dirs);
        if (!err) {
            if (dirs) {
                gt_attr_t *a = gt_attr_new_optional("MYSQL_MEB_PATH", GT_STRING, nullptr, 0);
                for (const val *v = dirs; v && a; v = v->next)
                    filled = gt_attr_addstring(a, v->text) && filled;
                filled = a && gt_attrlist_addattrptr(&entry, a) && filled;
            }
            gt_attr_t *cfg = gt_attr_new_optional("mysql_cfg", GT_LIST, nullptr, 0);
            filled = cfg && gt_attr_addvalptr(cfg, gt_val_new(GT_LIST, entry, 0)) && filled;
            entry = nullptr;
            filled = cfg && gt_attrlist_addattrptr(&obj->attrs, cfg) && filled;
        }
        gt_attrlist_free(entry);
        vallist_free(dirs);
    }
    vallist_free(files);
    if (!filled) {
        err_free(err);
        gt_obj_free(obj);
        return MYSQLRA_OOM();
    }
    gt_obj_t *error = mysqlra::from_errinfo(err);
    if (gt_obj_t *oom = mysqlra::append(reply, obj)) {
        gt_obj_free(error);
        return oom;
    }
    return error;
}

gt_obj_t *mysqlra_connect(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace t("mysqlra_connect");
    mysqlra_connect_info *info = get_connect_msg_info(request);
    if (!info)
        return gt_error_new(4, 43, 1, "67614:Error receiving credentials.");
    char *port = nullptr, *datadir = nullptr;
    errinfo *err = validate_mysql_connect_info(*info);
    if (!err)
        err = get_port(info->cfg_file, &port);
    if (!err)
        err = get_datadir(info->cfg_file, &datadir);
    mysqlra_free_connect_info(info);
    gt_obj_t *result = nullptr;
    if (err) {
        result = mysqlra::from_errinfo(err);
    } else {
        gt_obj_t *obj = MYSQLRA_REPLY("MYSQL_PORT");
        if (obj && (!gt_obj_setstring(obj, "name", port) ||
                    (datadir && !gt_obj_setstring(obj, "MYSQL_DATADIR", datadir)))) {
            gt_obj_free(obj);
            obj = nullptr;
        }
        result = mysqlra::append(reply, obj);
    }
    free(port);
    free(datadir);
    return result;
}

namespace {

// One table's entry: its name, kind and status columns with values.
gt_attrlist_t table_entry(const mysql_table_node *table, bool *ok)
{
    gt_attrlist_t entry = nullptr;
    if (const char *name = attrlist_getvalue(table->status, "Name"))
        *ok = gt_attrlist_addstring(&entry, "name", name) &&
              gt_attrlist_addstring(&entry, "object_type", "table_name") && *ok;
    // Each column its own attribute: "Name" beside "name", which a
    // case-blind add would merge.
    for (const attr *a = table->status; a; a = a->next)
        if (a->values) {
            gt_attr_t *column = gt_attr_new_string(a->name, a->values->text);
            *ok = column && gt_attrlist_addattrptr(&entry, column) && *ok;
        }
    return entry;
}

gt_attrlist_t database_entry(const mysql_db_node *db, bool *ok)
{
    gt_attrlist_t entry = nullptr;
    Text name{mbs_to_utf8(db->name)};
    *ok = gt_attrlist_addstring(&entry, "name", name ? name.get() : db->name) &&
          gt_attrlist_addstring(&entry, "object_type", "db_name") && *ok;
    gt_attr_t *children = gt_attr_new_optional("children", GT_LIST, nullptr, 0);
    for (const mysql_table_node *t = db->tables; t && children; t = t->next)
        *ok = gt_attr_addvalptr(children, gt_val_new(GT_LIST, table_entry(t, ok), 0)) && *ok;
    *ok = children && gt_attrlist_addattrptr(&entry, children) && *ok;
    return entry;
}

gt_obj_t *instance_object(const mysql_db_node *dbs, const char *port)
{
    char name[256] = "";
    qj_gethostname(name, sizeof name);
    std::strncat(name, " : ", sizeof name - std::strlen(name) - 1);
    std::strncat(name, port, sizeof name - std::strlen(name) - 1);
    gt_obj_t *obj = MYSQLRA_REPLY("instance_name");
    if (!obj)
        return nullptr;
    bool ok = gt_obj_setstring(obj, "name", name);
    gt_attr_t *children = gt_attr_new_optional("children", GT_LIST, nullptr, 0);
    for (const mysql_db_node *db = dbs; db && children; db = db->next)
        ok = gt_attr_addvalptr(children, gt_val_new(GT_LIST, database_entry(db, &ok), 0)) && ok;
    ok = children && gt_attrlist_addattrptr(&obj->attrs, children) && ok;
    if (!ok) {
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}

}  // namespace

gt_obj_t *mysqlra_instance_visiblity(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace t("mysqlra_instance_visiblity");
    mysqlra_connect_info *info = get_connect_msg_info(request);
    if (!info)
        return gt_error_new(4, 43, 1, "140601:Encountered an error in receiving the credentials.");
    Text lib_dir{find_lib_dir()};
    mysql_db_node *dbs = nullptr;
    char *port = nullptr;
    errinfo *err = nullptr;
    gt_obj_t *result = nullptr;
    {
        Connection c;
        if (!lib_dir)
            err = cannot_find(LibName);
        if (!err)
            err = c.open(lib_dir.get(), *info);
        if (!err)
            err = mysql_api_get_db_visiblity(c.handle, c.logger, &dbs);
    }
    if (!err)
        err = get_port(info->cfg_file, &port);
    mysqlra_free_connect_info(info);
    if (err)
        result = mysqlra::from_errinfo(err);
    else
        result = mysqlra::append(reply, instance_object(dbs, port));
    mysql_api_free_db_list(dbs);
    free(port);
    return result;
}

bool mysqlra_full_permission(uint32_t uid, uint32_t gid, uint32_t owner, uint32_t group,
                             uint32_t mode)
{
    if (uid == owner && (mode & 0700) == 0700)
        return true;
    if (gid == group && (mode & 070) == 070)
        return true;
    return (mode & 07) == 07;
}

gt_obj_t *mysqlra_verify_os_user(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace t("mysqlra_verify_os_user");
    if (reply && *reply) {
        gt_objlist_free(*reply);
        *reply = nullptr;
    }
    const char *user = ra_request_string(request, "MYSQL_OS_USER");
    if (!user) {
        DPRINTF(3, "The user name need to be verified is NULL.");
        return gt_error_new(4, 43, 1, "163572:Unable to get the MYSQL_OS_USER from the Wizard.");
    }
    const struct passwd *pw = qj_getpwnam(user);
    if (!pw)
        return gt_error_new(4, 43, 1, "163571:Unable to find the user '%s' on the host.",
                            ARGDESC_STRING, user);
    const uint32_t uid = pw->pw_uid, gid = pw->pw_gid;
    const char *dir = ra_request_string(request, "MYSQL_BACKUP_DATADIR");
    if (!dir || !*dir)
        return nullptr;
    qj_stat_t st{};
    if (qj_stat(dir, &st) == 0 &&
        mysqlra_full_permission(uid, gid, st.st_uid, st.st_gid, st.st_mode))
        return nullptr;
    return gt_error_new(4, 43, 1,
                        "166943:The user '%s' does not have the full permission of the '%s' "
                        "directory.",
                        ARGDESC_STRING, user, ARGDESC_STRING, dir);
}
