// Taking apart a 32 MiB profile: one copy of the picture, or one long field decoded in a single run.

#include "import/ProfileFormat.h"

#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype ProfileSize = 32 * 1024 * 1024;

QByteArray profileWithPicture()
{
    QByteArray plain = "Anna|Berg|555-0101|555-0102|12 Elm Road|Springfield|Notes|anna@example.com|"
                       "http://example.com|anna.jpg|1980-04-01|green|Ireland|rudeness|College|brown|"
                       "170 cm|reading|nurse|sunsets|pasta|jazz|Carpe diem|60 kg|";
    // The picture takes whatever the text and the three-byte trailer leave, so the whole profile
    // is exactly ProfileSize bytes.
    const qsizetype pictureSize = ProfileSize - plain.size() - 3;
    // Reserving once keeps the byte-by-byte appends below from reallocating.
    plain.reserve(ProfileSize);
    // Since 7 is odd, each run of 256 picture bytes holds every byte value once.
    for (qsizetype n = 0; n < pictureSize; ++n)
        plain += char(n * 7);
    return plain + "XXP";
}

QByteArray profileOfOneField()
{
    // No separator appears, so everything before the trailer is one field of a single repeated
    // byte.
    QByteArray plain(ProfileSize - 3, '\xE9');
    return plain + "XXP";
}

void run(benchmark::State &state, const QByteArray &plain)
{
    for (auto _ : state) {
        Profile profile = SplitProfile(plain);
        // Keeps the compiler from dropping the unused split.
        benchmark::DoNotOptimize(profile);
    }
    // Throughput counts the whole input once per iteration.
    state.SetBytesProcessed(state.iterations() * plain.size());
}

void BM_SplitProfile_Picture(benchmark::State &state)
{
    run(state, profileWithPicture());
}

void BM_SplitProfile_OneField(benchmark::State &state)
{
    run(state, profileOfOneField());
}

BENCHMARK(BM_SplitProfile_Picture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitProfile_OneField)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
