/*
 * Helpers that build profile files for tests: the test key, bytes enciphered with it through
 * CryptBytes, and files written or read whole.
 */
#include "ProfileFiles.h"

#include <QFile>

#include "import/CryptBytes.h"

const QString TestProfileKey = QString::fromUtf8("]7qw\xC3\xB6?&$~>n8#5\xC2\xB3[t|");

// plain arrives as a copy, so what CryptBytes does to it in place never reaches the caller's
// bytes.
QByteArray enciphered(QByteArray plain, const QString &key)
{
    CryptBytes(plain, key);
    return plain;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too, so no test runs on a half-written file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
