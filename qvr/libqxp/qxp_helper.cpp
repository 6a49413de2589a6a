// The plug-in library's server look-ups.
#include "qvr/libqxp/qxp_helper.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "messages/msgrec.h"
#include "qvr/lib/disp/disp_common.h"
#include "qvr/lib/disp/disp_common_intf.h"
#include "qvr/libqxp/qxp_util.h"

namespace {

constexpr const char *kSrc = "qxp_helper.cpp";
constexpr long kPolicyLimitSeconds = 100000;

bool valid_str(const char *s) { return s && s[0]; }
const char *or_q(const char *s) { return valid_str(s) ? s : "?"; }
char *dup_or_null(const char *s) { return s ? xstrdup(s) : nullptr; }

}  // namespace

errinfo *qxp_fill_policy_st_from_rap_db(backup_st *b, policy_st *p)
{
    static const char *op = "qxp_fill_policy_st_from_rap_db";
    if (!QXP_CHECK(qxp_is_valid_backup_st(b), kSrc) || !QXP_CHECK(qxp_is_valid_policy_st(p), kSrc))
        return qxp_err(QXP_ERR_INVALID_PARAMS);
    QXP_CHECK(p->name == nullptr, kSrc);
    QXP_CHECK(p->action_seq == nullptr, kSrc);
    QXP_CHECK(p->action == nullptr, kSrc);
    if (b->parent_jobid == 0 &&
        (!valid_str(b->policy) || !valid_str(b->action_seq) || !valid_str(b->action))) {
        const std::string detail = std::string("could not determine pool, retention because of "
                                               "insufficient data for policy ") +
                                   or_q(p->name) + ".";
        return qxp_err(QXP_ERR_POLICY, detail.c_str());
    }
    auto *params = static_cast<disp_op25_params *>(disp_params_new(1, 25));
    params->jobid = b->parent_jobid;
    params->policy = dup_or_null(b->policy);
    params->action_seq = dup_or_null(b->action_seq);
    params->action = dup_or_null(b->action);
    void *out = nullptr;
    errinfo *err = disp_op25_request(b->server, kPolicyLimitSeconds, params, &out);
    disp_free(params);
    auto *ret = static_cast<disp_op25_result *>(out);
    if (err) {
        disp_free(ret);
        return err;
    }
    QXP_CHECK(ret != nullptr, kSrc);
    // A pool and retention taken from another policy's answer would put the
    // save set under the wrong rules.
    if (!ret || !valid_str(ret->policy) || !b->policy || std::strcmp(ret->policy, b->policy) != 0) {
        const std::string detail = std::string("the dispatcher answered for policy ") +
                                   or_q(ret ? ret->policy : nullptr) + " instead of " +
                                   or_q(b->policy) + ".";
        disp_free(ret);
        return qxp_err(QXP_ERR_POLICY, detail.c_str());
    }
    p->name = dup_or_null(ret->policy);
    p->action_seq = dup_or_null(ret->action_seq);
    p->action = dup_or_null(ret->action);
    p->group = dup_or_null(ret->group);
    p->pool = dup_or_null(ret->pool);
    p->volume_location = dup_or_null(ret->volume_location);
    p->browse = static_cast<uint64_t>(ret->browse);
    p->retention = static_cast<uint64_t>(ret->retention);
    disp_free(ret);
    qxp_printf(6,
               "%s: SUCCESS: policy = %s, action_seq = %s, action = %s, group = %s, pool = %s, "
               "retention = %s, browse = %s, jobid = %d",
               op, or_q(p->name), or_q(p->action_seq), or_q(p->action), or_q(p->group),
               or_q(p->pool), std::to_string(p->retention).c_str(),
               std::to_string(p->browse).c_str(), static_cast<int>(b->parent_jobid));
    return nullptr;
}
