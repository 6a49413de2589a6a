/* The Notes C API records and entry points as the stand-in library exports
 * them: 16-bit STATUS, 32-bit handles, two-word TIMEDATE, two-TIMEDATE UNID.
 * Written for the stand-in alone. */
#ifndef NOTES_STAND_H
#define NOTES_STAND_H

#include <stdint.h>

typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef WORD STATUS;
typedef int BOOL;
typedef DWORD HANDLE;
typedef HANDLE DBHANDLE;
typedef HANDLE DHANDLE;
typedef DWORD NOTEID;

typedef struct {
    DWORD Innards[2];
} TIMEDATE;

typedef struct {
    TIMEDATE File;
    TIMEDATE Note;
} UNID;

typedef struct {
    int year, month, day, weekday, hour, minute, second, hundredth, dst, zone;
    TIMEDATE GM;
} TIME;

#endif
