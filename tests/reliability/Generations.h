#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "ProfileFiles.h"

class QWidget;

// Profiles and edits whose every field carries one generation marker, so that a record written in
// part (some fields from one write, some from another or none) shows at a glance.

// The text a write puts into `field`: "g<generation>e<edit>:<field>", the notes padded to a length
// that depends on both numbers, so a record spans several database pages.
QString markedText(qint64 generation, int edit, const char *field);
// The generation and edit of a marked text; false for any other text.
bool parseMarker(const QString &text, qint64 &generation, int &edit);

// The picture name a generation's profile carries: empty for every seventh generation (no picture),
// a name shared by every tenth (so later ones get "!" in front), else a name of its own.
QString pictureName(qint64 generation);
// The bytes of the picture file a generation's import writes: the picture part, trailer included.
QByteArray pictureFileBytes(qint64 generation);

// The plain bytes of a profile: 24 fields joined by "|", then "|" and the picture part, or "XXP"
// right after the fields when `picture` is null.
QByteArray plainProfile(QList<QByteArray> fields, const QByteArray &picture);
// The enciphered profile of a generation, every field marked with edit 0.
QByteArray generationProfile(qint64 generation);

// The text of a detail window's box by its name, one line or several, and setting it as typing would.
QString boxTextOf(QWidget *form, const char *name);
void setBoxTextOf(QWidget *form, const char *name, const QString &text);
