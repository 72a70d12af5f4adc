// The two About boxes: CAboutDlg, the short one behind the window menu's
// "关于 vexarecord(&A)..." item (version and notice, OK), and CInfoDlg, the
// one the About button opens: the program's name, the maker's notices and
// links to write to the maker, visit the site, download, the home page and
// the forum, and "返回". Links open in the desktop's browser or mail program.
//
// Threads: the window thread only.
#ifndef VEXA_APP_ABOUT_DLG_H
#define VEXA_APP_ABOUT_DLG_H

#include "skinned_dialog.h"

#include <QDialog>

namespace vexa::app {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 100;
    static constexpr int kOkId = 1;

    explicit CAboutDlg(QWidget* parent = nullptr);
};

class CInfoDlg : public ui::SkinnedDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 146;
    // Control ids of the box.
    static constexpr int kReturnId = 1;      // "返回"
    static constexpr int kNameId = 1001;     // the program's name
    static constexpr int kNoticeId = 1002;   // first notice line
    static constexpr int kNotice2Id = 1003;  // second notice line
    static constexpr int kMailId = 1004;     // "联系我"
    static constexpr int kSiteId = 1005;     // "访问我"
    static constexpr int kDownloadId = 1006;
    static constexpr int kHomeId = 1007;
    static constexpr int kForumId = 1008;

    explicit CInfoDlg(QWidget* parent = nullptr);
};

}  // namespace vexa::app

#endif
