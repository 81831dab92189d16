#pragma once

#include <QByteArray>
#include <QString>

// Profile files and plain files for the tests.

// The key the profiles are enciphered with, as the setup step writes it into the settings.
extern const QString TestProfileKey;

// The bytes enciphered with `key`, as a profile file holds them.
QByteArray enciphered(QByteArray plain, const QString &key = TestProfileKey);
// Writes the file whole, ending the test run when it cannot; returns the path.
QString writeFile(const QString &path, const QByteArray &bytes);
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);
