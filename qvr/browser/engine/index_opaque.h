// The application data that index entries carry in opaque bytes: SQL Server
// and Exchange objects (in their object descriptor's opaque bytes), MEDITECH
// metadata (in the record's client attributes), and the further index opaque
// records of the same family. In-memory lists begin each node with its next
// link; decoding allocates strings, optional elements and nodes, zeroed.
//
// Every routine follows the XDR library's three modes: encode, decode and
// free (which releases what a decode allocated, also after a failed one, and
// leaves the pointers absent). A short or malformed stream, a string over its
// bound or an unknown discriminant returns FALSE. Thread-safe; no state.
#pragma once

#include <cstdint>
#include <ctime>

#include "rpc/lib/xdr/xdr.h"

// ---- SQL Server ----

struct MSSQL_Opaque_flag {
    bool_t set;
    int value;
};
struct MSSQL_Opaque_strs {
    MSSQL_Opaque_strs *next;
    char *s1, *s2, *s3;
};
struct MSSQL_Opaque_item {
    MSSQL_Opaque_item *next;
    int kind;
    char *s1, *s2, *s3, *s4;
    uint64_t size;
};
struct MSSQL_Opaque_item2 {
    MSSQL_Opaque_item2 *next;
    int kind;
    char *name;
    int64_t value;
    uint64_t size;
    uint32_t pair[2];
    int flags;
};
struct MSSQL_Opaque_db {
    bool_t flag;
    int32_t kind;
    int count;
    char *s1, *s2, *s3;  // each at most 1024 bytes
    int32_t state;
    MSSQL_Opaque_strs *files;
    MSSQL_Opaque_strs *groups;
    MSSQL_Opaque_item *items;
    MSSQL_Opaque_item2 *items2;
    int64_t stamp;
};
struct MSSQL_Opaque {
    int32_t type;  // 1: flag; 2, 3, 4: db
    union {
        MSSQL_Opaque_flag *flag;
        MSSQL_Opaque_db *db;
    } u;
};
constexpr uint32_t MSSQL_OPAQUE_STRMAX = 1024;

bool_t xdr_MSSQL_Opaque_flag(XDR *xdrs, MSSQL_Opaque_flag *p);
bool_t xdr_MSSQL_Opaque_strs(XDR *xdrs, MSSQL_Opaque_strs *p);
bool_t xdr_MSSQL_Opaque_item(XDR *xdrs, MSSQL_Opaque_item *p);
bool_t xdr_MSSQL_Opaque_item2(XDR *xdrs, MSSQL_Opaque_item2 *p);
bool_t xdr_MSSQL_Opaque_db(XDR *xdrs, MSSQL_Opaque_db *p);
bool_t xdr_MSSQL_Opaque(XDR *xdrs, MSSQL_Opaque *p);

// ---- Exchange ----

struct MSEXCH_Opaque_arm0 {
    MSEXCH_Opaque_arm0 *next;
    uint32_t kind;
    char *s1, *s2, *s3;
};
struct MSEXCH_Opaque_arm1 {
    MSEXCH_Opaque_arm1 *next;
    int kind;
    uint64_t size;
    char *s1, *s2, *s3;
    uint32_t id[4];  // a 16-byte identifier
};
struct MSEXCH_Opaque_arm2 {
    MSEXCH_Opaque_arm2 *next;
    uint32_t kind;
    char *s1, *s2, *s3, *s4, *s5;
};
struct MSEXCH_Opaque {
    int32_t type;  // 0, 1, 2: the list of that arm
    union {
        MSEXCH_Opaque_arm0 *arm0;
        MSEXCH_Opaque_arm1 *arm1;
        MSEXCH_Opaque_arm2 *arm2;
    } u;
};

bool_t xdr_MSEXCH_Opaque_arm0(XDR *xdrs, MSEXCH_Opaque_arm0 *p);
bool_t xdr_MSEXCH_Opaque_arm1(XDR *xdrs, MSEXCH_Opaque_arm1 *p);
bool_t xdr_MSEXCH_Opaque_arm2(XDR *xdrs, MSEXCH_Opaque_arm2 *p);
bool_t xdr_MSEXCH_Opaque(XDR *xdrs, MSEXCH_Opaque *p);

// ---- MEDITECH (by the index record's type) ----

