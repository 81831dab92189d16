#include "pictures/PictureFiles.h"

#include "pictures/ProgramFiles.h"
#include "store/Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace {

Failure refusal(const QString &description)
{
    return Failure{FailureNumber::PictureNameRefused, description};
}

Failure writeFailure(const QString &path, const QString &reason)
{
    return Failure{FailureNumber::PictureWriteFailed,
                   QStringLiteral("Cannot write the picture file %1: %2").arg(path, reason)};
}

qsizetype encodedLength(const QString &name)
{
    return QFile::encodeName(name).size();
}

// dir's path and name joined by hand: QDir takes a name that begins with ":" for one of Qt's resources.
QString pathIn(const QDir &dir, const QString &name)
{
    const QString base = dir.path();
    return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
}

QString withoutTrailingDots(const QString &name)
{
    qsizetype length = name.size();
    while (length > 0 && name[length - 1] == QLatin1Char('.'))
        --length;
    return name.left(length);
}

// The free name is searched by putting "!" in front, which never makes a name the rule below refuses.
static_assert(std::none_of(std::begin(ProgramFiles::OwnFiles), std::end(ProgramFiles::OwnFiles),
                           [](const ProgramFiles::OwnFile &file) { return file.name[0] == '!'; }));

// No picture may be a file that the program, SQLite or Qt reads or writes in the program
// directory: one of its own files, or a file whose name begins with the name of an own file that
// others keep files beside. Names are compared byte for byte, as most Linux file systems do, and
// also as FAT and exFAT do (a portable copy on a memory stick), which ignore letter case and
// trailing dots; a case-folding ext4 directory ignores letter case too.
void refuseOwnFileName(const QString &name)
{
    const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
    for (const ProgramFiles::OwnFile &file : ProgramFiles::OwnFiles) {
        const QString own = QLatin1String(file.name);
        const QString what = QLatin1String(file.what);
        if (name == own)
            throw refusal(QStringLiteral("The picture name %1 is the name of %2 beside the program.").arg(quoted, what));
        if (file.companionsMadeBy) {
            const QString makers = QLatin1String(file.companionsMadeBy);
            if (name.startsWith(own)) {
                throw refusal(QStringLiteral("The picture name %1 begins with \"%2\", the name of %3 beside the "
                                             "program; %4 files so named.")
                                  .arg(quoted, own, what, makers));
            }
            if (name.startsWith(own, Qt::CaseInsensitive)) {
                throw refusal(QStringLiteral("The picture name %1 begins with \"%2\" but for letter case, which some "
                                             "file systems ignore; that is the name of %3 beside the program, and %4 "
                                             "files so named.")
                                  .arg(quoted, own, what, makers));
            }
        } else {
            const QString trimmed = withoutTrailingDots(name);
            const bool sameButCase = name.compare(own, Qt::CaseInsensitive) == 0;
            const bool sameButDots = trimmed == own;
            if (sameButCase || sameButDots || trimmed.compare(own, Qt::CaseInsensitive) == 0) {
                const QString difference = sameButCase   ? QStringLiteral("letter case")
                                           : sameButDots ? QStringLiteral("trailing dots")
                                                         : QStringLiteral("letter case and trailing dots");
                throw refusal(QStringLiteral("The picture name %1 differs from \"%2\", the name of %3 beside the "
                                             "program, only in %4, which some file systems ignore.")
                                  .arg(quoted, own, what, difference));
            }
        }
    }
}

} // namespace

