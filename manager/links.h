#pragma once
// The program's links and version: the archive window's help menu opens the first two pages, the
// about box all four links.

inline constexpr const char* OnlineHelpUrl = "https://quillpak.example/aide";
inline constexpr const char* DonationUrl = "https://quillpak.example/don";
inline constexpr const char* WebSiteUrl = "https://quillpak.example/";
inline constexpr const char* MailAddress = "contact@quillpak.example";

inline constexpr const char* ProductName = "Quillpak";
inline constexpr const char* ProductVersion = "2.4.0";

// The help page shipped beside the program.
inline constexpr const char* HelpFileName = "Quillpak.html";
