// The DB2 Advanced Copy Services entry points of libkrixdb2core (C
// linkage, DB2's argument order) and their wrappers over DB2Module.
//
// Each entry point checks DB2's arguments, records them in the per-handle
// record and calls one wrapper; a failure's text goes into DB2's return
// code record. Process-wide, from one Initialize to its Terminate: the
// last error (an owned copy), the handle counter, the module singleton,
// the logger, the query cursor and the exit-handler switch. DB2 calls one
// at a time; nothing is locked.
#pragma once

#include "db2/acs/db2acs_api.h"
#include "messages/msgrec.h"

extern "C" {
int db2ACSQueryApiVersion();
int db2ACSInitialize(db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSTerminate(db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSBeginOperation(uint32_t operation, db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSEndOperation(uint32_t endAction, db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSPartition(db2ACS_PathList *pathList, db2ACS_CreateObjectInfo *createObjInfo,
                    db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSPrepare(db2ACS_GroupList *groupList, db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSSnapshot(uint32_t action, uint64_t objectID, db2ACS_ReadList *readList, db2ACS_CB *cb,
                   db2ACS_ReturnCode *rc);
int db2ACSVerify(db2ACS_PostObjectInfo *postObjInfo, db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSStoreMetaData(db2ACS_MetaData *metaData, db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSBeginQuery(db2ACS_QueryInput *queryInput, db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSGetNextObject(db2ACS_QueryOutput *queryOutput, db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSEndQuery(db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSDelete(uint64_t objectID, db2ACS_CB *cb, db2ACS_ReturnCode *rc);
int db2ACSRetrieveMetaData(db2ACS_MetaData *metaData, uint64_t objectID, db2ACS_CB *cb,
                           db2ACS_ReturnCode *rc);

int initialize_db2module(db2_acs_info_s *info);
int begin_db2module(db2_acs_info_s *info);
int partition_db2module(db2_acs_info_s *info);
int prepare_db2module(db2_acs_info_s *info);
int snapshot_db2module(db2_acs_info_s *info);
int verify_db2module(db2_acs_info_s *info);
int storeMetadata_db2module(db2_acs_info_s *info);
int end_db2module(db2_acs_info_s *info);
int terminate_db2module(db2_acs_info_s *info);
int beginQuery_db2module(db2_acs_info_s *info);
int getNextObject_db2module(db2_acs_info_s *info, db2ACS_QueryOutput *out);
int endQuery_db2module(db2_acs_info_s *info);
int deleteObject_db2module(db2_acs_info_s *info);
int retrieveMetadata_db2module(db2_acs_info_s *info, db2ACS_MetaData *metaData);
int addRestoreConfigParams(db2_acs_info_s *info);
int addQueryConfigParams(db2_acs_info_s *info);
int getQueryResults(db2ACS_QueryOutput *out, db2_acs_object_md_s *md);

// Keeps a copy of err as the last error; none leaves it.
void setErrorInfo(errinfo *err);
errinfo *getErrorInfo();
// A ring record (68201) for a null record, else none.
errinfo *isDb2ACSInfoValid(db2_acs_info_s *info);
int isDB2ModuleValid();
// Copies err's text (at most 1023 characters) and sets the code.
void set_acs_return_code(db2ACS_ReturnCode *rc, int code, errinfo *err);
}

// The query cursor and the exit-handler switch, reset when the library
// is loaded (and by Terminate's clean-up).
extern uint32_t g_acsQueryCursor;
extern bool g_acsDisableExitHandlers;

// The common checks of an entry point: without a return code record the
// entry point's code; without a control block 69575 and the code; without
// vendorCB 68201 and 12. 0 with *info set when DB2's arguments pass.
int acs_entry_checks(db2ACS_CB *cb, db2ACS_ReturnCode *rc, int code, db2_acs_info_s **info);
// A missing argument of DB2's: set_acs_return_code with err and code,
// which is returned.
int acs_bad_pointer(db2ACS_ReturnCode *rc, int code, errinfo *err);
// The wrapper's result into DB2's record: the last error's text on failure.
int acs_entry_result(db2ACS_ReturnCode *rc, int result);
// The module's last error, else "ERROR:%s failed\n" with the wrapper's name.
void acs_wrapper_failed(const char *name);
// The wrapper's common checks: 12 for a null record, missing_code without
// the module; 0 when both are there.
int acs_wrapper_checks(db2_acs_info_s *info, int missing_code);
