/* DB2's vendor storage API records as DB2 passes them (IBM's field order,
 * 64-bit pointers). Written for the engine from the records' description;
 * nothing here comes from the library under test. */
#ifndef FAKEDB2_RECORDS_H
#define FAKEDB2_RECORDS_H

#include <stdint.h>

/* Lays out the records and entry point signatures through which the engine and a vendor library
   loaded at run time talk. An Init_input pointing to the DB2_info session goes in first, and
   Init_output brings back pVendorCB, the handle passed to the later put, get, next-object and end
   calls. Both sides read these as raw memory, so field order and widths must stay as they are. */
struct DB2_info {
    char *DB2_id, *version, *release, *level, *action, *filename, *server_id, *db2instance, *type,
        *dbname, *alias, *timestamp, *sequence;
    void *obj_list;
    int32_t max_bytes_per_txn;
    char *image_filename;
    void *reserve;
    char *nodename, *password, *owner, *mcNameP;
    int16_t nodeNum;
};

struct Init_input {
    struct DB2_info *DB2_session;
    uint16_t size_options;
    uint32_t size_HI_order, size_LOW_order;
    void *options, *reserve;
    char *prompt_lvl;
    uint16_t num_sessions;
};

struct Vendor_info {
    char *vendor_id, *version, *release, *level, *server_id;
    int32_t max_bytes_per_txn, num_objects_in_backup;
    void *reserve;
};

struct Init_output {
    struct Vendor_info *vendor_session;
    void *pVendorCB, *reserve;
};

/* The caller sets buff_size and dataptr; the library reports the bytes it moved in
   actual_buff_size. */
struct Data {
    int32_t obj_num, buff_size, actual_buff_size;
    void *dataptr, *reserve;
};

struct Return_code {
    int32_t return_code;
    /* Printed with a 30 byte limit, so a text that fills the array needs no terminator. */
    char description[30];
    void *reserve;
};

struct db2VendorQueryInfo {
    uint64_t sizeEstimate;
    uint32_t type;
    int16_t dbPartitionNum;
    uint16_t sequenceNum;
    char db2Instance[9], dbname[9], dbalias[9], timestamp[15], filename[1025], owner[129],
        mgmtClass[257], oldestLogFile[13];
};

typedef int (*getnextobj_fn)(void *, struct db2VendorQueryInfo *, struct Return_code *);
/* Also the type sqluvdel is called through. */
typedef int (*sqluvint_fn)(struct Init_input *, struct Init_output *, struct Return_code *);
typedef int (*sqluvput_fn)(void *, struct Data *, struct Return_code *);
typedef int (*sqluvget_fn)(void *, struct Data *, struct Return_code *);
typedef int (*sqluvend_fn)(int32_t, void *, struct Init_output *, struct Return_code *);
typedef void (*queryversion_fn)(uint32_t *);

#endif
