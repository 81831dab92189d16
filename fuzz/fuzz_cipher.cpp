// Holds the tuned keystream loop of CryptBytes against the textbook RC4 steps, over arbitrary
// keys, lengths and points where an empty-key call takes over.

#include "import/CryptBytes.h"
#include "text/Windows1252.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Runs the key schedule and then the keystream XOR on a copy of the data. The key must not be
// empty, since each schedule step reads key[i % key.size()].
QByteArray textbookRc4(const QByteArray &key, QByteArray data)
{
    std::array<std::uint8_t, 256> s;
    for (int n = 0; n < 256; ++n)
        s[n] = std::uint8_t(n);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // The uint8_t casts make j and every index wrap modulo 256, as RC4 needs. With no casts,
        // sums past 255 would index outside s.
        j = std::uint8_t(j + s[i] + std::uint8_t(key[i % key.size()]));
        std::swap(s[i], s[j]);
    }
    std::uint8_t i = 0;
    j = 0;
    for (char &byte : data) {
        i = std::uint8_t(i + 1);
        j = std::uint8_t(j + s[i]);
        std::swap(s[i], s[j]);
        // The keystream byte is s[(s[i] + s[j]) mod 256], XORed into the data byte in place.
        byte = char(std::uint8_t(byte) ^ s[std::uint8_t(s[i] + s[j])]);
    }
    return data;
}

} // namespace

// Input: key length less one (1 byte), key bytes, split point (2 bytes), data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    // The key is 1 to 256 bytes long, so it is never empty and textbookRc4 never divides by zero.
    const std::size_t keyLength = std::size_t(data[0]) + 1;
    if (size < 1 + keyLength + 2)
        return 0;
    const QByteArray keyBytes(reinterpret_cast<const char *>(data + 1), qsizetype(keyLength));
    // The split is little-endian: the bytes 0x10, 0x02 give 0x0210 = 528. At 581 it is clamped to
    // the data length.
    const std::size_t split = std::size_t(data[1 + keyLength]) | std::size_t(data[2 + keyLength]) << 8;
    const std::size_t start = 3 + keyLength;
    const QByteArray plain(reinterpret_cast<const char *>(data + start), qsizetype(size - start));

    const QString key = fromWindows1252(keyBytes);
    const QByteArray expected = textbookRc4(keyBytes, plain);

    QByteArray first = plain.first(qsizetype(std::min(split, std::size_t(plain.size()))));
    QByteArray rest = plain.mid(first.size());
    // The empty-key call must carry on the keystream where the keyed call stopped. Only then can
    // the two halves, joined, equal one unbroken RC4 pass.
    CryptBytes(first, key);
    CryptBytes(rest, QString());
    if (first + rest != expected) {
        std::fprintf(stderr, "CryptBytes differs from RC4 (key %zu bytes, split at %lld of %lld)\n", keyLength,
                     static_cast<long long>(first.size()), static_cast<long long>(plain.size()));
        std::abort();
    }
    return 0;
}
