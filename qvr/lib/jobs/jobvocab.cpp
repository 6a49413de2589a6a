// The job vocabularies: types, states, severities and levels.
#include "qvr/lib/jobs/jobvocab.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

const char *const Job_types[JOB_TYPE_MAX + 1] = {
    "generic remote command",
    "fslist job",
    "save job",
    "recover job",
    "savegroup job",
    "index save job",
    "bootstrap save job",
    "clone job",
    "synthetic full job",
    "notification job",
    "utility job",
    "VSS job",
    "snapshot job",
    "archive job",
    "device job",
    "Client push master job",
    "Client push client job",
    "Client push worker job",
    "BMR job",
    "probe job",
    "task job",
    "recover pipe to save job",
    "rehydrate job",
    "pre job",
    "post job",
    "vmvanesave job",
    "policy job",
    "action job",
    "backup action job",
    "probe action job",
    "discover action job",
    "generate index action job",
    "workflow job",
    "check connectivity action job",
    "proxvanesave job",
    "proxvaneflr mount job",
    "proxvane recover job",
    "vmvaneupgrade job",
    "proxvane management job",
    nullptr,
    "proxvaneflr browse job",
    "proxvaneflr recover job",
    "zv replication action job",
};

struct named {
    int32_t value;
    const char *text;
};

const named Job_states[] = {
    {10, "CREATED"},        {20, "QUEUED"},    {30, "STARTED"},   {40, "ACTIVE"},
    {50, "SESSION ACTIVE"}, {60, "CANCELLED"}, {70, "COMPLETED"},
};

const named Severities[] = {
    {0, "DEBUG"},  {10, "INFORMATION"}, {20, "NOTICE"},   {30, "WARNING"}, {40, "INTERVENTION"},
    {50, "ERROR"}, {60, "SEVERE"},      {70, "CRITICAL"}, {80, "ALERT"},   {90, "EMERGENCY"},
};

const char *const levels[12] = {"full", "1", "2", "3", "4",    "5",
                                "6",    "7", "8", "9", "incr", "consolidate"};

// The input matches the keyword over the first min(max(L, W), K)
// characters, ignoring case, and ends there or with a blank or newline.
bool keyword(const char *in, size_t len, const char *kw, size_t width)
{
    const size_t k = std::strlen(kw);
    size_t n = std::max(len, width);
    n = std::min(n, k);
    if (strncasecmp(in, kw, n) != 0)
        return false;
    return len <= k || in[k] == ' ' || in[k] == '\n';
}

bool ends_word(char c)
{
    return c == '\0' || c == ' ' || c == '\n';
}

}  // namespace

const char *jobtype_to_str(job_type_t type)
{
    if (type < 0 || type > JOB_TYPE_MAX || !Job_types[type])
        return "unknown job";
    return Job_types[type];
}

job_type_t str_to_jobtype(const char *text)
{
    if (!text)
        return -1;
    for (job_type_t t = 0; t <= JOB_TYPE_MAX; ++t)
        if (Job_types[t] && std::strcmp(Job_types[t], text) == 0)
            return t;
    return -1;
}

bool valid_job_type(job_type_t type)
{
    return type >= 0 && type <= JOB_TYPE_MAX;
}

const char *jobstate_to_str(job_state_t state)
{
    for (const named &s : Job_states)
        if (s.value == state)
            return s.text;
    return "UNKNOWN";
}

job_state_t str_to_jobstate(const char *text)
{
    if (!text)
        return 0;
    for (const named &s : Job_states)
        if (std::strcmp(s.text, text) == 0)
            return s.value;
    return 0;
}

const char *job_ind_severity_to_str(job_indication_severity_t severity)
{
    for (const named &s : Severities)
        if (s.value == severity)
            return s.text;
    return "undefined";
}

job_indication_severity_t str_to_job_ind_severity(const char *text)
{
    if (!text)
        return -1;
    for (const named &s : Severities)
        if (strcasecmp(s.text, text) == 0)
            return s.value;
    return -1;
}

const char *leveltoname(int level)
{
    if (level >= 0 && level <= 11)
        return levels[level];
    switch (level) {
    case -11:
        return "exec";
    case -10:
        return "incr_synth_full";
    case -9:
        return "synth_full";
    case -8:
        return "consolidate";
    case -3:
        return "migration";
    case -2:
        return "";
    case -1:
        return "skip";
    case 12:
        return "txnlog";
    default:
        return level >= 13 ? "incr" : "full";
    }
}

const char *leveltoname_2(int level)
{
    return level == -2 ? "manual" : leveltoname(level);
}

int nametolevel(const char *text)
{
    if (!text || !*text)
        return -2;
    const size_t len = std::strlen(text);
    const char c = text[0];
    if (c >= '0' && c <= '9')
        return ends_word(text[1]) ? c - '0' : -2;
    switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'f':
        return keyword(text, len, "full", len) ? 0 : -2;
    case 'e':
        return keyword(text, len, "exec", len) ? -11 : -2;
    case 'm':
        return keyword(text, len, "migration", len) ? -3 : -2;
    case 't':
        return keyword(text, len, "txnlog", len) ? 12 : -2;
    case 'i':
        if (len <= 4)
            return keyword(text, len, "incr", len) ? 10 : -2;
        return keyword(text, len, "incr_synth_full", 10) ? -10 : -2;
    case 's':
        if (len <= 4)
            return keyword(text, len, "skip", len) ? -1 : -2;
        return keyword(text, len, "synth_full", 5) ? -9 : -2;
    default:
        return -2;
    }
}
