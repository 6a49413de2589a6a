// ZizuvaZIZ, the system's door to OpenSSL: process-wide set-up and tear-down,
// the FIPS switch file, the lock table, random numbers and the conversion of
// OpenSSL failures into error records.
//
// Two layers: comssl_<op> checks its arguments and calls its library twin
// comssl_OpenSSL_<op>, which talks to OpenSSL. Fallible operations return an
// error record (absent on success): a record of the calling thread's message
// ring, which the caller releases with err_free. Set-up runs once per process
// and is thread-safe; tear-down must not race with use.
#pragma once

#include <cstddef>
#include <cstdio>

#include <openssl/types.h>

struct errinfo;

// When not 0, the seeding notices 89619 and 89621 are printed.
extern int Comssl_verbose_error_messages;

// Set-up and tear-down.
errinfo *comssl_init();
errinfo *comssl_cleanup();
void comssl_set_unloaded();
void comssl_verbose_error_messages(int on);
void comssl_openssl_disable_fips_mode();
void comssl_OpenSSL_disable_fips_mode();
errinfo *comssl_ssl_library_init();
errinfo *comssl_ssl_library_cleanup();
errinfo *comssl_OpenSSL_ssl_library_init();
errinfo *comssl_lock_init();
errinfo *comssl_lock_cleanup();
errinfo *comssl_ssl_init_app_data();
errinfo *comssl_OpenSSL_ssl_init_app_data();
// The index OpenSSL assigned for per-connection user data (-1 before set-up).
int comssl_ssl_get_app_data_index();

// Random numbers.
errinfo *comssl_rand_init();
errinfo *comssl_rand_cleanup();
int comssl_rand_status_check();
int comssl_OpenSSL_rand_status_check();
// Fill (or, for seed, read) `length` bytes of the caller's buffer; an absent
// buffer or negative length is an argument error. Nothing is kept.
errinfo *comssl_rand_seed(const void *buffer, int length);
errinfo *comssl_OpenSSL_rand_seed(const void *buffer, int length);
errinfo *comssl_rand_bytes(unsigned char *buffer, int length);
errinfo *comssl_OpenSSL_rand_bytes(unsigned char *buffer, int length);
errinfo *comssl_rand_pseudo_bytes(unsigned char *buffer, int length);
errinfo *comssl_OpenSSL_rand_pseudo_bytes(unsigned char *buffer, int length);

// Errors and diagnostics. err_setOpenSSL makes a ring record of the oldest
// OpenSSL error of the thread (left queued), "unknown error" when there is
// none; never absent. The print forms write the thread's queue to the caller's
// stream, emptying it.
errinfo *err_setOpenSSL();
errinfo *err_setOpenSSLfunc(const char *function, unsigned code);
int comssl_print_errors(BIO *bio);
int comssl_OpenSSL_print_errors(BIO *bio);
int comssl_err_print_errors_fp(FILE *fp);
int comssl_OpenSSL_err_print_errors_fp(FILE *fp);
int comssl_free_err_strings();
void comssl_remove_err_state();
void comssl_OpenSSL_remove_err_state();

// C-style entry points: 0 on success, else 1 with the error's text cut into
// errbuf (may be absent) and the record released.
int comssl_X_init(char *errbuf, size_t size);
int comssl_X_cleanup(char *errbuf, size_t size);
int comssl_X_rand_bytes(unsigned char *buffer, int length, char *errbuf, size_t size);
int comssl_X_get_ssl_library_version(char *buffer, size_t size);
