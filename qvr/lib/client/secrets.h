// The client side of the backup server's secret store (the master daemon's
// lockbox): store, retrieve and delete a secret named by a client name and
// a key, and ask the store's quality of protection.
//
// Every call opens its own authenticated connection to the server's master
// daemon (program 390103 version 2, TCP), makes one call and closes it: no
// state is kept, any thread may call. Errors are records of the calling
// thread's message ring (the caller releases them with err_free). Secret
// texts never reach a message or debug line.
#pragma once

struct CLIENT;
struct errinfo;

// Connects to server (absent: this host) for client: the authenticated
// handle in *out, which the caller destroys with clnt_destroy_with_auth; on
// failure an error (66920 for an absent out, 4193 when no client can be
// made, the credential error, or 77528 when the authentication is refused
// or the attempts run out) and *out untouched.
errinfo *secret_server_connect(const char *server, CLIENT **out);

errinfo *qvr_store_secret(const char *server, const char *client, const char *key,
                          const char *secret);
// *secret is set absent first; on success with a non-empty secret it gets a
// new copy that the caller frees (wipe it first).
errinfo *qvr_retrieve_secret(const char *server, const char *client, const char *key,
                             char **secret);
errinfo *qvr_delete_secret(const char *server, const char *client, const char *key);
// *qop gets the server's level, 0 when anything fails; an absent qop is
// message 87016 before any connection.
errinfo *qvr_secret_qop(const char *server, int *qop);
