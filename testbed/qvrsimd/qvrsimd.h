// qvrsimd, the stand-in backup server and client execution daemon: one
// program serving the server's RPC programs on loopback, its state in a
// directory given on its command line. Each service module registers its
// programs on the serving thread and enters them in the stand-in's own port
// mapper.
//
//   qvrsimd --statedir DIR [--pmap-port N] [--keyfile FILE]
//           [--address 127.X.Y.Z] [--record-timeout MS] [--idle-timeout MS]
//           [--max-connections N] [--max-per-peer N]
//
// --pmap-port: the own port mapper's port (7938; 0 takes a free one).
// --keyfile: the credential key file (DIR/credkey by default).
// --address: the loopback address every listener binds (127.0.0.1), so
// that stand-ins of several hosts share one port mapper port.
// The other four set the TCP connection limits of every port (svc_tcp.h;
// its defaults when not given, 0: no limit).
// Besides RPC, a local control socket (ctlsock.h) for the stand-ins of the
// server's own programs.
// Prints "ready <pmap-port>" on standard output once every module serves;
// ends with status 0 on SIGTERM or SIGINT.
//
// Threads: the port mapper (TCP, and UDP on the same port number where it
// is free) runs in a thread of its own; every other program is served by
// the main thread's threaded run loop, whose slot 0 is ctx.listener. That
// loop hands every other slot to a worker, so a module must not add a
// listening transport of its own to the main thread (a worker would accept
// its connections into its own table and lose them); a module that needs
// another listener runs it in a thread of its own.
#pragma once

#include <cstdint>
#include <string>

struct SVCXPRT;
struct svc_req;

struct qvrsimd_ctx {
    std::string statedir;          // the server's state (keys, issued credentials, logs)
    uint16_t pmap_port = 7938;     // the own port mapper; 0: a free port
    uint16_t bound_pmap_port = 0;  // the port actually bound
    SVCXPRT *listener = nullptr;   // loopback listener of every program but the port mapper
    std::string keyfile;           // credential key file; empty: statedir + "/credkey"
};

// The port mapper's table (program, version, protocol) -> port. Set
// replaces an existing mapping of the triple; unset removes every protocol
// of (program, version). Safe from any thread.
bool qvrsimd_pmap_set(unsigned long prog, unsigned long vers, unsigned long prot,
                      unsigned long port);
bool qvrsimd_pmap_unset(unsigned long prog, unsigned long vers);

// Modules: each registers its programs on ctx.listener (already created and
// in the calling thread's transport table) and in the port mapper, all
// before the run loop starts (workers read the service list unlocked).
// False with a message on standard error when it cannot start.
bool qvrsimd_pmap_start(qvrsimd_ctx &ctx);     // port mapper v2 on ctx.pmap_port
bool qvrsimd_credsvc_start(qvrsimd_ctx &ctx);  // 390113 v1: credential service, audit
bool qvrsimd_authsvc_start(qvrsimd_ctx &ctx);  // 390436 v1: authentication service
bool qvrsimd_jobd_start(qvrsimd_ctx &ctx);     // 390433 v1: job daemon sessions

// Ends the port mapper's thread (after svc_exit_all).
void qvrsimd_pmap_stop();

// Registers (program, version) with `dispatch` on ctx.listener in the
// calling thread and enters it for TCP in the port mapper: what each
// module calls once per program and version.
typedef void (*qvrsimd_dispatch_t)(svc_req *request, SVCXPRT *xprt);
bool qvrsimd_register(qvrsimd_ctx &ctx, unsigned long prog, unsigned long vers,
                      qvrsimd_dispatch_t dispatch);
