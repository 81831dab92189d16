#pragma once

#include <QString>

// What Amoravia.ini beside the program holds.
struct ProductSettings
{
    QString profileKey;      // empty when the file has none
    QString feedbackEMail;
    QString webSite;

    static ProductSettings load(const QString &programDir);
    // Writes the shipped values and `profileKey` into the settings file; false when it cannot.
    static bool writeShipped(const QString &programDir, const QString &profileKey);
};

namespace SettingsKeys {
inline constexpr const char *ProfileKey = "Profiles/Key";
inline constexpr const char *FeedbackEMail = "Product/FeedbackEMail";
inline constexpr const char *WebSite = "Product/WebSite";
inline constexpr const char *LastImport = "Import/LastFile";
} // namespace SettingsKeys
