#pragma once

#include <QString>
#include <QStringList>

class Database;
class Recordset;

// Writes the contacts whose keys are given (ContactKey: "12 - Anna Berg"), or every contact when
// `keys` is empty, to `path` as vCards, in the record set's order, each with its picture when the
// file its pic names exists inside programDir and is none of the program's own (PicturesInside);
// a pic that leads elsewhere gives no PHOTO. The file is
// written aside and renamed over `path` at the end, so `path` is never left half-written. Throws
// Failure: a key no record has (VCardFailure::ContactNotFound), a picture that cannot be read, a
// file that cannot be written. Moves the record set's position. Where `shared` keeps every desk's
// pictures, a contact's picture is the one it keeps for the contact, not a file of this desk that
// may hold another picture of the same name.
void ExportVCards(Recordset &records, const QStringList &keys, const QString &programDir, const QString &path,
                  Database *shared = nullptr);
