#pragma once

#include <QByteArray>
#include <QString>

// Enciphers or deciphers data in place with RC4 (both are the same operation). The cipher keeps
// one state for the whole process:
// - a non-empty key starts a fresh keystream from the key;
// - an empty key goes on with the keystream where the previous call stopped, so two calls over A
//   and then B give the bytes of one call over A and B joined;
// - before the first keyed call the state is all zero, and its keystream is all zero bytes.
// Key characters become key bytes through Windows-1252; only the first 256 characters count.
// A key of more than 32,767 characters throws Failure (KeyTooLong) before any byte changes.
// Not thread-safe: calls must not overlap.
void CryptBytes(QByteArray &data, const QString &key);
