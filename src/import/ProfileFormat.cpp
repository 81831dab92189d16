#include "import/ProfileFormat.h"

#include "store/ContactFields.h"
#include "store/Failure.h"
#include "text/Windows1252.h"

#include <cstring>

namespace {

constexpr char Separator = '|';
constexpr char Trailer[] = "XXP";
constexpr qsizetype TrailerLength = 3;

} // namespace

bool HasTrailer(const QByteArray &plain)
{
    if (plain.size() < TrailerLength) {
        throw Failure{FailureNumber::FileTooShort,
                      QStringLiteral("The profile is %1 bytes long, too short to end in \"%2\".")
                          .arg(plain.size())
                          .arg(QLatin1String(Trailer))};
    }
    return plain.endsWith(Trailer);
}

Profile SplitProfile(QByteArray plain)
{
    Profile profile;
    const char *field = plain.constData();
    const char *const end = field + plain.size();
    for (QString &text : profile.fields) {
        const auto *separator = static_cast<const char *>(std::memchr(field, Separator, size_t(end - field)));
        if (!separator) {
            text = fromWindows1252(field, end - field);
            return profile;
        }
        text = fromWindows1252(field, separator - field);
        field = separator + 1;
    }
    // The picture is the buffer's own tail: dropping the head of a buffer held once copies nothing,
    // which counts for a picture of many megabytes.
    plain.remove(0, field - plain.constData());
    profile.picture = std::move(plain);
    return profile;
}

std::array<QString, 24> ColumnValues(const Profile &profile, const QString &picturePath)
{
    std::array<QString, 24> values;
    for (std::size_t c = 0; c < ContactFields.size(); ++c) {
        if (c == ContactColumn("pic"))
            values[c] = picturePath.isEmpty() ? QStringLiteral(" ") : picturePath;
        else
            values[c] = profile.fields[ContactFields[c].profilePosition];
        // A field the profile does not reach is a null text, which the store would keep as NULL.
        if (values[c].isNull())
            values[c] = QStringLiteral("");
    }
    return values;
}
