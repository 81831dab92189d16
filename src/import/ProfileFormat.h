#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// A deciphered profile: 24 text fields separated by the byte 0x7C, then the picture bytes, the
// whole ending in the trailer "XXP".

struct Profile
{
    // In profile order; fields the profile does not reach are empty.
    std::array<QString, 24> fields;
    // Every byte after the 24th separator, the trailer included; empty when there is none.
    QByteArray picture;
};

// Profile position of the picture's file name.
inline constexpr int PictureNameField = 9;

// True when the last three bytes are exactly "XXP". Throws Failure (FileTooShort) for fewer than
// three bytes.
bool HasTrailer(const QByteArray &plain);

// Takes a plain profile apart. A 25th and later 0x7C belongs to the picture; with fewer than 24
// separators the last field present runs to the end (and so ends with the trailer).
Profile SplitProfile(QByteArray plain);

// The values of the 24 contact columns in the order of ContactFields: each field's text, and for
// pic the picture's path, or " " when no picture was saved. Every value is a text, none null: a
// field the profile does not reach gives an empty one.
std::array<QString, 24> ColumnValues(const Profile &profile, const QString &picturePath);
