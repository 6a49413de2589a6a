// DB2's client library, loaded at run time from the installation the caller
// names, and the process-wide table of its entry points. The table, the
// handle and the API version are process-wide and unguarded: load, unload and
// version changes run on the thread that prepares the DB2 work, before and
// after the operations that use the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

// An entry point as bound; each caller casts it to DB2's signature for it.
typedef void (*db2_entry_t)();

// In the order of the table; every one is bound, a missing one fails the load.
struct libdb2_API_t {
    db2_entry_t sqlogstt, sqlaintp_api, sqlesetc_api, sqledtin_api, sqleatin_api, sqlefmem_api,
        sqleisig_api, sqledrpd_api, sqleqryi_api, sqlectnd_api, sqleuncn_api, sqlegins_api,
        sqlbmtsq, sqlbtcq, sqlbstsc, db2Backup, db2Restore, db2Rollforward, db2DatabaseQuiesce,
        db2DatabaseUnquiesce, db2DbDirOpenScan, db2DbDirGetNextEntry, db2DbDirCloseScan, db2CfgGet,
        db2CfgSet, db2GetSnapshot, db2GetSnapshotSize, db2MonitorSwitches, db2HistoryOpenScan,
        db2HistoryGetEntry, db2HistoryCloseScan, SQLAllocHandle, SQLConnect, SQLDisconnect,
        SQLSetEnvAttr, SQLSetConnectAttr, SQLBindCol, SQLExecDirect, SQLFetch, SQLFreeHandle,
        SQLGetDiagRec;
};

// The bound table, none until a load succeeds; owned by this unit.
extern libdb2_API_t *libdb2_API;
// The loaded library's handle, none when nothing is loaded.
extern void *db2_handle;
extern const char *const libdb2_file;    // "libdb2.so"
extern const char *const libdb2o_file;   // "libdb2o.so"
extern const char *const libdb2_folder;  // "lib64"
constexpr size_t QVRDB2_LIB_PATH_MAX = 12288;
constexpr int32_t QVRDB2_API_VERSION_MIN = 10050600;

// Loads directory/libdb2.so (the one installation of the global registry's
// lib64 when directory is none or empty) and binds the table. With a table
// bound it succeeds at once. A failure leaves no table; a library opened
// before a binding failure stays open until close_db2_api. The caller
// destroys the error.
tqv_error_t load_db2_api(tqv_logger_t logger, const char *directory);
// The libdb2.so of the host's one DB2 installation into out (12288 bytes);
// none or several installations fail (64665, 64664).
tqv_error_t find_libdb2_paths(tqv_logger_t logger, char *out);
// Unloads the library and frees the table; nothing loaded is fine.
void close_db2_api(tqv_logger_t logger);
// Stores version when it is at least 10050600; 0 or less only reads. The
// stored value.
int set_db2_version(tqv_logger_t logger, int version);
int get_db2_version(tqv_logger_t logger);