void CheckPictureName(const QString &name)
{
    if (name.isEmpty())
        throw refusal(QStringLiteral("The picture name is empty."));
    for (const QChar c : name) {
        // Category Cc: the controls below 0x20, DEL and 0x80 to 0x9F.
        if (c.category() == QChar::Other_Control) {
            throw refusal(QStringLiteral("The picture name contains the control character U+%1.")
                              .arg(c.unicode(), 4, 16, QLatin1Char('0')));
        }
    }
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        throw refusal(QStringLiteral("The picture name \"%1\" contains a directory separator; "
                                     "it must be a plain file name.")
                          .arg(name));
    }
    if (name == QLatin1String(".") || name == QLatin1String("..")) {
        throw refusal(QStringLiteral("The picture name \"%1\" names a directory, not a file.").arg(name));
    }
    if (const qsizetype length = encodedLength(name); length > NAME_MAX) {
        throw refusal(QStringLiteral("The picture name is %1 bytes long; the file system allows at most %2.")
                          .arg(length)
                          .arg(NAME_MAX));
    }
    refuseOwnFileName(name);
}

PictureNameRun::PictureNameRun(const QString &name, const QByteArray &sha256) : m_name(name), m_sha256(sha256) {}

QString PictureNameRun::next()
{
    if (m_hashed == 0) {
        const QString candidate = m_bangs + m_name;
        m_bangs += QLatin1Char('!');
        if (encodedLength(candidate) <= NAME_MAX)
            return candidate;
        if (m_sha256.isEmpty())
            return {};
    }
    // Past the "!" names: a part of the hash before the extension, and a number after it when
    // another file took that name already.
    ++m_hashed;
    QString tail = QLatin1Char('-') + QString::fromLatin1(m_sha256.toHex().left(12));
    if (m_hashed > 1)
        tail += QLatin1Char('-') + QString::number(m_hashed);
    const qsizetype dot = m_name.lastIndexOf(QLatin1Char('.'));
    QString stem = dot > 0 ? m_name.left(dot) : m_name;
    QString extension = dot > 0 ? m_name.mid(dot) : QString();
    if (encodedLength(tail + extension) >= NAME_MAX) {
        stem = m_name;   // an extension too long to keep
        extension.clear();
    }
    while (!stem.isEmpty() && encodedLength(stem + tail + extension) > NAME_MAX)
        stem.chop(stem.size() > 1 && stem[stem.size() - 1].isLowSurrogate() ? 2 : 1);
    return stem + tail + extension;
}

QString SavePicture(const QString &programDir, const QString &name, const QByteArray &bytes, const QByteArray &sha256)
{
    CheckPictureName(name);
    const QDir dir(programDir);
    const QString canonicalDir = dir.canonicalPath();
    if (canonicalDir.isEmpty())
        throw writeFailure(pathIn(dir, name), QStringLiteral("the program directory does not exist"));

    PictureNameRun names(name, sha256);
    for (QString candidate = names.next(); !candidate.isEmpty(); candidate = names.next()) {
        const QString path = pathIn(dir, candidate);
        // A second guard behind the name rules: the file must land in the program directory itself.
        if (QFileInfo(path).absoluteDir().canonicalPath() != canonicalDir)
            throw refusal(QStringLiteral("The picture name \"%1\" leads out of the program directory.").arg(name));
        if (candidate != name) {
            try {
                CheckPictureName(candidate);
            } catch (const Failure &) {
                continue;
            }
        }
        // NewOnly creates with O_EXCL: it neither replaces a file nor follows a symbolic link.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QFileInfo taken(path);
            if (taken.exists() || taken.isSymLink())
                continue;
            throw writeFailure(path, file.errorString());
        }
        // A write cut short (a full disk) reports no error; the next one says why it stopped.
        qint64 done = 0;
        while (done < bytes.size()) {
            const qint64 step = file.write(bytes.constData() + done, bytes.size() - done);
            if (step <= 0)
                break;
            done += step;
        }
        const bool written = done == bytes.size() && file.flush();
        const QString writeError = file.errorString();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            // By path: QFile::remove() on this object gives up when its close fails again.
            QFile::remove(path);
            throw writeFailure(path, written ? file.errorString() : writeError);
        }
        return path;
    }
    throw Failure{FailureNumber::NoFreePictureName,
                  QStringLiteral("Every name for the picture \"%1\" with \"!\" in front is taken, up to the "
                                 "longest name the file system allows.")
                      .arg(name)};
}
