// The maker's texts and addresses shown by the windows. The addresses are
// build settings (CMake cache variables VEXA_MAKER_SITE, VEXA_PRODUCT_PAGE
// and VEXA_SUPPORT_MAIL) so that a packager changes them in one place.
#ifndef VEXA_APP_BRANDING_H
#define VEXA_APP_BRANDING_H

#ifndef VEXA_MAKER_SITE
#define VEXA_MAKER_SITE "https://www.lanxi-shenghai.example/"
#endif
#ifndef VEXA_PRODUCT_PAGE
#define VEXA_PRODUCT_PAGE "https://www.lanxi-shenghai.example/index.asp?p_id=302&ver=500"
#endif
#ifndef VEXA_SUPPORT_MAIL
#define VEXA_SUPPORT_MAIL "mailto:support@lanxi-shenghai.example"
#endif

namespace vexa::app {

inline constexpr const char* kProgramName = "声海录音机";
inline constexpr const char* kWindowTitle = "声海录音机  V5.00 免费版";
inline constexpr const char* kMakerNotice = "岚溪声海 版权所有";
// The info box's second notice line.
inline constexpr const char* kMakerNotice2 = "免费软件，欢迎复制传播，请勿用于商业销售";
// Message-box caption: the program name followed by the maker's notice.
inline constexpr const char* kMessageCaption = "声海录音机 - 岚溪声海 版权所有";

inline constexpr const char* kMakerSite = VEXA_MAKER_SITE;
// Opened in the browser at Exit after a session that recorded.
inline constexpr const char* kProductPage = VEXA_PRODUCT_PAGE;
inline constexpr const char* kSupportMail = VEXA_SUPPORT_MAIL;
// The info box's three text links: downloads, the home page and the forum,
// all on the maker's site.
inline constexpr const char* kDownloadPath = "download/";
inline constexpr const char* kForumPath = "bbs/";

}  // namespace vexa::app

#endif
