// DB2 CLI connections to one database (optionally one partition) and DB2's
// diagnostic record as a one-line text. Every call goes through the bound
// table of DB2's entry points, which must be loaded; DB2 handles are 32-bit
// integers. A connection belongs to the thread that opened it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

// DB2 CLI handles, return codes and the constants the layer passes.
typedef int32_t db2_cli_handle_t;
constexpr int16_t DB2CLI_HANDLE_ENV = 1, DB2CLI_HANDLE_DBC = 2, DB2CLI_HANDLE_STMT = 3;
constexpr int DB2CLI_SUCCESS = 0, DB2CLI_SUCCESS_WITH_INFO = 1, DB2CLI_NO_DATA = 100;
constexpr int32_t DB2CLI_NTS = -3;
constexpr size_t DB2CLI_DIAG_SIZE = 1024;

// DB2's first diagnostic record of the handle into text (size bytes,
// cleared first): the message proper when DB2 prefixes it with bracketed
// component names, else the whole text. SQLGetDiagRec's return code.
int GetDiagRecMsg(tqv_logger_t logger, int16_t type, db2_cli_handle_t handle, char *text,
                  size_t size);
// Connects to alias; partition < 0 asks for none. *connection must be
// empty; on success it receives a zeroed heap cell holding the handle, which
// the caller passes to DbDisconnect and then frees. A failure leaves it
// empty and releases every handle it allocated. Missing user or password
// only warn; the password is never logged.
tqv_error_t DbConnect(tqv_logger_t logger, const char *alias, const char *user,
                      const char *password, long partition, db2_cli_handle_t **connection);
// Disconnects and releases the handle and its environment; the cell stays
// the caller's. Success with information is success.
tqv_error_t DbDisconnect(tqv_logger_t logger, db2_cli_handle_t *connection);
