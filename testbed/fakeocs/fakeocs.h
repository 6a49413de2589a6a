/* The Open Client records as the stand-in libraries lay them out: the public
   layouts of CS_DATAFMT and the message records, and the stand-in's own
   context, connection and command. */
#ifndef FAKEOCS_H
#define FAKEOCS_H

#include <stdint.h>

typedef int32_t CS_INT;
typedef int32_t CS_RETCODE;

#define FO_MAX_NAME 132
#define FO_MAX_MSG 1024

typedef struct {
    char name[FO_MAX_NAME];
    CS_INT namelen, datatype, format, maxlength, scale, precision, status, count, usertype;
    void *locale;
} fo_datafmt;

typedef struct {
    CS_INT msgnumber, state, severity;
    char text[FO_MAX_MSG];
    CS_INT textlen;
    char svrname[FO_MAX_NAME];
    CS_INT svrnlen;
    char proc[FO_MAX_NAME];
    CS_INT proclen, line, status;
    unsigned char sqlstate[8];
    CS_INT sqlstatelen;
} fo_servermsg;

typedef CS_RETCODE (*fo_servermsg_cb)(void *context, void *connection, fo_servermsg *message);

typedef struct {
    int initialised;
    int callback_serial;
    fo_servermsg_cb servermsg;
    void *clientmsg;
    void *csmsg;
    int connects;
} fo_context;

#endif
