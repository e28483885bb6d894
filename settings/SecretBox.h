#pragma once

#include "Exceptions.h"

#include <QString>

// Raised when no secret key can be read or created, so a secret cannot be
// stored safely.
TV_DECLARE_EXCEPTION(ESecretKeyError, Exception);

// Encryption of secrets (passwords) kept in settings files.
//
// A secret is sealed with XSalsa20-Poly1305 (libsodium crypto_secretbox)
// under a random 32-byte key of the user. The key lives in its own file,
// readable and writable by its owner only, outside the settings file, so the
// settings file alone does not give the secret away. The stored form is one
// line: Prefix followed by the Base64 of nonce and ciphertext.
//
// Key file: the name set by SetKeyFileName, else $TV_SECRET_KEY_FILE, else
// "Trevalon/secret.key" in the user's configuration folder
// ($XDG_CONFIG_HOME or ~/.config).
class TSecretBox
{
public:
    static inline const QString Prefix = QStringLiteral("sbox1:");

    // The stored form of `plain`; empty for an empty secret. Creates the key
    // file when there is none. Raises ESecretKeyError when the key cannot be
    // read or created (the secret is then not stored at all).
    static QString Encrypt(const QString &plain);
    // The secret of a stored form; empty for an empty text and for any text
    // that cannot be opened (no key, another key, altered or foreign text).
    // Never creates a key.
    static QString Decrypt(const QString &stored);
    // The same; when `stored` is a sealed text (it starts with Prefix) that
    // cannot be opened, `problem` says why, else it is emptied.
    static QString Decrypt(const QString &stored, QString &problem);

    // The key file in use.
    static QString KeyFileName();
    // Overrides the key file (tests, portable installs); empty restores the
    // default.
    static void SetKeyFileName(const QString &fileName);
};
