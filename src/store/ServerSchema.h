#pragma once

#include <QStringList>

// The statements that create the contact tables on a PostgreSQL server, for the setup step and the
// tests. Names are in lower case, as the server folds unquoted names, so the program's queries find
// them as they are written; a column is always quoted, since "ILike" is a keyword there.
//
// - Contacts: the 24 text columns under an identity key that is never reused; the server's own
//   row version (xmin) tells a save whether the row changed since it was read.
// - ContactPictures: each contact's picture bytes and the name it is saved under, removed with
//   its contact.
// - A statement-level trigger notifies the channel ContactsChangedChannel after every change to
//   Contacts, so every desk refills its list.
QStringList ServerSchemaDefinition();

inline constexpr const char *ContactPicturesTable = "ContactPictures";
inline constexpr const char *ContactsChangedChannel = "contacts_changed";