constexpr uint32_t MEDI_META_R1 = 0x88888888, MEDI_META_R2 = 0x88888887, MEDI_META_R3 = 0x88888886;

struct medi_meta_detail {
    char *s1, *s2, *s3;
    int32_t kind;
    int n1, n2, n3;
    char *s4;
    int n4, n5;
    uint32_t n6;
    int n7, n8;
    time_t t1, t2;  // 32 bits on the wire
};
struct medi_meta_inner {
    int32_t type;  // 1, 2: detail; 3: value
    union {
        medi_meta_detail detail;
        int value;
    } u;
};
struct medi_meta_choice {
    int32_t type;  // 1: text; 2: inner
    union {
        char *text;
        medi_meta_inner inner;
    } u;
};
struct medi_meta_r1 {
    char *s1, *s2;
    int n1;
    time_t when;  // 32 bits on the wire
    char *s3, *s4, *s5;
    uint32_t n2;
    medi_meta_choice choice;
};
struct medi_meta_r2 {
    medi_meta_r1 r1;
    char *s6;
};
struct medi_meta_r3 {
    medi_meta_r2 r2;
    char *s7, *s8, *s9, *s10, *s11;
    int n3, n4;
    char *s12;
};

bool_t xdr_medi_meta_detail(XDR *xdrs, medi_meta_detail *p);
bool_t xdr_medi_meta_inner(XDR *xdrs, medi_meta_inner *p);
bool_t xdr_medi_meta_choice(XDR *xdrs, medi_meta_choice *p);
bool_t xdr_medi_meta_r1(XDR *xdrs, medi_meta_r1 *p);
bool_t xdr_medi_meta_r2(XDR *xdrs, medi_meta_r2 *p);
bool_t xdr_medi_meta_r3(XDR *xdrs, medi_meta_r3 *p);

// ---- further index opaque records ----

struct idxop_rec_a {
    idxop_rec_a *next;
    char *s1, *s2, *s3;  // each at most 1024 bytes
    uint64_t size;
};
using idxop_rec_b = idxop_rec_a;
struct idxop_rec_c {
    idxop_rec_c *next;
    char *name;  // at most 1024 bytes
    int value;
};
struct idxop_rec_d {
    idxop_rec_d *next;
    char *s1, *s2, *s3, *s4, *s5;  // each at most 1024 bytes
    char *text;                    // at most 4096 bytes
    int32_t e1, e2;
};
struct idxop_union {
    int32_t type;  // 0: strs; 1: rec_a
    union {
        MSSQL_Opaque_strs *strs;
        idxop_rec_a *recs;
    } u;
};
// Type 0, 6, 8, 14 text; 2 short; 3 long; 4 float; 5, 7 double; 10, 19
// unsigned long; 11, 18 unsigned short; 16, 17 char; 20 int.
struct idxop_value {
    int32_t type;
    union {
        char *text;
        int16_t s;
        long l;
        float f;
        double d;
        unsigned long ul;
        uint16_t us;
        char c;
        int i;
    } u;
};
struct idxop_attr {
    idxop_attr *next;
    char *name;
    idxop_value value;
};
struct idxop_attrs {
    idxop_attrs *next;
    char *name;
    idxop_attr *attrs;
    idxop_value value;
};

bool_t xdr_idxop_rec_a(XDR *xdrs, idxop_rec_a *p);
bool_t xdr_idxop_rec_b(XDR *xdrs, idxop_rec_b *p);
bool_t xdr_idxop_rec_c(XDR *xdrs, idxop_rec_c *p);
bool_t xdr_idxop_rec_d(XDR *xdrs, idxop_rec_d *p);
bool_t xdr_idxop_union(XDR *xdrs, idxop_union *p);
bool_t xdr_idxop_value(XDR *xdrs, idxop_value *p);
bool_t xdr_idxop_attr(XDR *xdrs, idxop_attr *p);
bool_t xdr_idxop_attrs(XDR *xdrs, idxop_attrs *p);
// Lists by the list rule (an optional head, each element followed by "more").
bool_t xdr_idxop_rec_b_list(XDR *xdrs, idxop_rec_b **head);
bool_t xdr_idxop_rec_c_list(XDR *xdrs, idxop_rec_c **head);
bool_t xdr_idxop_rec_d_list(XDR *xdrs, idxop_rec_d **head);
bool_t xdr_idxop_attrs_list(XDR *xdrs, idxop_attrs **head);
