// The X/Open Backup Services API as the database libraries call it: the
// descriptor layouts they fill and read, the result codes and the exported
// entry points. C-compatible (C99 on): the databases compile against this layout.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The address of the session record, handed out by BSAInit. */
typedef long BSA_Handle;

// An array type, so a SecurityToken * addresses the whole 64 bytes and *token decays to a char *,
// which is how BSAInit hands it on.
typedef char SecurityToken[64];

// Each name has room for 63 characters and the terminator. bsaObjectOwner is compared with strcmp
// in the entry points, so it must be terminated, and the value INFORMIX switches on extra steps
// there.
typedef struct {
    char bsaObjectOwner[64];
    char appObjectOwner[64];
} ObjectOwner;

typedef struct {
    char objectSpaceName[1024];
    char pathName[1024];
} ObjectName;

/* A 64-bit quantity: high word first. */
typedef struct {
    // The value is left * 2^32 + right: 5368709120 bytes are left 1, right 1073741824. Two 32-bit
    // words also keep the alignment at 4. A uint64_t would move copyId in ObjectDescriptor from
    // offset 2244 to 2248 and break the layout.
    uint32_t left;
    uint32_t right;
} BSA_UInt64;

typedef BSA_UInt64 CopyId;

// The values start at 1, so the 0 of a zeroed descriptor names no copy type.
enum {
    BSACopyType_ANY = 1,
    BSACopyType_ARCHIVE = 2,
    BSACopyType_BACKUP = 3,
    BSACopyType_PROXY = 4
};
enum {
    BSAObjectType_ANY = 1,
    BSAObjectType_FILE = 2,
    BSAObjectType_DIRECTORY = 3,
    BSAObjectType_DATABASE = 4
};
enum { BSAObjectStatus_ANY = 1, BSAObjectStatus_ACTIVE = 2, BSAObjectStatus_INACTIVE = 3 };
enum { BSAVote_COMMIT = 1, BSAVote_ABORT = 2 };

// Fixed-width integers rather than the enum types, whose size C leaves to the compiler. The
// members can therefore hold numbers outside the lists above, so a received value needs a check
// before use.
typedef uint32_t BSA_CopyType;
typedef uint32_t BSA_ObjectType;
typedef uint32_t BSA_ObjectStatus;
typedef uint32_t BSA_Vote;

// Travels both ways: the caller fills it to create or fetch an object, and the query calls fill it
// for the caller. Member order and sizes are binary interface and can't change.
typedef struct {
    uint32_t version;
    ObjectOwner objectOwner;
    ObjectName objectName;
    // Aligned to 8, so 4 bytes of padding follow objectName, which ends at offset 2180.
    struct tm createTime;
    BSA_CopyType copyType;
    CopyId copyId;
    BSA_UInt64 restoreOrder;
    // The two 31-byte names run from offset 2260 to 2322, and 2 bytes of padding bring objectSize
    // to 2324.
    char lGName[31];
    char copyGpName[31];
    BSA_UInt64 objectSize;
    char resourceType[31];
    BSA_ObjectType objectType;
    BSA_ObjectStatus objectStatus;
    void *encodingList;
    char description[256];
    char objectInfo[512];
} ObjectDescriptor;

typedef struct {
    ObjectOwner objectOwner;
    ObjectName objectName;
    struct tm createTimeLB;
    struct tm createTimeUB;
    struct tm expireTimeLB;
    struct tm expireTimeUB;
    BSA_CopyType copyType;
    char lGName[31];
    char copyGpName[31];
    char resourceType[31];
    BSA_ObjectType objectType;
    BSA_ObjectStatus objectStatus;
    char description[256];
} QueryDescriptor;

// bufferLen is the room at bufferPtr and numBytes the count of bytes in use. With 16 bits a block
// ends at 65535 bytes; larger ones need DataBlock32.
typedef struct {
    uint16_t bufferLen;
    uint16_t numBytes;
    void *bufferPtr;
} DataBlock;

// As large as DataBlock on a 64-bit platform, with the pointer at the same offset, yet not
// interchangeable. A DataBlock holding lengths 1 and 1, read as this type on a little-endian
// machine, shows a bufferLen of 65537.
typedef struct {
    uint32_t bufferLen;
    uint32_t numBytes;
    void *bufferPtr;
} DataBlock32;

typedef struct {
    uint16_t issue;
    uint16_t version;
    uint16_t level;
} ApiVersion;

#ifdef __cplusplus
// Checked in C++ builds only, since C99 has no static_assert. The two sizes below rest on this
// one.
static_assert(sizeof(struct tm) == 56, "broken-down time of the platform");
// The strings, times and numbers with their padding reach offset 2384 after encodingList;
// description (256) and objectInfo (512) bring it to 3152.
static_assert(sizeof(ObjectDescriptor) == 3152, "ObjectDescriptor layout");
// description ends at offset 2764, and the 8-byte alignment of struct tm rounds the size up to
// 2768.
static_assert(sizeof(QueryDescriptor) == 2768, "QueryDescriptor layout");
#endif

