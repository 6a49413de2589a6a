// Service run loops: a thread serves its registered transports either by
// itself or with a pool of worker threads that receive and serve ready
// connections in their own transport tables. Listening transports stay with
// the polling thread, and whatever a worker's transport registers in the
// worker's table is handed back, so no connection ends up in a table that
// nobody polls. A program with its own poll
// loop can have workers receive calls while it dispatches them (the light
// arrangement).
#pragma once

#include <poll.h>

#include "rpc/lib/clnt/rpc_msg.h"

struct errinfo;
struct qj_list;
struct qj_threadqueue;
struct rpc_t_varp;
struct svc_callout;
struct SVCXPRT;

// Run modes (rpc_control request 1).
constexpr int SVC_RUN_SINGLE = 0;
constexpr int SVC_RUN_THREADED = 1;

// rpc_control requests.
enum : unsigned {
    RPC_SVC_MTMODE_SET = 1,
    RPC_SVC_MTMODE_GET = 2,
    RPC_SVC_THRMAX_SET = 3,
    RPC_SVC_THRMAX_GET = 4,
    RPC_SVC_THRPENDING_GET = 5,
};

// Poll time-out of the run loops (milliseconds).
constexpr int SVC_RUN_POLL_MS = 5000;

// One connection handed to a worker.
struct svc_job {
    SVCXPRT *transport;  // absent when it disappeared while served
    qj_threadqueue *pool;
    int *wakeup;            // the loop's socket pair: read end, write end
    qj_list *returned;      // jobs given back to the loop thread
    svc_callout *services;  // the loop thread's registered services
    int auth_check_disabled;
    int skip_host_check;
    rpc_msg *message;  // received call (light arrangement)
    int received;      // result of the receive operation (light)
    int adopted;       // a transport the served one registered in the
                       // worker's table, not one handed out
};
static_assert(sizeof(svc_job) == 64);

// Serves the calling thread's transports until its stop flag or the
// process-wide stop-all flag is set (returns that flag) or none is left
// registered (returns 0). A stop-all request stays pending until the last
// loop running when it arrived has ended, so one made just before a loop
// starts stops that loop too.
int __qjmo_svc_run();
// Stops the calling thread's loop before its next poll.
void __qjmo_svc_exit();
// Stops every run loop of the process before its next poll; with none
// running, the next one to start returns at once.
void svc_exit_all();

// Run settings of the calling thread: 1 done, 0 refused.
int rpc_control(unsigned request, int *value);

// Light arrangement. The errinfo belongs to the caller.
errinfo *svc_init_mt_light(qj_list **returned, int descriptors[2]);
void svc_clean_mt_light(qj_list *returned, int descriptors[2]);
void svc_getreq_poll_varp_thread(struct pollfd *pfd, int ready, qj_list **returned,
                                 int descriptors[2], rpc_t_varp *block);

// Workers run by the pools.
void svc_mt_worker(void *job);
void svc_mt_light_worker(void *job);

// A call message with room for its credential and verifier bodies.
rpc_msg *rpc_msg_new();
void rpc_msg_free(rpc_msg *message);
