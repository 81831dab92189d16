#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Text as the contact search compares it: case folded, accents and other combining marks dropped
// ("Åkesson" -> "akesson", "Weiß" -> "weiss"), so what is typed matches however a name is written.
QString FoldForSearch(QStringView text);
// Appends the folded text to `out`.
void AppendFolded(QString &out, QStringView text);

// The words of a search text, each folded; blanks separate them.
QStringList SearchWords(QStringView text);
