#pragma once

#include "pictures/ProgramFiles.h"

// The product's own texts and the addresses it ships with. The addresses are settings in
// Amoravia.ini; these are the values the setup step writes and the fallback when a value is missing.
namespace ProductInfo {
inline constexpr const char *Title = "Amoravia Services Client 1.0";
inline constexpr const char *AppTitle = "Amoravia";
inline constexpr const char *ShippedWebSite = "http://www.amoravia.example/";
inline constexpr const char *ShippedFeedbackEMail = "feedback@amoravia.example";
inline constexpr const char *NextVersionText =
    "Basically with the enhanced version 2.0 of the Amoravia Services Client we will implement a revolutionary, "
    "rich set of great features based on .NET Web Services. So it's definitely worth to look at our website from "
    "time to time :-)";

inline constexpr const char *DatabaseFile = ProgramFiles::Database;
inline constexpr const char *SettingsFile = ProgramFiles::Settings;
} // namespace ProductInfo
