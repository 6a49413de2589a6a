// The MySQL client library as krixmysqlclient loads it at run time: the
// table of its entry points and the connection handle, and the error list
// entries taken from that handle.
//
// State of a table (one per connection, owned by the connector): `library`
// is the dlopen handle, open from a successful mysqlcn_load_lib until
// mysqlcn_unload_lib; every entry point is bound while it is open;
// `mysql_handle` is absent until mysql_init answered and again after
// mysql_close. Nothing here is shared between threads.
#pragma once

#include <mysql.h>

#include "messages/attrlist.h"
#include "messages/msgrec.h"

struct mysqlcn_lib {
    void *library;
    void (*mysql_close)(MYSQL *);
    unsigned int (*mysql_errno)(MYSQL *);
    const char *(*mysql_error)(MYSQL *);
    MYSQL_FIELD *(*mysql_fetch_fields)(MYSQL_RES *);
    MYSQL_ROW (*mysql_fetch_row)(MYSQL_RES *);
    void (*mysql_free_result)(MYSQL_RES *);
    MYSQL *(*mysql_init)(MYSQL *);
    unsigned int (*mysql_num_fields)(MYSQL_RES *);
    int (*mysql_options)(MYSQL *, enum mysql_option, const void *);
    int (*mysql_query)(MYSQL *, const char *);
    MYSQL *(*mysql_real_connect)(MYSQL *, const char *, const char *, const char *, const char *,
                                 unsigned int, const char *, unsigned long);
    int (*mysql_real_query)(MYSQL *, const char *, unsigned long);
    int (*mysql_shutdown)(MYSQL *, enum mysql_enum_shutdown_level);
    char *(*mysql_stat)(MYSQL *);
    MYSQL_RES *(*mysql_use_result)(MYSQL *);
    MYSQL *mysql_handle;
};

// Opens the library (immediate binding, global symbols) and binds the
// fifteen entry points in the table's order. On failure the library is
// closed again and the table left empty; the record (code 53000) is the
// caller's.
errinfo *mysqlcn_load_lib(const char *lib_pathname, mysqlcn_lib *mysqllib_p);
// Closes the connection when there is one, ends the library's use
// (mysql_server_end, when it has one) and closes it; the table ends empty. An absent or empty table is ignored.
void mysqlcn_unload_lib(mysqlcn_lib *mysqllib_p);
// Adds MYSQL_ERROR_CODE and MYSQL_ERROR_STRING of the handle to *errors
// (when given); fails without a table or a handle.
errinfo *mysqlcn_get_mysql_err(const mysqlcn_lib *mysqllib_p, attr **errors);
