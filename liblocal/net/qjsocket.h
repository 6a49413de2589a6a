// Socket calls that record failures as the thread's last error, descriptor
// sets, select and poll, keepalive, IP protocol names, and this host's names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netdb.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>

// Descriptors a descriptor set can hold: 0 .. QJ_FD_SETSIZE - 1.
constexpr int QJ_FD_SETSIZE = 1024;

// Local-host set-up: runs once per process (the first qj_socket,
// qj_gethostname, qj_getlocalhost or qj_getdnsdomain runs it).
void qj_socket_init();

// Sockets. Results are the system call's; a failure is recorded as the last error.
int qj_socket(int family, int type, int protocol);
int qj_socket_unspec(int *family, int type, int protocol);
int qj_socketpair(int family, int type, int protocol, int descriptors[2]);
int qj_bind(int s, const struct sockaddr *address, socklen_t length);
// A link-local IPv6 destination is tried on every local interface in turn;
// its scope is written into *address.
int qj_connect(int s, struct sockaddr *address, socklen_t length);
int qj_listen(int s, int backlog);
int qj_accept(int s, struct sockaddr *address, socklen_t *length);
int qj_getsockname(int s, struct sockaddr *address, socklen_t *length);
int qj_getpeername(int s, struct sockaddr *address, socklen_t *length);
int qj_getsockfamily(int s);  // 0 when unknown
int qj_getsockopt(int s, int level, int option, void *value, socklen_t *length);
int qj_setsockopt(int s, int level, int option, const void *value, socklen_t length);
int qj_ioctlsocket(int fd, unsigned long request, void *argument);
ssize_t qj_recv(int s, void *buffer, size_t length, int flags);
ssize_t qj_send(int s, const void *buffer, size_t length, int flags);
ssize_t qj_recvfrom(int s, void *buffer, size_t length, int flags, struct sockaddr *from,
                    socklen_t *fromlength);
// The destination is adapted to the socket's family; `tolength` is not used.
ssize_t qj_sendto(int s, const void *buffer, size_t length, int flags, const struct sockaddr *to,
                  socklen_t tolength);
ssize_t qj_recvv(int fd, const struct iovec *vector, int count);
ssize_t qj_sendv(int fd, const struct iovec *vector, int count);
int qj_shutdown(int s, int how);
int qj_closesocket(int fd);

// Address adaptation used by qj_bind, qj_connect and qj_sendto: `out` holds
// 128 bytes; *outlength 0 means no usable form exists.
void qj_sockaddr_for_socket(int s, const struct sockaddr *address, struct sockaddr *out,
                            socklen_t *outlength);

// Select and poll. The caller's timeout is never changed.
int qj_select(int count, fd_set *readset, fd_set *writeset, fd_set *errorset,
              const struct timeval *timeout);
int qj_poll(struct pollfd *entries, nfds_t count, int timeout_ms);
void qj_select_interrupt();

// Descriptor sets; descriptors outside 0..1023 are ignored.
void QJ_FD_SET(int fd, fd_set *set);
void QJ_FD_CLR(int fd, fd_set *set);
int QJ_FD_ISSET(int fd, const fd_set *set);
void QJ_FD_ZERO(fd_set *set);

// 1 when the idle time, interval and probe count were all set, else 0.
int qj_setsock_keepalive(int s, int idle_seconds, int interval_seconds, int probes);

struct protoent *qj_getprotobyname(const char *name);
const char *qj_ipproto_description(int protocol);

// Host names. qj_gethostname gives the system's name; qj_getlocalhost the
// canonical, lower-case name of this host ("localhost" when unknown).
int qj_gethostname(char *buffer, size_t size);
char *qj_getlocalhost(char *buffer, size_t size);
int qj_getdnsdomain(char *buffer, size_t size);
int qj_getdomainname(char *buffer, size_t size);
