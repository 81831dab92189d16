// CryptBytes against OpenSSL's RC4 on the same buffers, in the same process.
// Both are keyed once and then run on with their keystream, so the figures compare the keystream
// loops; the key schedule is the same small fixed cost in both.

#include "import/CryptBytes.h"

#include <benchmark/benchmark.h>

#include "Figures.h"
#include "OpenSslRc4.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr qsizetype SmallBuffer = 64 * 1024;
constexpr qsizetype LargeBuffer = 16 * 1024 * 1024;

// Sixteen plain ASCII characters: their Windows-1252 bytes are the same sixteen bytes OpenSSL gets.
constexpr char KeyText[] = "bench-key-16char";

QByteArray filledBuffer(qsizetype size)
{
    QByteArray buffer(size, Qt::Uninitialized);
    std::uint32_t x = 0x12345678;
    for (char &c : buffer) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return buffer;
}

// The same sixteen bytes CryptBytes makes of KeyText.
QByteArray keyBytes()
{
    return QByteArray(KeyText);
}

void BM_CryptBytes(benchmark::State &state)
{
    QByteArray data = filledBuffer(state.range(0));
    CryptBytes(data, QString::fromLatin1(KeyText));
    for (auto _ : state) {
        CryptBytes(data, QString());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSSL_RC4(benchmark::State &state)
{
    QByteArray data = filledBuffer(state.range(0));
    OpenSslRc4 rc4(keyBytes());
    if (!rc4.isReady()) {
        state.SkipWithError("OpenSSL's RC4 is not available");
        return;
    }
    for (auto _ : state) {
        if (!rc4.apply(data)) {
            state.SkipWithError("OpenSSL's RC4 failed on the buffer");
            break;
        }
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Arg(SmallBuffer)->Arg(LargeBuffer)->Unit(benchmark::kMicrosecond)->UseRealTime();
    b->MinTime(0.2)->Repetitions(9)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_CryptBytes)->Apply(configure);
BENCHMARK(BM_OpenSSL_RC4)->Apply(configure);

// Keeps the median real time of every benchmark while the console reporter prints as usual.

// A comparison means nothing unless both produce the same bytes from the same key.
bool sameKeystream()
{
    OpenSslRc4 rc4(keyBytes());
    if (!rc4.isReady()) {
        std::fprintf(stderr, "OpenSSL's RC4 is not available (legacy provider missing?)\n");
        return false;
    }
    QByteArray ours = filledBuffer(SmallBuffer + 13);
    QByteArray theirs = ours;
    CryptBytes(ours, QString::fromLatin1(KeyText));
    if (!rc4.apply(theirs) || ours != theirs) {
        std::fprintf(stderr, "CryptBytes and OpenSSL's RC4 disagree\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (!sameKeystream())
        return 1;

    FigureReporter reporter;
    if (!runInterleaved(argc, argv, reporter))
        return 1;

    const std::pair<const char *, qsizetype> figures[] = {{"64KiB", SmallBuffer}, {"16MiB", LargeBuffer}};
    for (const auto &[label, size] : figures) {
        const std::string arg = std::to_string(size);
        const auto ours = reporter.medians.find("BM_CryptBytes/" + arg);
        const auto theirs = reporter.medians.find("BM_OpenSSL_RC4/" + arg);
        if (ours == reporter.medians.end() || theirs == reporter.medians.end())
            continue;
        std::printf("figure cipher_vs_openssl_%s %.2f goal >=1.0\n", label, theirs->second / ours->second);
    }
    return 0;
}
