// The MySQL attribute record, its XDR routine and the backup's metadata file.
#include "oracle/qxora_mysql.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

bool_t xdr_text(XDR *xdrs, char **s, unsigned max)
{
    if (xdrs->x_op == XDR_ENCODE && !*s) {
        char empty[] = "";
        char *p = empty;
        return __qjmo_xdr_string(xdrs, &p, max);
    }
    return __qjmo_xdr_string(xdrs, s, max);
}

void set_text(char **field, const std::string &value)
{
    free(*field);
    *field = strdup(value.c_str());
}

}  // namespace

bool_t xdr_mysqlattr(XDR *xdrs, mysqlattr *r)
{
    return __qjmo_xdr_uint64_t(xdrs, &r->start_lsn) && __qjmo_xdr_uint64_t(xdrs, &r->end_lsn) &&
           __qjmo_xdr_uint32_t(xdrs, &r->backup_level) && __qjmo_xdr_uint32_t(xdrs, &r->port) &&
           __qjmo_xdr_uint32_t(xdrs, &r->binlog_position) &&
           __qjmo_xdr_uint64_t(xdrs, &r->reserved1) && __qjmo_xdr_uint32_t(xdrs, &r->partial) &&
           __qjmo_xdr_uint32_t(xdrs, &r->compressed) &&
           __qjmo_xdr_uint32_t(xdrs, &r->compress_level) &&
           __qjmo_xdr_uint32_t(xdrs, &r->only_innodb) &&
           __qjmo_xdr_uint32_t(xdrs, &r->incremental_with_redo_log_only) &&
           __qjmo_xdr_uint32_t(xdrs, &r->innodb_log_files_in_group) &&
           xdr_text(xdrs, &r->backup_dir, QXORA_MYSQL_STRING_MAX) &&
           xdr_text(xdrs, &r->datadir, QXORA_MYSQL_STRING_MAX) &&
           xdr_text(xdrs, &r->log_bin, QXORA_MYSQL_STRING_MAX) &&
           xdr_text(xdrs, &r->binlog_file, QXORA_MYSQL_STRING_MAX) &&
           xdr_text(xdrs, &r->innodb_log_file_size, QXORA_MYSQL_SHORT_MAX) &&
           xdr_text(xdrs, &r->databases, QXORA_MYSQL_STRING_MAX) &&
           xdr_text(xdrs, &r->include, QXORA_MYSQL_STRING_MAX) &&
           xdr_text(xdrs, &r->only_innodb_option, QXORA_MYSQL_SHORT_MAX) &&
           xdr_text(xdrs, &r->reserved2, QXORA_MYSQL_STRING_MAX);
}

tqv_error_t qxora_sess_parse_mysql_metadata_file(mysqlattr *record, const char *dir)
{
    static const char fn[] = "qxora_sess_parse_mysql_metadata_file";
    if (!dir)
        return tqv_error_raise(fn, 105, 3, 90705, "The backup directory string is null.");
    std::string path = dir;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += "meta/backup_variables.txt";
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return tqv_error_raise(fn, 105, 3, 90706, "The file %s does not exist.", ARGDESC_STRING,
                               path.c_str());
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return tqv_error_raise(fn, 105, 3, 90707, "The file %s cannot be opened.", ARGDESC_STRING,
                               path.c_str());
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        static const char seps[] = " \t=\r\n";
        char *save = nullptr;
        const char *key = strtok_r(line, seps, &save);
        const char *value = key ? strtok_r(nullptr, seps, &save) : nullptr;
        if (!key || !value)
            continue;
        if (!strcasecmp(key, "start_lsn")) {
            record->start_lsn = strtoull(value, nullptr, 10);
        } else if (!strcasecmp(key, "end_lsn")) {
            record->end_lsn = strtoull(value, nullptr, 10);
        } else if (!strcasecmp(key, "binlog_position")) {
            // Without a colon the whole value is the file and the position 0.
            const char *colon = strchr(value, ':');
            set_text(&record->binlog_file,
                     colon ? std::string(value, static_cast<size_t>(colon - value)) : value);
            record->binlog_position = colon ? static_cast<uint32_t>(atoi(colon + 1)) : 0;
        } else if (!strcasecmp(key, "is_compressed")) {
            record->compressed = static_cast<uint32_t>(atoi(value));
        } else if (!strcasecmp(key, "is_onlyinnodb")) {
            record->only_innodb = static_cast<uint32_t>(atoi(value));
        } else if (!strcasecmp(key, "is_incremental_with_redo_log_only")) {
            record->incremental_with_redo_log_only = static_cast<uint32_t>(atoi(value));
        }
    }
    fclose(f);
    return nullptr;
}
