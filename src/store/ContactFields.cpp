#include "store/ContactFields.h"

#include "store/Recordset.h"

QString ContactKey(const Recordset &records)
{
    // A null value adds nothing, so a missing name leaves just the separators.
    static const QString id = QLatin1String(ContactKeyColumns[0]), first = QLatin1String(ContactKeyColumns[1]),
                         last = QLatin1String(ContactKeyColumns[2]);
    QString key;
    key.reserve(48);
    records.AppendText(key, id);
    key += QLatin1String(" - ");
    records.AppendText(key, first);
    key += QLatin1Char(' ');
    records.AppendText(key, last);
    return key;
}

QString ContactTableDefinition()
{
    QString sql = QStringLiteral("CREATE TABLE %1 (%2 INTEGER PRIMARY KEY AUTOINCREMENT")
                      .arg(QLatin1String(ContactTableName), QLatin1String(ContactKeyField));
    for (const ContactField &field : ContactFields)
        sql += QStringLiteral(", %1 TEXT").arg(QLatin1String(field.name));
    return sql + QLatin1Char(')');
}
