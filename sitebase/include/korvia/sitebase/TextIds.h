// The library's own text table: share/korvia/resources/<langid>/SiteBase.txt.
#pragma once

namespace korvia::sitebase {

inline constexpr const char* kSiteBaseTextModule = "SiteBase";
// Its language is the site's "Language" setting, as for the programs that show the texts (2052
// the base build's Chinese; 1033 English, and the fallback).

inline constexpr unsigned kTextDicomServer = 140;
inline constexpr unsigned kTextDiskManager = 141;
inline constexpr unsigned kTextDatabaseMonitor = 142;

}  // namespace korvia::sitebase
