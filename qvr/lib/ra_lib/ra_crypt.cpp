// The attribute cipher: deciphering requests, enciphering replies.
#include "qvr/lib/ra_lib/ra_crypt.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "qvr/lib/client/passphrase.h"
#include "qvr/lib/ra_lib/ra_session.h"

namespace {

constexpr int kKeyBytes = 16;

// Key and IV bytes; `usable` false when the key text is absent or bad.
struct Keys {
    bool usable = false;
    unsigned char key[kKeyBytes] = {};
    unsigned char iv[kKeyBytes] = {};
    Keys()
    {
        const char *key_text = ra_lib_session_key_text();
        const char *iv_text = ra_lib_session_iv_text();
        if (!key_text || !decode(key_text, key))
            return;
        if (iv_text) {
            if (!decode(iv_text, iv))
                return;
        } else {
            std::memcpy(iv, RA_FALLBACK_IV, kKeyBytes);
        }
        usable = true;
    }
    ~Keys()
    {
        std::memset(key, 0, sizeof key);
        std::memset(iv, 0, sizeof iv);
    }
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;

    // The first 16 decoded bytes; fewer is no key at all.
    static bool decode(const char *text, unsigned char *out)
    {
        unsigned char *bytes = nullptr;
        const int n = hex2bin(text, &bytes);
        const bool ok = n >= kKeyBytes;
        if (ok)
            std::memcpy(out, bytes, kKeyBytes);
        if (bytes) {
            std::memset(bytes, 0, n > 0 ? static_cast<size_t>(n) : 0);
            std::free(bytes);
        }
        return ok;
    }
};

// One value through the cipher; false when it fails or gives nothing.
bool convert(const Keys &keys, const unsigned char *in, int len, int mode,
             std::vector<unsigned char> *out)
{
    unsigned char *result = nullptr;
    // Without a key the cipher wrapper reports the missing key itself.
    const int n = encrypt_string(in, len, &result, keys.usable ? keys.key : nullptr, kKeyBytes,
                                 keys.iv, mode);
    if (n < 1) {
        if (result)
            std::free(result);
        return false;
    }
    out->assign(result, result + n);
    std::memset(result, 0, static_cast<size_t>(n));
    std::free(result);
    return true;
}

gt_attr_t *converted(const Keys &keys, const gt_attr_t *old, int mode)
{
    gt_attr_t *fresh = gt_attr_new_optional(old->name, GT_STRING, nullptr, 0);
    for (const gt_valnode *n = old->values; n; n = n->next) {
        const gt_val_t *v = n->val;
        const unsigned char *in = nullptr;
        int len = 0;
        if (mode == RA_ENCIPHER && v && v->type == GT_STRING && v->u.s) {
            in = reinterpret_cast<const unsigned char *>(v->u.s);
            len = static_cast<int>(std::strlen(v->u.s));
        } else if (mode == RA_DECIPHER && v && v->type == GT_OPAQUE && v->data) {
            in = reinterpret_cast<const unsigned char *>(v->data);
            len = static_cast<int>(v->u.len);
        }
        if (!in) {
            DPRINTF(1, mode == RA_ENCIPHER
                           ? "Cannot find string value of an attribute to encrypt/decrypt\n"
                           : "Cannot find opaque value of an attribute to encrypt/decrypt\n");
            continue;
        }
        std::vector<unsigned char> out;
        if (!convert(keys, in, len, mode, &out)) {
            DPRINTF(1, "Encrypt_string failed\n");
            continue;
        }
        gt_val_t *value = nullptr;
        if (mode == RA_ENCIPHER) {
            gt_val_create_opaque(&value, out.data(), static_cast<uint32_t>(out.size()));
        } else {
            const std::string text(out.begin(), out.end());
            gt_val_create_string(&value, text.c_str());
        }
        std::memset(out.data(), 0, out.size());
        gt_attr_addvalptr(fresh, value);
    }
    return fresh;
}

}  // namespace

void ra_crypt_attrs(gt_obj_t *obj, int mode)
{
    gt_attr_t *names = nullptr;
    if (!obj || !gt_obj_findmeta(obj, &names, mode == RA_ENCIPHER ? "client_encr" : "server_encr"))
        return;
    const Keys keys;
    gt_cursor_t c{};
    gt_attr_t *named = nullptr;
    while (gt_attrlist_next(gt_attr_getlist(names), &named, &c)) {
        gt_attr_t *old = nullptr;
        if (!named->name || !gt_obj_findattr(obj, &old, named->name)) {
            DPRINTF(7, "Cannot find attribute to encrypt/decrypt\n");
            continue;
        }
        gt_attr_t *fresh = converted(keys, old, mode);
        for (gt_attrnode *n = obj->attrs; n; n = n->next) {
            if (n->attr == old) {
                n->attr = fresh;
                break;
            }
        }
        gt_attr_free(old);
    }
}

void ra_encrypt_reply(const gt_obj_t *request, gt_objlist_t list)
{
    gt_attr_t *names = nullptr;
    if (!request || !request->meta || !gt_obj_findmeta(request, &names, "client_encr"))
        return;
    for (gt_objnode *n = list; n; n = n->next) {
        if (!n->obj)
            continue;
        gt_attrlist_addattr(&n->obj->meta, names);
        ra_crypt_attrs(n->obj, RA_ENCIPHER);
    }
}

int ra_is_message_async(const gt_obj_t *request)
{
    const char *async = gt_obj_getstring(request, "message async");
    return async && std::strcmp(async, "Yes") == 0;
}
