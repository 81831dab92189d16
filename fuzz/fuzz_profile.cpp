// Feeds arbitrary plain profiles through the trailer check, the split, the picture name rules and
// the picture saving, into a scratch program directory. A saved name must be free for pictures; a
// refused name must have the fault its description names.

#include "import/ProfileFormat.h"
#include "pictures/PictureFiles.h"
#include "pictures/ProgramFiles.h"
#include "store/Failure.h"
#include "text/Windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Aborts rather than returning, so the fuzzer records the input as a crash.
[[noreturn]] void finding(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "%s %s\n", what, qPrintable(detail));
    std::abort();
}

QStringList entries(const QString &path)
{
    // Hidden and system entries are listed too, so any stray file shows. Without "." and "..", an
    // untouched directory gives an empty list.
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
        // The canonical path lets the check at 821 compare saved paths even when the temporary
        // directory lies behind a symbolic link.
        canonicalProgram = QDir(program).canonicalPath();
    }

    QTemporaryDir outer;
    QString program;
    QString canonicalProgram;
};

// Splitting loses and moves nothing: the fields and the picture join back into the plain bytes.
void checkSplit(const QByteArray &plain, const Profile &profile)
{
    // With k separators the plain bytes have k + 1 parts. Fields 0 to k are those parts, and any
    // later field must be empty. For example, "a|b" gives fields "a" and "b" and then empty ones.
    const qsizetype separators = plain.count('|');
    QByteArrayList parts;
    for (qsizetype n = 0; n < qsizetype(profile.fields.size()); ++n) {
        // The field is turned back into the profile's bytes. A '|' in it would mean the split
        // missed a separator.
        const QByteArray bytes = toWindows1252(profile.fields[n]);
        if (bytes.contains('|'))
            finding("a field holds a separator");
        if (n <= separators)
            parts << bytes;
        else if (!bytes.isEmpty())
            finding("a field past the last separator is not empty");
    }
    // At 24 or more separators, the picture is everything after the 24th one, extra separators
    // included. The join below only holds if it was not cut at the 25th.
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

// Names as a file system that ignores letter case and trailing dots sees them.
QString folded(QString name)
{
    // "Photo.JPG.." becomes "Photo.JPG", then case-folded, so it compares equal to "photo.jpg".
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name.toCaseFolded();
}

// Looks up an own file by its exact name, with no folding. It tells which file a refusal's
// description quotes.
const ProgramFiles::OwnFile *ownFileNamed(const QString &own)
{
    for (const ProgramFiles::OwnFile &file : ProgramFiles::OwnFiles) {
        if (own == QLatin1String(file.name))
            return &file;
    }
    return nullptr;
}

// True when a picture of this name could be a file that the program, SQLite or Qt uses beside the
// program, on a file system that compares bytes or one that ignores case and trailing dots.
bool takenByProgramFiles(const QString &name)
{
    for (const ProgramFiles::OwnFile &file : ProgramFiles::OwnFiles) {
        const QString own = folded(QLatin1String(file.name));
        // For a file that has companions, any name that begins with its folded name counts as
        // taken too. The prefix test folds case only, not trailing dots.
        if (folded(name) == own || (file.companionsMadeBy && name.toCaseFolded().startsWith(own)))
            return true;
    }
    return false;
}

bool plainName(const QString &name)
{
    // The length limit counts bytes in the local file-name encoding. In a multibyte encoding, a
    // name of few characters can still exceed NAME_MAX.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || QFile::encodeName(name).size() > NAME_MAX)
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// The description of a refused name claims one fault; the name must have it.
void checkRefusal(const QString &name, const QString &description)
{
    // Compiled once per pattern: the patterns are literals, so their addresses tell them apart.
    static QHash<const char *, QRegularExpression> compiled;
    // Returns the pattern's match on the description, compiling each pattern on first use and
    // keeping it in the static map.
    const auto claims = [&](const char *pattern) {
        auto it = compiled.find(pattern);
        if (it == compiled.end())
            it = compiled.insert(pattern, QRegularExpression(QLatin1String(pattern),
                                                             QRegularExpression::DotMatchesEverythingOption));
        return it->match(description);
    };
    // Reports the name and the description together, so the finding shows both sides.
    const auto wrong = [&](const char *why) { finding(why, name + QStringLiteral(" -> ") + description); };
    const auto quotedIsName = [&](const QRegularExpressionMatch &match) {
        if (match.captured(1) != name)
            wrong("the description quotes another name");
    };

    // Each branch accepts one known message shape and then checks that the name really has the
    // fault claimed. A description that fits no shape is a finding at 798.
    if (claims("^The picture name is empty\\.$").hasMatch()) {
        if (!name.isEmpty())
            wrong("refused as empty");
    } else if (const auto m = claims("^The picture name contains the control character U\\+([0-9a-f]{4})\\.$");
               m.hasMatch()) {
        // The four hex digits become the character: "001b" gives U+001B, which the name must hold
        // and which must be a control character.
        const QChar c(char16_t(m.captured(1).toUShort(nullptr, 16)));
        if (!name.contains(c) || c.category() != QChar::Other_Control)
            wrong("refused for a control character it does not hold");
    } else if (const auto m = claims("^The picture name \"(.*)\" contains a directory separator; it must be a plain "
                                     "file name\\.$");
               m.hasMatch()) {
        quotedIsName(m);
        if (!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')))
            wrong("refused for a directory separator it does not hold");
    } else if (const auto m = claims("^The picture name \"(.*)\" names a directory, not a file\\.$"); m.hasMatch()) {
        quotedIsName(m);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            wrong("refused as a directory name");
    } else if (const auto m = claims("^The picture name is (\\d+) bytes long; the file system allows at most (\\d+)\\.$");
               m.hasMatch()) {
        // Both numbers must be true, and the name must really be too long. With NAME_MAX 255, a
        // 300-byte name must read "300 bytes long; ... at most 255".
        if (m.captured(1).toLongLong() != QFile::encodeName(name).size() || m.captured(2).toInt() != NAME_MAX
            || QFile::encodeName(name).size() <= NAME_MAX)
            wrong("refused for a length it does not have");
    } else if (const auto m = claims("^The picture name \"(.*)\" is the name of (.*) beside the program\\.$");
               m.hasMatch()) {
        quotedIsName(m);
        // An exact-name refusal must quote a name that matches an own file byte for byte, and must
        // name what that file is.
        const ProgramFiles::OwnFile *file = ownFileNamed(name);
        if (!file || m.captured(2) != QLatin1String(file->what))
            wrong("refused as the name of a file it is not");
    } else if (const auto m = claims("^The picture name \"(.*)\" begins with \"(.*)\", the name of (.*) beside the "
                                     "program; (.*) files so named\\.$");
               m.hasMatch()) {
        quotedIsName(m);
        // The quoted prefix must be an own file that has companions, and the name must begin with
        // it in the same letter case.
        const ProgramFiles::OwnFile *file = ownFileNamed(m.captured(2));
        if (!file || !file->companionsMadeBy || !name.startsWith(m.captured(2)) || m.captured(3) != QLatin1String(file->what)
            || m.captured(4) != QLatin1String(file->companionsMadeBy))
            wrong("refused as a companion of a file it does not begin with");
    } else if (const auto m = claims("^The picture name \"(.*)\" begins with \"(.*)\" but for letter case, which some "
                                     "file systems ignore; that is the name of (.*) beside the program, and (.*) files "
                                     "so named\\.$");
               m.hasMatch()) {
        quotedIsName(m);
        const ProgramFiles::OwnFile *file = ownFileNamed(m.captured(2));
        // The reverse of the branch before: the name must not begin with the prefix as written,
        // but must begin with it once both are case-folded.
        if (!file || !file->companionsMadeBy || name.startsWith(m.captured(2))
            || !name.toCaseFolded().startsWith(m.captured(2).toCaseFolded()) || m.captured(3) != QLatin1String(file->what)
            || m.captured(4) != QLatin1String(file->companionsMadeBy))
            wrong("refused as a companion in other letter case of a file it does not begin with");
    } else if (const auto m = claims("^The picture name \"(.*)\" differs from \"(.*)\", the name of (.*) beside the "
                                     "program, only in (letter case|trailing dots|letter case and trailing dots), which "
                                     "some file systems ignore\\.$");
               m.hasMatch()) {
        quotedIsName(m);
        const QString own = m.captured(2);
        const ProgramFiles::OwnFile *file = ownFileNamed(own);
        // The name must differ from the own file's name as written but match it once folded. An
        // identical name belongs to the exact-name branch.
        if (!file || m.captured(3) != QLatin1String(file->what) || name == own || folded(name) != folded(own))
            wrong("refused as nearly the name of a file it does not match");
        QString stripped = name;
        while (stripped.endsWith(QLatin1Char('.')))
            stripped.chop(1);
        const bool dotsDiffer = stripped != name;
        const bool caseDiffers = stripped != own;
        const QString difference = m.captured(4);
        // For own name "a.db": "A.DB.." differs in both, "a.db." only in trailing dots, and "A.db"
        // only in letter case. The claimed difference must be exactly that one.
        if ((difference == QLatin1String("letter case") && (dotsDiffer || !caseDiffers))
            || (difference == QLatin1String("trailing dots") && (!dotsDiffer || caseDiffers))
            || (difference == QLatin1String("letter case and trailing dots") && (!dotsDiffer || !caseDiffers)))
            wrong("refused for a difference the name does not have");
    } else {
        wrong("refused for a reason this check does not know");
    }
}

void checkSaving(const Scratch &scratch, const Profile &profile)
{
    // An empty name means no picture is saved, so path stays empty.
    const QString &name = profile.fields[PictureNameField];
    QString path;
    if (!name.isEmpty()) {
        try {
            path = SavePicture(scratch.program, name, profile.picture);
        } catch (const Failure &failure) {
            // The only failure allowed is a refused name. Any other failure, such as a failed
            // write, is a finding.
            if (failure.number != FailureNumber::PictureNameRefused)
                finding("saving failed other than by refusing the name:", failure.text());
            checkRefusal(name, failure.description);
            // A refusal is only right for a name that is not plain or is taken by a program file.
            if (plainName(name) && !takenByProgramFiles(name))
                finding("a name free for pictures was refused:", name + QStringLiteral(" -> ") + failure.description);
        }
        // This is reached only after a successful save, since a refusal leaves path empty.
        if (!path.isEmpty() && takenByProgramFiles(name))
            finding("a picture took the name of a file the program directory keeps:", name);
    }
    if (!path.isEmpty()) {
        const QFileInfo saved(path);
        // The file must keep exactly the given name and sit directly in the program directory, not
        // in one beside or below it.
        if (saved.fileName() != name || saved.canonicalPath() != scratch.canonicalProgram)
            finding("the picture was not saved under its name in the program directory:", path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != profile.picture)
            finding("the saved picture differs from the picture bytes:", path);
        file.close();
        // Removing the picture leaves the program directory empty for the next input, because the
        // scratch directory lasts across inputs.
        if (!file.remove())
            finding("cannot remove the saved picture:", path);
    }
    // The program directory must be empty again, and the outer directory must hold nothing but it.
    if (!entries(scratch.program).isEmpty() || entries(scratch.outer.path()) != QStringList{QStringLiteral("program")})
        finding("a file was written other than the saved picture");

    const std::array<QString, 24> values = ColumnValues(profile, path);
    // Without a saved picture, pic must hold a single space; otherwise it must hold the saved
    // path.
    if (values[PictureNameField] != (path.isEmpty() ? QStringLiteral(" ") : path))
        finding("pic does not hold the picture's path");
    // A null text would be stored as NULL.
    if (std::any_of(values.begin(), values.end(), [](const QString &value) { return value.isNull(); }))
        finding("a column value is null");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One scratch directory serves the whole run, made on the first call. QTemporaryDir removes it
    // when the static is destroyed.
    static const Scratch scratch;
    const QByteArray plain(reinterpret_cast<const char *>(data), qsizetype(size));

    try {
        if (!HasTrailer(plain))
            return 0;
    } catch (const Failure &failure) {
        // The only expected failure is FileTooShort on an input under three bytes. Any other
        // failure, or that one on a longer input, is a finding.
        if (size >= 3 || failure.number != FailureNumber::FileTooShort)
            finding("the trailer check failed unexpectedly:", failure.text());
        return 0;
    }
    // The converse: an input under three bytes that passes must also be reported.
    if (size < 3)
        finding("a profile of fewer than three bytes passed the trailer check");

    // Only inputs with the trailer reach the split and the saving.
    const Profile profile = SplitProfile(plain);
    checkSplit(plain, profile);
    checkSaving(scratch, profile);
    return 0;
}
