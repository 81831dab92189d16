#include "store/ContactFields.h"

#include "store/Recordset.h"

#include <QStringBuilder>

QString ContactKey(const Recordset &records)
{
    // A null value converts to the empty text, so a missing name adds nothing.
    static const QString id = QLatin1String(ContactKeyField), first = QStringLiteral("FName"),
                         last = QStringLiteral("LName");
    return records.Fields(id).toString() % QLatin1String(" - ") % records.Fields(first).toString() % QLatin1Char(' ')
           % records.Fields(last).toString();
}

QString ContactTableDefinition()
{
    QString sql = QStringLiteral("CREATE TABLE %1 (%2 INTEGER PRIMARY KEY AUTOINCREMENT")
                      .arg(QLatin1String(ContactTableName), QLatin1String(ContactKeyField));
    for (const ContactField &field : ContactFields)
        sql += QStringLiteral(", %1 TEXT").arg(QLatin1String(field.name));
    return sql + QLatin1Char(')');
}
