#include "import/CryptBytes.h"

#include "store/Failure.h"
#include "text/Windows1252.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstddef>
#include <utility>

namespace {

constexpr qsizetype MaxKeyLength = 32767;
constexpr qsizetype KeyBytesUsed = 256;

struct CipherState
{
    // The permutation is kept in 32-bit words: whole-word loads and stores make the keystream loop
    // faster than byte-sized entries do (bench_cipher).
    std::array<std::uint32_t, 256> s{};
    std::array<std::uint8_t, 256> k{};
    std::uint8_t i = 0;
    std::uint8_t j = 0;
};

// Zero at process start, so an unkeyed call yields zero keystream bytes.
CipherState state;

// Sums modulo 256 of the key schedule. The keystream loop adds with 8-bit wrap-around instead,
// which gives the same sums without a table load on its critical path.
std::array<std::array<std::uint8_t, 256>, 256> addTable;
bool addTableBuilt = false;

void BuildAddTable()
{
    if (addTableBuilt)
        return;
    for (int b = 0; b < 256; ++b) {
        for (int a = 0; a < 256; ++a)
            addTable[a][b] = std::uint8_t(a + b);
    }
    addTableBuilt = true;
}

void ResetSBox()
{
    for (std::uint32_t n = 0; n < 256; ++n)
        state.s[n] = n;
}

void KeySchedule(const QString &key)
{
    BuildAddTable();
    ResetSBox();
    const QByteArray bytes = toWindows1252(key.first(std::min(key.size(), KeyBytesUsed)));
    for (qsizetype n = 0; n < 256; ++n)
        state.k[n] = std::uint8_t(bytes[n % bytes.size()]);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = addTable[j][addTable[state.s[i]][state.k[i]]];
        std::swap(state.s[i], state.s[j]);
    }
    state.i = 0;
    state.j = 0;
}

// One keystream step combined with one data byte; `si` points at S(i) for this step's i. The
// indices are bytes, so every "+" wraps modulo 256.
inline void step(std::uint32_t *s, std::uint32_t &si, std::uint8_t &j, unsigned char &byte)
{
    const std::uint32_t a = si;
    j += std::uint8_t(a);
    const std::uint32_t b = s[j];
    s[j] = a;
    si = b;
    byte ^= std::uint8_t(s[std::uint8_t(a + b)]);
}

// Sixteen steps written out, whatever the compiler's unrolling settings. They start where i + 1 is
// a multiple of 16, so S(i) of each step is a fixed offset from one pointer and i never wraps
// inside the group (bench_cipher).
template <std::size_t... n>
inline void sixteenSteps(std::uint32_t *s, std::uint32_t *si, std::uint8_t &j, unsigned char *data,
                         std::index_sequence<n...>)
{
    (step(s, si[n], j, data[n]), ...);
}

void applyKeystream(unsigned char *data, qsizetype size)
{
    std::uint32_t *s = state.s.data();
    std::uint8_t i = state.i;
    std::uint8_t j = state.j;
    qsizetype p = 0;
    for (; p < size && std::uint8_t(i + 1) % 16 != 0; ++p) {
        ++i;
        step(s, s[i], j, data[p]);
    }
    for (; p + 16 <= size; p += 16) {
        sixteenSteps(s, s + std::uint8_t(i + 1), j, data + p, std::make_index_sequence<16>{});
        i += 16;
    }
    for (; p < size; ++p) {
        ++i;
        step(s, s[i], j, data[p]);
    }
    state.i = i;
    state.j = j;
}

} // namespace

void CryptBytes(QByteArray &data, const QString &key)
{
    if (key.size() > MaxKeyLength) {
        throw Failure{FailureNumber::KeyTooLong,
                      QStringLiteral("The cipher key has %1 characters; at most %2 are allowed.")
                          .arg(key.size())
                          .arg(MaxKeyLength)};
    }
    if (!key.isEmpty())
        KeySchedule(key);
    applyKeystream(reinterpret_cast<unsigned char *>(data.data()), data.size());
}
