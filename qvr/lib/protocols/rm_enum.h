// Remote monitoring vocabulary: the enumerations' values and printable
// names, the error-type mapping, the event-category and priority tables
// with their look-ups, and the debug prints of the main records. Every
// to-text function returns a constant text ("UNKNOWN" for an unlisted
// value); nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/protocols/rm_snrec.h"

struct errinfo;

// The width-fixing member every listed enumeration but rm_types, rm_err_type
// and the connectivity-check kinds has.
constexpr int32_t RM_ENUM_DUMMY = static_cast<int32_t>(0x80000000u);

enum : int32_t { A_POST = 0, A_DONE = 1 };
enum : int32_t {
    P_INVAL = 0,
    P_EMERGENCY,
    P_ALERT,
    P_CRITICAL,
    P_INTERVENTION,
    P_WARNING,
    P_NOTICE,
    P_INFO,
    P_DEBUG
};
enum : int32_t {
    MM_IDLE = 0,
    MM_READING,
    MM_WRITING,
    MM_REWIND,
    MM_MOVING,
    MM_ERROR_ACTION,
    MM_DONE,
    MM_WEOF,
    MM_FEOM,
    MM_READ_READY,
    MM_WRITE_READY,
    MM_TAPEALERT,
    MM_RESERVE,
    MM_SET_CDI,
    MM_SET_WORM
};
enum : int32_t { RM_ERR_RAP = 14, RM_ERR_NO_LABEL = 16, RM_ERR_DEVICE = 2, RM_ERR_UNKNOWN = 999 };
constexpr int RM_EVENT_CATEGORIES = 59;

const char *rm_type_to_str(int32_t v);
const char *mm_op_to_str(int32_t v);
const char *mm_types_to_str(int32_t v);
const char *rm_priority_to_str(int32_t v);
const char *rm_action_to_str(int32_t v);
const char *mm_control_to_str(int32_t v);
const char *snmd_state_to_str(int32_t v);
const char *snmd_monitor_media_to_str(int32_t v);
const char *rm_err_type_to_str(int32_t v);
// "SN_CONN_REPORT_UNKNOWN" for 0 and any unlisted kind.
const char *conn_check_type_to_str(int32_t kind);
// Case-insensitive; absent or unmatched text gives 0.
int32_t conn_check_str_to_type(const char *text);

// The error type of a record's code; absent gives RM_ERR_UNKNOWN.
int32_t get_rm_err_type(const errinfo *err);

// Category index of a name (case-insensitive); 0 when absent or unknown.
int rm_event_name_to_cat(const char *name);
// The row's name lower-cased, in buffer (bounded by size) or, for an absent
// buffer, in a new copy the caller frees; "invalid" outside 0..58. Absent
// only when the copy cannot be made.
char *rm_event_cat_to_name(int index, char *buffer, size_t size);
// The literal of the first row containing text (case-insensitive);
// "71184:Invalid" when absent or unmatched. Constant.
const char *rm_event_name_to_mlit(const char *text);
// Stores the first category name and the first priority name found in text
// (constant texts); absent outputs are skipped, nothing stored on no match.
void rm_event_name_prio_from_str(const char *text, const char **category_out,
                                 const char **priority_out);

// Debug prints at level 0 while the debug level is not negative.
void rm_devop_print(const rm_devop *devop);
void rm_event_print(const rm_event *event);
void snmd_info_print(const snmd_info_t *info);
void snmd_stage_info_t_print(const snmd_stage_info_t *stage);
