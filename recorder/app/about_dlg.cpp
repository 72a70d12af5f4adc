/*
 * Builds the program's two About boxes. CAboutDlg is a plain QDialog with an icon, a bold version
 * line, the maker's notice and a default OK button that accepts. CInfoDlg is a skinned dialog with
 * the program's name, two notice lines, five link labels and a default "返回" button. Each link
 * opens its target through QDesktopServices, and the tab order runs through the links to the
 * button. Both boxes store their resource id as a dynamic property, register their controls' ids
 * through ui::set_control_id and fix their size to the layout's size hint. Two local helpers make
 * mouse-selectable text labels and keyboard-reachable link labels.
 */
#include "about_dlg.h"

#include "branding.h"
#include "controls.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vexa::app {

namespace {

// Resolves path against kMakerSite by URL rules: a path starting with "/" replaces the site's
// path, and a path without one replaces its last segment.
QString site_url(const char* path = "") {
    return QUrl(QString::fromUtf8(kMakerSite)).resolved(QUrl(QString::fromUtf8(path))).toString();
}

// Text can be selected with the mouse but does not take keyboard focus, unlike the link labels.
QLabel* text_label(const QString& text, int id, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    ui::set_control_id(label, id);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A label that is a link: underlined, opens `target` with the desktop, and
// is reached with Tab and followed with Return like a button.
QLabel* link_label(const QString& text, const QString& target, const QString& description, int id,
                   QWidget* parent) {
    // Target and text are both HTML-escaped, so a "&" or a quote in either cannot break the anchor
    // markup.
    auto* label = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:#1d4fd8\">%2</a>")
                                 .arg(target.toHtmlEscaped(), text.toHtmlEscaped()),
                             parent);
    ui::set_control_id(label, id);
    label->setTextFormat(Qt::RichText);
    // External links are not opened automatically, so activation only emits linkActivated, which
    // the connection below handles; StrongFocus lets Tab reach the label.
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setFocusPolicy(Qt::StrongFocus);
    label->setToolTip(target);
    label->setAccessibleName(text);
    label->setAccessibleDescription(description);
    // The label is the context object, so the connection ends when the label is destroyed.
    QObject::connect(label, &QLabel::linkActivated, label,
                     [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    return label;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setProperty("dialogResource", kResourceId);
    setWindowTitle(QStringLiteral("关于 vexarecord"));

    auto* icon = new QLabel(this);
    // The icon is drawn at 48 by 48 from the 128 resource icon.
    icon->setPixmap(ui::resource_icon(128).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    auto* version = text_label(QStringLiteral("vexarecord 5.00 版"), 1001, this);
    QFont bold = version->font();
    bold.setBold(true);
    version->setFont(bold);
    auto* notice = text_label(QString::fromUtf8(kMakerNotice), 1002, this);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ui::set_control_id(ok, kOkId);
    // As the default button, OK accepts the box when Return is pressed.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(version);
    texts->addWidget(notice);
    texts->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addLayout(texts, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addLayout(row);
    // SetFixedSize makes the box take its layout's size hint and keeps the user from resizing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CInfoDlg::CInfoDlg(QWidget* parent) : ui::SkinnedDialog(parent) {
    setProperty("dialogResource", kResourceId);
    setWindowTitle(QStringLiteral("关于岚溪声海录音机"));
    setWindowIcon(ui::resource_icon(128));

    auto* icon = new QLabel(this);
    icon->setPixmap(ui::resource_icon(128).pixmap(64, 64));
    auto* name = text_label(QString::fromUtf8(kWindowTitle), kNameId, this);
    name->setFont(ui::kai_font(18));
    QPalette name_palette = name->palette();
    name_palette.setColor(QPalette::WindowText, QColor(25, 25, 125));
    name->setPalette(name_palette);
    auto* notice = text_label(QString::fromUtf8(kMakerNotice), kNoticeId, this);
    auto* notice2 = text_label(QString::fromUtf8(kMakerNotice2), kNotice2Id, this);

    // The mail link's target is kSupportMail as given; the other links are resolved against the
    // site.
    auto* mail = link_label(QStringLiteral("联系我"), QString::fromUtf8(kSupportMail),
                            QStringLiteral("给岚溪声海写信"), kMailId, this);
    auto* site = link_label(QStringLiteral("访问我"), site_url(), QStringLiteral("访问岚溪声海网站"), kSiteId, this);
    auto* download = link_label(QStringLiteral("下载岚溪声海的最新免费软件"), site_url(kDownloadPath),
                                QStringLiteral("岚溪声海下载站"), kDownloadId, this);
    auto* home = link_label(QStringLiteral("岚溪声海主页：产品介绍与使用帮助"), site_url(),
                            QStringLiteral("岚溪声海主页"), kHomeId, this);
    auto* forum = link_label(QStringLiteral("岚溪声海论坛：交流使用心得，反馈问题"), site_url(kForumPath),
                             QStringLiteral("岚溪声海论坛"), kForumId, this);

    auto* back = new QPushButton(QStringLiteral("返回"), this);
    ui::set_control_id(back, kReturnId);
    back->setDefault(true);
    back->setMinimumWidth(88);
    connect(back, &QPushButton::clicked, this, &QDialog::accept);

    auto* head = new QGridLayout;
    head->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    head->addWidget(name, 0, 1);
    head->addWidget(notice, 1, 1);
    head->addWidget(notice2, 2, 1);
    head->setColumnStretch(1, 1);
    head->setHorizontalSpacing(14);

    auto* contact = new QHBoxLayout;
    contact->addWidget(mail);
    contact->addSpacing(24);
    contact->addWidget(site);
    contact->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(back);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(8);
    layout->addLayout(head);
    layout->addSpacing(6);
    layout->addLayout(contact);
    layout->addWidget(download);
    layout->addWidget(home);
    layout->addWidget(forum);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The skin's frame over its background texture, like the main window.
    ui::SkinnedDialog::Options look;
    look.tiled_background = true;
    look.minimise_button = false;
    enable_skin(look);

    // Chains the focus order mail, site, download, home page, forum, then "返回", matching the order
    // on screen.
    setTabOrder(mail, site);
    setTabOrder(site, download);
    setTabOrder(download, home);
    setTabOrder(home, forum);
    setTabOrder(forum, back);
}

}  // namespace vexa::app
