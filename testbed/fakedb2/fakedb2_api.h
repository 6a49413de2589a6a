/* The entry points of DB2's client library that the administration layer
 * binds, as the stand-in exports them. Written from the list of names only:
 * each takes DB2's arguments as opaque words and answers from its fixture. */
#ifndef FAKEDB2_API_H
#define FAKEDB2_API_H

#include <stdint.h>

/* The SQL communication area in the SQL standard's field order. */
struct fakedb2_sqlca {
    char sqlcaid[8];
    int32_t sqlcabc;
    int32_t sqlcode;
    int16_t sqlerrml;
    char sqlerrmc[70];
    char sqlerrp[8];
    int32_t sqlerrd[6];
    char sqlwarn[11];
    char sqlstate[5];
};

/* One client setting: a type and its value. */
struct fakedb2_setting {
    uint16_t type, value;
};

/* The entry points with arguments of their own: messages, attach, settings. */
int sqlogstt(char *buffer, int16_t size, int16_t width, char *sqlstate);
int sqlaintp_api(char *buffer, int16_t size, int16_t width, const char *msgfile, struct fakedb2_sqlca *ca);
int sqlesetc_api(struct fakedb2_setting *settings, uint16_t count, struct fakedb2_sqlca *ca);
int sqledtin_api(struct fakedb2_sqlca *ca);
int sqleatin_api(char *instance, char *user, char *password, struct fakedb2_sqlca *ca);

/* X(name) for the other entry points, in the order the table holds them. */
#define FAKEDB2_ENTRY_POINTS(X)                                                                              \
    X(sqlefmem_api)                                                                                          \
    X(sqleisig_api) X(sqledrpd_api) X(sqleqryi_api) X(sqlectnd_api) X(sqleuncn_api) X(sqlegins_api)          \
    X(sqlbmtsq) X(sqlbtcq) X(sqlbstsc) X(db2Backup) X(db2Restore) X(db2Rollforward) X(db2DatabaseQuiesce)     \
    X(db2DatabaseUnquiesce) X(db2DbDirOpenScan) X(db2DbDirGetNextEntry) X(db2DbDirCloseScan) X(db2CfgGet)     \
    X(db2CfgSet) X(db2GetSnapshot) X(db2GetSnapshotSize) X(db2MonitorSwitches) X(db2HistoryOpenScan)          \
    X(db2HistoryGetEntry) X(db2HistoryCloseScan) X(SQLAllocHandle) X(SQLConnect) X(SQLDisconnect)             \
    X(SQLSetEnvAttr) X(SQLSetConnectAttr) X(SQLBindCol) X(SQLExecDirect) X(SQLFetch) X(SQLFreeHandle)         \
    X(SQLGetDiagRec)

#endif
