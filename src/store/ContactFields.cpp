#include "store/ContactFields.h"

#include "store/Recordset.h"

QString ContactKey(const Recordset &records)
{
    // A null value converts to the empty text, so a missing name adds nothing.
    return records.Fields(QLatin1String(ContactKeyField)).toString() + QLatin1String(" - ")
           + records.Fields(QStringLiteral("FName")).toString() + QLatin1Char(' ')
           + records.Fields(QStringLiteral("LName")).toString();
}

QString ContactTableDefinition()
{
    QString sql = QStringLiteral("CREATE TABLE %1 (%2 INTEGER PRIMARY KEY AUTOINCREMENT")
                      .arg(QLatin1String(ContactTableName), QLatin1String(ContactKeyField));
    for (const ContactField &field : ContactFields)
        sql += QStringLiteral(", %1 TEXT").arg(QLatin1String(field.name));
    return sql + QLatin1Char(')');
}
