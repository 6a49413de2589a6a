// Client stubs of the exec daemon's credential hand-outs (program 390113
// version 1): the session ticket for a key (procedure 10) and the exchange
// of a login token text for the serialized token (procedure 12).
//
// Both calls wait at most 25 seconds, keep nothing and are as thread-safe as
// the client handle passed in (one thread per handle).
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"

struct attr;
struct CLIENT;
struct errinfo;

constexpr unsigned long CLNTSH_PROG = 390113;
constexpr unsigned long CLNTSH_VERS = 1;
constexpr unsigned long CLNTSH_GET_SSN_TICKET = 10;
constexpr unsigned long CLNTSH_GET_USER_TOKEN = 12;
constexpr long CLNTSH_TIMEOUT_SEC = 25;

// Reply of procedure 12: status 0 carries the serialized token, 1 an error
// record (malloc'd); any other status does not decode.
struct token_op_reply {
    int32_t status;
    union {
        char *token;
        errinfo *error;
    } u;
};

// Encodes, decodes and (free mode) releases the reply's token or error,
// leaving the record zeroed.
bool_t xdr_token_op_reply(XDR *xdrs, token_op_reply *reply);
// Procedure 10's result: an optional attribute list (absent: no ticket).
bool_t xdr_ssn_ticket_reply(XDR *xdrs, attr **ticket);

// The ticket for `key`, a new attribute list the caller owns (hand it to
// set_ssn_ticket or attrlist_free it); absent when the call failed (the
// client's error tells why) or the daemon gave none. *reply (zeroed by the
// caller) is where it is decoded.
attr *clntsh_get_ssn_ticket_1(const char *key, CLIENT *client, attr **reply);
// Sends the token text; the decoded reply in *reply (zeroed by the caller,
// released with xdr_token_op_reply in free mode), or absent when the call
// failed.
token_op_reply *clntsh_get_user_token_1(const char *token, CLIENT *client, token_op_reply *reply);
