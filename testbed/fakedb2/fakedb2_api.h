/* The entry points of DB2's client library that the administration layer
 * binds, as the stand-in exports them. Written from the list of names only:
 * each takes DB2's arguments as opaque words and answers from its fixture. */
#ifndef FAKEDB2_API_H
#define FAKEDB2_API_H

/* X(name) for each entry point, in the order the table holds them. */
#define FAKEDB2_ENTRY_POINTS(X)                                                                              \
    X(sqlogstt) X(sqlaintp_api) X(sqlesetc_api) X(sqledtin_api) X(sqleatin_api) X(sqlefmem_api)              \
    X(sqleisig_api) X(sqledrpd_api) X(sqleqryi_api) X(sqlectnd_api) X(sqleuncn_api) X(sqlegins_api)          \
    X(sqlbmtsq) X(sqlbtcq) X(sqlbstsc) X(db2Backup) X(db2Restore) X(db2Rollforward) X(db2DatabaseQuiesce)     \
    X(db2DatabaseUnquiesce) X(db2DbDirOpenScan) X(db2DbDirGetNextEntry) X(db2DbDirCloseScan) X(db2CfgGet)     \
    X(db2CfgSet) X(db2GetSnapshot) X(db2GetSnapshotSize) X(db2MonitorSwitches) X(db2HistoryOpenScan)          \
    X(db2HistoryGetEntry) X(db2HistoryCloseScan) X(SQLAllocHandle) X(SQLConnect) X(SQLDisconnect)             \
    X(SQLSetEnvAttr) X(SQLSetConnectAttr) X(SQLBindCol) X(SQLExecDirect) X(SQLFetch) X(SQLFreeHandle)         \
    X(SQLGetDiagRec)

#endif
