// The end of the thread's server session for the module layer.
#pragma once

struct ctxstatus;
struct errinfo;

// Ends the thread's server session (qvr_end, which also releases it),
// filling *status with the status and figures only (no error record).
errinfo *module_qvr_end(ctxstatus *status);
