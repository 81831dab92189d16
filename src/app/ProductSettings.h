#pragma once

#include <QString>

// What Amoravia.ini beside the program holds.
struct ProductSettings
{
    QString profileKey;      // empty when the file has none
    QString feedbackEMail;
    QString webSite;
    // libpq's connection string of the shared contact server; empty: the SQLite file beside the
    // program. Never holds a password (libpq's password file or PGPASSWORD give it).
    QString server;
    // Server= held a comma outside double quotes, which the settings reader splits the value at:
    // the desk then refuses to start rather than guess the value or fall back to the local file.
    bool serverSplit = false;

    static ProductSettings load(const QString &programDir);
    // Writes the shipped values and `profileKey` into the settings file; false when it cannot.
    static bool writeShipped(const QString &programDir, const QString &profileKey);
};

namespace SettingsKeys {
inline constexpr const char *ProfileKey = "Profiles/Key";
inline constexpr const char *FeedbackEMail = "Product/FeedbackEMail";
inline constexpr const char *WebSite = "Product/WebSite";
inline constexpr const char *LastImport = "Import/LastFile";
inline constexpr const char *Server = "Database/Server";
} // namespace SettingsKeys
