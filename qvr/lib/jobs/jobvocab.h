// The fixed vocabularies of the job protocol and the job database: job
// types, job states, indication severities and backup levels, with their
// texts in both directions. The local save-set lists that go with them are
// the client layer's (localsavesets.h), which the cluster path list needs.
//
// The tables are constant; every function here is safe from any thread.
#pragma once

#include <cstdint>

#include "qvr/lib/client/localsavesets.h"

typedef int32_t job_type_t;
typedef int32_t job_state_t;
typedef int32_t job_indication_severity_t;

// Job types run 0 to 42; 39 is valid but has no name.
constexpr job_type_t JOB_TYPE_MAX = 42;
constexpr job_type_t JOB_TYPE_SAVE = 2;

enum : job_state_t {
    JOB_STATE_NONE = 0,
    JOB_STATE_CREATED = 10,
    JOB_STATE_QUEUED = 20,
    JOB_STATE_STARTED = 30,
    JOB_STATE_ACTIVE = 40,
    JOB_STATE_SESSION_ACTIVE = 50,
    JOB_STATE_CANCELLED = 60,
    JOB_STATE_COMPLETED = 70,
};

enum : job_indication_severity_t {
    JOB_IND_NONE = -1,  // refused by the indication senders
    JOB_IND_DEBUG = 0,
    JOB_IND_INFORMATION = 10,
    JOB_IND_NOTICE = 20,
    JOB_IND_WARNING = 30,
    JOB_IND_INTERVENTION = 40,
    JOB_IND_ERROR = 50,
    JOB_IND_SEVERE = 60,
    JOB_IND_CRITICAL = 70,
    JOB_IND_ALERT = 80,
    JOB_IND_EMERGENCY = 90,
};

// Static text, never absent: "unknown job" for a value without a name.
const char *jobtype_to_str(job_type_t type);
// Exact, case-sensitive; -1 for absent text or no match.
job_type_t str_to_jobtype(const char *text);
bool valid_job_type(job_type_t type);

// Static text; "UNKNOWN" for other values.
const char *jobstate_to_str(job_state_t state);
// Exact, case-sensitive; 0 for absent text or no match.
job_state_t str_to_jobstate(const char *text);

// Static text; "undefined" for other values.
const char *job_ind_severity_to_str(job_indication_severity_t severity);
// Compared without regard to case; -1 for absent text or no match.
job_indication_severity_t str_to_job_ind_severity(const char *text);

// Static names of backup levels; -2 is the empty name here, "manual" in
// leveltoname_2.
const char *leveltoname(int level);
const char *leveltoname_2(int level);
// Level of a name, an abbreviation from its first letter, or one digit; a
// blank or newline may end it. -2 when absent or not recognised.
int nametolevel(const char *text);
