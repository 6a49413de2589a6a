// The MySQL client connector's messages, client side: the 16-byte head,
// XDR bodies (a string, a value list or an attribute list), their
// serialising, and exact transfers over the pipes.
//
// State: the process's waits for the connector (mysqlclnt_settings), read
// by every transfer; set them before connections are used (no lock).
// Errors are records of number 0 and code 53000 that the caller frees. A
// body longer than MYSQLCLNT_BODY_MAX fails before any of it is read, which
// leaves the pipe out of step: the caller then only destroys the connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"

// Four host-order words; a reply with status or error not 0 is a failure
// whose body is an error attribute list.
struct mysqlclnt_msghead {
    int32_t code;
    int32_t length;
    int32_t status;
    int32_t error;
};

constexpr uint32_t MYSQLCLNT_STRING_SEND_MAX = 1024;
constexpr uint32_t MYSQLCLNT_STRING_DECODE_MAX = 1048576;
constexpr uint32_t MYSQLCLNT_NAME_MAX = 64;
constexpr uint32_t MYSQLCLNT_BODY_MAX = 64u << 20;

// How long the client waits for the connector, on the one clock.
// reply_wait_limit_ms bounds each read of a reply; after "close" the exit
// wait lasts up to exit_wait_limit_ms, then the child is killed and reaped.
struct mysqlclnt_settings {
    int reply_wait_limit_ms = 3600 * 1000;
    int exit_wait_limit_ms = 30 * 1000;
};
mysqlclnt_settings mysqlclnt_get_settings();
void mysqlclnt_set_settings(const mysqlclnt_settings &settings);
// From QVR_MYSQLCLNT_REPLY_WAIT_LIMIT_MS and QVR_MYSQLCLNT_EXIT_WAIT_LIMIT_MS
// where set to a positive number.
void mysqlclnt_load_settings();

// Whole transfers: the length, or -1 (a zero-byte call, an error or, for
// reads, the reply wait running out).
ssize_t mysqlclnt_read_pipe(tqv_logger_t logger, int fd, void *buffer, size_t length);
ssize_t mysqlclnt_write_pipe(tqv_logger_t logger, int fd, const void *buffer, size_t length);

errinfo *mysqlclnt_send_msghead(tqv_logger_t logger, int fd, const mysqlclnt_msghead *head);
errinfo *mysqlclnt_recv_msghead(tqv_logger_t logger, int fd, mysqlclnt_msghead *head);

// Serialise the body, set head->length, send head and body.
errinfo *mysqlclnt_send_string(tqv_logger_t logger, int fd, mysqlclnt_msghead *head,
                               const char *send_str);
errinfo *mysqlclnt_send_vallist(tqv_logger_t logger, int fd, mysqlclnt_msghead *head,
                                const val *send_val);
errinfo *mysqlclnt_send_attrlist(tqv_logger_t logger, int fd, mysqlclnt_msghead *head,
                                 const attr *send_attr);

// Read exactly `length` bytes and decode them; the value is the caller's.
errinfo *mysqlclnt_recv_string(tqv_logger_t logger, int fd, uint32_t length, char **rec_str);
errinfo *mysqlclnt_recv_vallist(tqv_logger_t logger, int fd, uint32_t length, val **rec_val);
errinfo *mysqlclnt_recv_attrlist(tqv_logger_t logger, int fd, uint32_t length, attr **rec_attr);

// XDR into a new buffer the caller frees.
errinfo *mysqlclnt_serialize_string(tqv_logger_t logger, const char *send_str, char **buf_pp,
                                    uint32_t *buf_size_p);
errinfo *mysqlclnt_serialize_vallist(tqv_logger_t logger, const val *send_val, char **buf_pp,
                                     uint32_t *buf_size_p);
errinfo *mysqlclnt_serialize_attrlist(tqv_logger_t logger, const attr *send_attr, char **buf_pp,
                                      uint32_t *buf_size_p);
// Decoding must use the whole buffer; on failure nothing is handed out.
errinfo *mysqlclnt_deserialize_string(tqv_logger_t logger, const char *buf_pp, uint32_t buf_size,
                                      char **rec_str);
errinfo *mysqlclnt_deserialize_vallist(tqv_logger_t logger, const char *buf_pp, uint32_t buf_size,
                                       val **rec_val);
errinfo *mysqlclnt_deserialize_attrlist(tqv_logger_t logger, const char *buf_pp, uint32_t buf_size,
                                        attr **rec_attr);

// "'name'= ('v1', 'v2'); 'next'= (...)" as a new text; absent for absent.
char *mysqlcn_attr_str(tqv_logger_t logger, const attr *list);
