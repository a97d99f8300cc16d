// The library's own text table: share/korvia/resources/<langid>/SiteBase.txt.
#pragma once

namespace korvia::sitebase {

inline constexpr const char* kSiteBaseTextModule = "SiteBase";
// The delivered table is the base build's (Chinese, 2052); 1033 holds the English texts.
inline constexpr unsigned kSiteBaseTextLanguage = 2052;

inline constexpr unsigned kTextDicomServer = 140;
inline constexpr unsigned kTextDiskManager = 141;
inline constexpr unsigned kTextDatabaseMonitor = 142;

}  // namespace korvia::sitebase
