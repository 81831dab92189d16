/*
 * Builds data whose origin can be read back: each field's text carries its generation and edit,
 * and pictures and profiles are derived only from the generation. This lets a later check
 * recompute what any write should have stored. It also reads and sets the text boxes of a detail
 * window.
 */
#include "Generations.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "store/ContactFields.h"


QString markedText(qint64 generation, int edit, const char *field)
{
    // Generation 5, edit 2 and "FName" give "g5e2:FName".
    QString text = QStringLiteral("g%1e%2:%3").arg(generation).arg(edit).arg(QLatin1String(field));
    if (qstrcmp(field, "Notes") == 0)
        text += QString(int((generation * 131 + edit * 17) % 6000), QLatin1Char('n'));
    return text;
}

bool parseMarker(const QString &text, qint64 &generation, int &edit)
{
    // Anchored at the start, so only a leading marker counts.
    static const QRegularExpression marker(QStringLiteral("^g(\\d+)e(\\d+):"));
    const QRegularExpressionMatch match = marker.match(text);
    if (!match.hasMatch())
        return false;
    generation = match.captured(1).toLongLong();
    edit = match.captured(2).toInt();
    return true;
}

QString pictureName(qint64 generation)
{
    // This is tested before the shared name, so 63 (63 % 10 == 3) still gets no picture.
    if (generation % 7 == 0)
        return {};
    if (generation % 10 == 3)
        return QStringLiteral("shared.bmp");
    return QStringLiteral("g%1.bmp").arg(generation);
}

QByteArray pictureFileBytes(qint64 generation)
{
    // Seeded by the generation, so every call gives the same bytes, between 1000 and 132071 of
    // them before the trailer.
    QRandomGenerator random{quint32(generation)};
    QByteArray bytes(1000 + int(random.bounded(128 * 1024)), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.generate());
    return bytes + "XXP";
}

QByteArray plainProfile(QList<QByteArray> fields, const QByteArray &picture)
{
    // Short lists are padded with empty fields, and longer ones are kept as they are.
    while (fields.size() < 24)
        fields << QByteArray();
    QByteArray plain = fields.join('|');
    // Only a null picture drops the '|', so an empty non-null picture still adds it.
    if (!picture.isNull())
        return plain + '|' + picture;
    return plain + "XXP";
}

QByteArray generationProfile(qint64 generation)
{
    QList<QByteArray> fields;
    for (const ContactField &field : ContactFields)
        fields << markedText(generation, 0, field.name).toLatin1();
    fields[9] = pictureName(generation).toLatin1();
    // The picture part ends in the trailer, which the file written from it keeps.
    return enciphered(plainProfile(fields, pictureFileBytes(generation)));
}

QString boxTextOf(QWidget *form, const char *name)
{
    // The named box must be a QPlainTextEdit or a QLineEdit.
    if (auto *notes = form->findChild<QPlainTextEdit *>(QLatin1String(name)))
        return notes->toPlainText();
    return form->findChild<QLineEdit *>(QLatin1String(name))->text();
}

void setBoxTextOf(QWidget *form, const char *name, const QString &text)
{
    if (auto *notes = form->findChild<QPlainTextEdit *>(QLatin1String(name)))
        notes->setPlainText(text);
    else
        form->findChild<QLineEdit *>(QLatin1String(name))->setText(text);
}
