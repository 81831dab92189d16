// Feeds arbitrary plain profiles through the trailer check, the split, the picture name rules and
// the picture saving, into a scratch program directory.

#include "import/ProfileFormat.h"
#include "import/Windows1252.h"
#include "store/Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "%s %s\n", what, qPrintable(detail));
    std::abort();
}

QStringList entries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The program directory sits alone inside a scratch directory, so a file written beside it shows.
class Scratch
{
public:
    Scratch()
    {
        if (!outer.isValid() || !QDir(outer.path()).mkdir(QStringLiteral("program")))
            finding("cannot make the scratch directory");
        program = outer.filePath(QStringLiteral("program"));
        canonicalProgram = QDir(program).canonicalPath();
    }

    QTemporaryDir outer;
    QString program;
    QString canonicalProgram;
};

// Splitting loses and moves nothing: the fields and the picture join back into the plain bytes.
void checkSplit(const QByteArray &plain, const Profile &profile)
{
    const qsizetype separators = plain.count('|');
    QByteArrayList parts;
    for (qsizetype n = 0; n < qsizetype(profile.fields.size()); ++n) {
        const QByteArray bytes = toWindows1252(profile.fields[n]);
        if (bytes.contains('|'))
            finding("a field holds a separator");
        if (n <= separators)
            parts << bytes;
        else if (!bytes.isEmpty())
            finding("a field past the last separator is not empty");
    }
    if (separators >= 24) {
        parts << profile.picture;
        if (!profile.picture.endsWith("XXP"))
            finding("the picture does not end with the trailer");
    } else if (!profile.picture.isEmpty()) {
        finding("a picture without a 24th separator");
    }
    if (parts.join('|') != plain)
        finding("the split does not join back into the profile");
}

void checkSaving(const Scratch &scratch, const Profile &profile)
{
    const QString &name = profile.fields[PictureNameField];
    QString path;
    if (!name.isEmpty()) {
        try {
            path = SavePicture(scratch.program, name, profile.picture);
        } catch (const Failure &failure) {
            if (failure.number != FailureNumber::PictureNameRefused)
                finding("saving failed other than by refusing the name:", failure.text());
        }
    }
    if (!path.isEmpty()) {
        const QFileInfo saved(path);
        if (saved.fileName() != name || saved.canonicalPath() != scratch.canonicalProgram)
            finding("the picture was not saved under its name in the program directory:", path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != profile.picture)
            finding("the saved picture differs from the picture bytes:", path);
        file.close();
        if (!file.remove())
            finding("cannot remove the saved picture:", path);
    }
    if (!entries(scratch.program).isEmpty() || entries(scratch.outer.path()) != QStringList{QStringLiteral("program")})
        finding("a file was written other than the saved picture");

    const std::array<QString, 24> values = ColumnValues(profile, path);
    if (values[PictureNameField] != (path.isEmpty() ? QStringLiteral(" ") : path))
        finding("pic does not hold the picture's path");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const Scratch scratch;
    const QByteArray plain(reinterpret_cast<const char *>(data), qsizetype(size));

    try {
        if (!HasTrailer(plain))
            return 0;
    } catch (const Failure &failure) {
        if (size >= 3 || failure.number != FailureNumber::FileTooShort)
            finding("the trailer check failed unexpectedly:", failure.text());
        return 0;
    }
    if (size < 3)
        finding("a profile of fewer than three bytes passed the trailer check");

    const Profile profile = SplitProfile(plain);
    checkSplit(plain, profile);
    checkSaving(scratch, profile);
    return 0;
}