/* Results of the standard. */
enum {
    BSA_RC_SUCCESS = 0,
    BSA_RC_ABORT_ACTIVE_NOT_FOUND = 2,
    BSA_RC_ABORT_SYSTEM_ERROR = 3,
    BSA_RC_AUTHENTICATION_FAILURE = 4,
    BSA_RC_BAD_CALL_SEQUENCE = 5,
    BSA_RC_BAD_HANDLE = 6,
    BSA_RC_BUFFER_TOO_SMALL = 7,
    BSA_RC_DESCRIPTION_TOO_LONG = 8,
    BSA_RC_OBJECTSPACENAME_TOO_LONG = 9,
    BSA_RC_INVALID_TOKEN = 10,
    BSA_RC_INVALID_VOTE = 11,
    BSA_RC_INVALID_KEYWORD = 12,
    BSA_RC_MATCH_EXISTS = 13,
    // From the query calls this comes with a filled descriptor and says that another follows; from
    // BSAGetData it comes with bytes and says to call again.
    BSA_RC_MORE_DATA = 14,
    BSA_RC_MORE_RULES = 15,
    BSA_RC_NULL_NEWTOKEN = 16,
    BSA_RC_NO_MATCH = 17,
    // An end marker, not a failure, and it may still deliver: the last descriptor of a query or
    // the last bytes of an object. Callers must use the output before they stop.
    BSA_RC_NO_MORE_DATA = 18,
    BSA_RC_NULL_DATABLOCK = 20,
    BSA_RC_NULL_OBJECTNAME = 21,
    BSA_RC_NULL_POINTER = 22,
    BSA_RC_NULL_RULEID = 23,
    BSA_RC_OBJECT_NOT_EMPTY = 25,
    BSA_RC_OBJECT_NOT_FOUND = 26,
    BSA_RC_OBJECTINFO_TOO_LONG = 27,
    BSA_RC_OBJECTNAME_TOO_LONG = 28,
    BSA_RC_OPERATION_NOT_AUTHORIZED = 29,
    BSA_RC_NULL_OLDTOKEN = 30,
    BSA_RC_SECURITYTOKEN_EXPIRED = 31,
    BSA_RC_TRANSACTION_ABORTED = 32,
    BSA_RC_USER_OWNS_OBJECTS = 34,
    BSA_RC_INVALID_OBJECTTYPE = 35,
    BSA_RC_APP_OBJECTOWNER_TOO_LONG = 48,
    BSA_RC_BSA_OBJECTOWNER_TOO_LONG = 49,
    BSA_RC_COPYGPNAME_TOO_LONG = 50,
    BSA_RC_INVALID_COPYTYPE = 51,
    BSA_RC_INVALID_DATABLOCK = 52,
    BSA_RC_INVALID_ENCODINGMETHOD = 53,
    BSA_RC_INVALID_OBJECTSTATUS = 55,
    BSA_RC_INVALID_TIME = 56,
    BSA_RC_INVALID_VERSION = 57,
    BSA_RC_LGNAME_TOO_LONG = 58,
    BSA_RC_NULL_APIVERSION = 59,
    BSA_RC_NULL_BUFFER = 60,
    BSA_RC_NULL_COPYGPNAME = 61,
    BSA_RC_NULL_COPYID = 62,
    BSA_RC_NULL_ENVIRONMENT = 63,
    BSA_RC_NULL_LGNAME = 64,
    BSA_RC_NULL_OBJECTDESCRIPTOR = 65,
    BSA_RC_NULL_OBJECTOWNER = 66,
    BSA_RC_NULL_QUERYDESCRIPTOR = 67,
    BSA_RC_NULL_SECURITYTOKEN = 68,
    BSA_RC_NULL_STREAM = 69,
    BSA_RC_PATHNAME_TOO_LONG = 70,
    BSA_RC_RESOURCETYPE_TOO_LONG = 71,
    BSA_RC_SECURITYTOKEN_TOO_LONG = 72,
    BSA_RC_NULL_ARGUMENT = 85
};

typedef uint32_t BSA_UInt32;

int BSAInit(BSA_Handle *handle, SecurityToken *token, ObjectOwner *owner, char **environment);
int BSATerminate(BSA_Handle handle);
int BSABeginTxn(BSA_Handle handle);
int BSAEndTxn(BSA_Handle handle, BSA_Vote vote);
int BSAGetEnvironment(BSA_Handle handle, ObjectOwner *owner, char ***environment);
int BSASetEnvironment(BSA_Handle handle, char **environment);
void BSAQueryApiVersion(ApiVersion *version);
// length is in and out: the buffer size going in and, on BSA_RC_BUFFER_TOO_SMALL, the size needed
// with the terminator coming back. BSAGetLastError treats size the same way.
int BSAQueryServiceProvider(BSA_UInt32 *length, char *delimiter, char *provider);
int BSAGetLastError(BSA_UInt32 *size, char *text);
int BSACreateObject(BSA_Handle handle, ObjectDescriptor *descriptor, DataBlock *block);
int BSASendData(BSA_Handle handle, DataBlock *block);
int BSAEndData(BSA_Handle handle);
int BSAQueryObject(BSA_Handle handle, QueryDescriptor *query, ObjectDescriptor *descriptor);
int BSAGetNextQueryObject(BSA_Handle handle, ObjectDescriptor *descriptor);
int BSAGetObject(BSA_Handle handle, ObjectDescriptor *descriptor, DataBlock *block);
int BSAGetData(BSA_Handle handle, DataBlock *block);
int BSAChangeToken(BSA_Handle handle, SecurityToken *old_token, SecurityToken *new_token);
int BSACreateObjectF(BSA_Handle handle, ObjectDescriptor *descriptor, void *stream);
int BSADeleteObject(BSA_Handle handle, BSA_CopyType copy_type, ObjectName *name, CopyId *copy_id);
int BSAGetObjectF(BSA_Handle handle, ObjectDescriptor *descriptor, void *stream);
int BSAMarkObjectInactive(BSA_Handle handle, ObjectName *name);

#ifdef __cplusplus
}
#endif
