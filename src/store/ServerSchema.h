#pragma once

#include <QStringList>

// The statements that create the contact tables on a PostgreSQL server, for the setup step and the
// tests. Names are in lower case, as the server folds unquoted names, so the program's queries find
// them as they are written; a column is always quoted, since "ILike" is a keyword there.
//
// - Contacts: the 24 text columns under an identity key that is never reused; the server's own
//   row version (xmin) tells a save whether the row changed since it was read.
// - ContactPictures: each contact's picture bytes and the name it is saved under, removed with
//   its contact, and the hash of the bytes (PictureHashDefinition).
// - A statement-level trigger notifies the channel ContactsChangedChannel after every change to
//   Contacts, so every desk looks at the record of changes.
// - The record of changes (ChangeRecordDefinition).
QStringList ServerSchemaDefinition();

// The record of changes, filled with every contact there is: the whole of it for a new server, and
// what a server set up before it existed lacks.
//
// - ContactChanges: one row per contact id ever added, changed or removed (a removed contact's row
//   stays, so a desk that was away learns of it), with the number of its latest change. A desk
//   reads "the rows numbered above the highest it has seen". The numbers become visible in the
//   order they were given (see ServerSchema.cpp), so none is skipped.
// - Writer: the ChangeWriterSetting of the connection that made the latest change, and OthersSeq:
//   the number of the latest change of that contact by any other writer (0: none). A desk leaves
//   out its own changes by them, and still learns of another's change it overwrote.
QStringList ChangeRecordDefinition();

// The hash of each picture's bytes, which the server keeps beside them in the column
// PictureHashColumn, computed from the bytes whoever writes them: a desk tells by it whether a file
// of its own holds a picture, without fetching the bytes. Tables made before it lack the column
// (HasPictureHashQuery); the statement adds it there, filled for every picture.
QString PictureHashDefinition();
// One row, one boolean: whether the picture table has the hash column.
QString HasPictureHashQuery();

// What a desk's role may do on the contact tables in `schema` of `database`, and nothing more:
// connect, read and write the contacts and their pictures, read the record of changes. Whatever
// else the role held on these tables is taken back, so the same statements may run again. The
// triggers that keep the record of changes run with their owner's rights and a search path of the
// schema alone, so a desk writes the record only through them and can neither change it by hand
// nor slip a table of its own under them. The names are quoted here: they may come from outside.
QStringList DeskGrantDefinition(const QString &role, const QString &database, const QString &schema);

// `name` as the server reads a quoted identifier: case and every character kept, a double quote doubled.
QString QuotedIdentifier(const QString &name);

// The program that creates these tables and adds the record of changes to tables made before it
// (the setup tool): a desk names it where the server lacks that record.
inline constexpr const char *ServerSetupProgram = "amoravia-setup";

inline constexpr const char *ContactPicturesTable = "ContactPictures";
inline constexpr const char *ContactChangesTable = "ContactChanges";
inline constexpr const char *PictureHashColumn = "sha256";
inline constexpr const char *ContactsChangedChannel = "contacts_changed";
// The session setting by which a desk's connection names itself as the writer of its changes.
inline constexpr const char *ChangeWriterSetting = "amoravia.writer";

// The server's advisory lock under which change numbers are given and committed.
inline constexpr qint64 ContactChangesLock = 0x636f6e7461637473;
