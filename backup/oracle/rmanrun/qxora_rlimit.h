// The process limits RMAN needs: the highest of what the system's limits
// configuration mentions and what is in force, never below fixed floors,
// raised in this process right before RMAN starts so that it inherits them.
// Nothing here fails: every problem is logged and the next resource handled.
#pragma once

#include <cstdint>

#include "module/log/tqv_logger.h"

struct qxora_rlimit_res_t {
    char name[32];  // the item name of the limits configuration
    int32_t resource;
};

struct qxora_limits_t {
    uint64_t soft;
    uint64_t hard;  // ~0 (unlimited) compares as the largest value
};

constexpr uint64_t QXORA_LIMIT_UNLIMITED = ~uint64_t{0};

// "nofile", "nproc", "stack", "memlock": found, raised to the floors, set.
void qxora_set_linux_resource_limit(tqv_logger_t logger);
// Raises limits to the configuration's and the current values; hard >= soft.
void qxora_get_linux_resource_limit(tqv_logger_t logger, const qxora_rlimit_res_t *resource,
                                    qxora_limits_t *limits);
// The table's floors for the named resource (the stack's hard value capped
// at 32 MiB); other names are left as they are.
void qxora_apply_limit_floors(const char *name, qxora_limits_t *limits);
// Lowers soft to hard when higher, then setrlimit.
void qxora_set_resource_limit(tqv_logger_t logger, const qxora_rlimit_res_t *resource,
                              qxora_limits_t *limits);
// A regular file, or every regular file of a directory; links are not read.
void qxora_get_limit_from_path(tqv_logger_t logger, const char *path_name, const char *res_name,
                               qxora_limits_t *res_value);
void qxora_get_limit_from_file(tqv_logger_t logger, const char *path_name, const char *res_name,
                               qxora_limits_t *res_value);
// One line "domain type item value"; the domain is not looked at.
void qxora_get_limit_from_line(tqv_logger_t logger, const char *line, const char *res_name,
                               qxora_limits_t *res_value);
