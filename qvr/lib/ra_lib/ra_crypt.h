// The attribute cipher of the console channel: the attributes a request's
// "server_encr" meta attribute names arrive enciphered (opaque values) and
// are deciphered into strings; those its "client_encr" names are enciphered
// in every reply object. AES-128-CBC with block padding under the session
// key and IV (ra_session.h); without an IV text the fallback IV's 16
// characters serve as they stand.
#pragma once

#include "cvn/libgtb/obj.h"

// The IV used when the console gave none.
constexpr const char *RA_FALLBACK_IV = "k7m2q9x4w1z8r5t3";

enum : int { RA_DECIPHER = 0, RA_ENCIPHER = 1 };

// Mode 1 enciphers the string values of the attributes obj's "client_encr"
// names into opaque values; mode 0 deciphers the opaque values of those
// "server_encr" names into strings. Each attribute keeps its place; a value
// that cannot be converted (no key, a bad key text, a wrong cipher text) is
// dropped with a debug line, never passed on in the other form.
void ra_crypt_attrs(gt_obj_t *obj, int mode);
// For every object of the list: a copy of the request's "client_encr" meta
// attribute goes to its meta list and the object is enciphered.
void ra_encrypt_reply(const gt_obj_t *request, gt_objlist_t list);
// True when the first value of the request's "message async" is exactly "Yes".
int ra_is_message_async(const gt_obj_t *request);
