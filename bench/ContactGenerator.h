#pragma once

// Contacts as members send them, written into a real contact database for the benchmarks: a
// program directory with Vezedaz.mdb (the setup step's table definition) and Amoravia.ini.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// The 24 column values of one generated contact, in the order of ContactFields, as UTF-8.
// A null value (a column the profile never filled) is a null QByteArray.
using ContactValues = std::array<QByteArray, 24>;

// The same seed gives the same contacts. Names come in mixed case with accents, field lengths
// range from empty to a few hundred bytes, and about one contact in fifty has a null column.
class ContactGenerator
{
public:
    explicit ContactGenerator(std::uint32_t seed = 20240611u)
        : m_state(seed)
    {
    }

    ContactValues next();

private:
    std::uint32_t random();
    std::uint32_t below(std::uint32_t bound) { return random() % bound; }
    template <std::size_t N>
    const char *pick(const char *const (&list)[N])
    {
        return list[below(N)];
    }
    QByteArray words(int count);

    std::uint32_t m_state;
    int m_serial = 0;
};

// What a benchmark's program directory holds once made.
struct ContactDatabase
{
    qint64 contacts = 0;
    // The byte lengths of every stored value added up: UTF-8 text, 8 bytes for each ProfileID,
    // nothing for a null.
    qint64 rawBytes = 0;
};

// Makes programDir a program directory with `count` generated contacts and the shipped settings.
// Exits the process with a message when anything cannot be written: a benchmark without its data
// measures nothing.
ContactDatabase makeProgramDirectory(const QString &programDir, int count);

// Makes `count` profiles in `dir` as members send them: generated fields (from `seed`; pic names
// the picture file, photoN.jpg) and `pictureBytes` of picture bytes, enciphered with the shipped
// profile key. Gives their paths (memberN.xxp). Exits the process when they cannot be written.
QStringList makeProfiles(const QString &dir, int count, std::uint32_t seed, int pictureBytes);

// The profile key of the shipped settings.
QString shippedProfileKey();
