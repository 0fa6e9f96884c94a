/*
 * Drives the main window's page navigation from a fixed table of navigation codes, and switches
 * the title bar between its home look and its sub-page look with colour fades. ClientNavigate
 * records the code, shows the right bars and page, and calls ClientSetTitle for sub-pages.
 * ClientCancelClick goes back to the list or the dashboard. The slide-out menu is parked just past
 * the window's right edge and toggled by horizontal slides, and PlacePanels sizes it to the pages'
 * height. ClientSetTitle, ToggleMenu and HideMenu need frmMain to exist.
 */
#include "ui/uClientApp.h"

#include "session/uConnection.h"
#include "session/uOptions.h"
#include "texts/uTextFormat.h"
#include "ui/fmClientMessage.h"
#include "ui/fmMain.h"
#include "ui/uAnimationModule.h"
#include "ui/uDashboardView.h"
#include "ui/uPatientCardView.h"
#include "ui/uPatientListPage.h"

#include "ui_fmMain.h"

#include <QLayout>
#include <QPointer>
#include <QScreen>

namespace talir {

quint8 CurrentPanel = 0;
int CurrentGroup = -1;
QString ApplicationTitle;

namespace {

constexpr int kMenuWidth = 300;
constexpr int kMenuGap = 10;
constexpr int kMenuButtonHeight = 50;
constexpr int kWideTitle = 580;

// otherTab is the one tab hidden when the page is shown; title is empty for the list and the
// dashboard.
struct TNavRow {
    QWidget* page;
    QWidget* otherTab;
    QString title;
    bool withSave;
};

// The navigation table: the page of a code, the tab it hides, its title and its Save button.
bool NavRow(int code, TNavRow& row)
{
    Ui::TfrmMain* ui = frmMain->ui();
    switch (code) {
    case ncSetting:
        row = {ui->tsSetting, ui->tsDashboard, QStringLiteral("Настройки"), true};
        return true;
    case ncAbout:
        row = {ui->tsAbout, ui->tsList, QStringLiteral("О программе"), false};
        return true;
    case ncStatistics:
        row = {ui->tsStatistics, ui->tsDashboard, QStringLiteral("Статистика"), false};
        return true;
    case ncHelp:
        row = {ui->tsHelp, ui->tsList, QStringLiteral("Помощь по программе"), false};
        return true;
    case ncInfo:
        row = {ui->tsInfo, ui->tsList, QStringLiteral("Информация о пациенте"), false};
        return true;
    case ncExport:
        row = {ui->tsExport, ui->tsDashboard, QStringLiteral("Экспорт"), false};
        return true;
    case ncList:
        row = {ui->tsList, ui->tsDashboard, QString(), false};
        return true;
    case ncDashboard:
        row = {ui->tsDashboard, ui->tsList, QString(), false};
        return true;
    default:
        return false;
    }
}

// Sizes the children of a window that is not on screen yet, so that they can be measured.
void ActivateLayouts(QWidget* widget)
{
    // Recurses through direct children, skipping separate windows, so every nested layout computes
    // its geometry.
    if (QLayout* layout = widget->layout())
        layout->activate();
    const auto children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
        if (!child->isWindow())
            ActivateLayouts(child);
}

} // namespace

void ClientNavigate(int code)
{
    if (!frmMain)
        return;
    Ui::TfrmMain* ui = frmMain->ui();
    // Recorded before the table lookup, so even an unknown code is kept and still changes the
    // filter and button bars.
    CurrentPanel = quint8(code);
    ui->pnlFilters->setVisible(code == ncList);
    ui->lblCountInfo->setVisible(code == ncList);
    ui->pcButtons->setVisible(code == ncList || code == ncDashboard);
    TNavRow row;
    if (!NavRow(code, row))
        return;
    ui->pcMain->setTabVisible(row.page, true);
    ui->pcMain->setTabVisible(row.otherTab, false);
    ui->pcMain->setCurrentWidget(row.page);
    // Codes 3 to 8 are the sub-pages and switch the title bar to its sub-page look.
    if (code >= ncSetting && code <= ncExport)
        ClientSetTitle(row.title, row.withSave);
    if (code == ncSetting)
        ui->cbbCurrentYear->setCurrentIndex(GetMOOption(QStringLiteral("CurrentYear"), 0).toInt());
    if (code == ncInfo)
        ShowPatientCard(ui->mInfo, RegionalDB.get(), frmMain->listPage()->currentPatientId());
    if (code == ncList) {
        ui->pcButtons->setCurrentWidget(ui->tsClient);
        // An empty title keeps the label's current text but still turns the bar to the sub-page
        // look.
        ClientSetTitle(QString(), false);
    }
    if (code == ncDashboard) {
        ui->pcButtons->setCurrentWidget(ui->tsControlsDashboard);
        CurrentGroup = -1;
        frmMain->listPage()->setCurrentGroup(-1);
    }
}

void ClientSetTitle(const QString& title, bool withSave)
{
    Ui::TfrmMain* ui = frmMain->ui();
    HideMenu();
    if (!title.isEmpty())
        ui->lblInfo->setText(title);
    frmMain->SetCloseButtonLook(true);
    AnimateBackgroundColor(ui->pnlCloseHolder, QColor::fromRgb(TitleColors::SubClose));
    AnimateBackgroundColor(ui->pnlTitle, QColor::fromRgb(TitleColors::SubBar));
    if (withSave) {
        ui->btnSave->setEnabled(true);
        ui->pnlSaveHolder->setVisible(true);
        AnimateBackgroundColor(ui->pnlSaveHolder, QColor::fromRgb(TitleColors::SaveHolder));
    }
}

void ClientCancelClick()
{
    if (!frmMain)
        return;
    Ui::TfrmMain* ui = frmMain->ui();
    ui->pcMain->hideAllTabs();
    // With a group open, any current page other than the list goes back to the list and keeps the
    // sub-page look; otherwise the window returns to its home look.
    if (ui->pcMain->currentWidget() != ui->tsList && CurrentGroup != -1) {
        ClientNavigate(ncList);
        return;
    }
    ClientNavigate(ncDashboard);
    frmMain->SetCloseButtonLook(false);
    if (ui->btnSave->isEnabled()) {
        ui->btnSave->setEnabled(false);
        QWidget* holder = ui->pnlSaveHolder;
        // The holder fades to silver and is hidden only once the fade ends; a new colour animation
        // on it before then cancels the hide.
        AnimateBackgroundColor(holder, QColor::fromRgb(TitleColors::SilverHolder),
                               [holder] { holder->hide(); });
    }
    AnimateBackgroundColor(ui->pnlCloseHolder, QColor::fromRgb(TitleColors::HomeClose));
    ui->lblInfo->setText(ApplicationTitle);
    AnimateBackgroundColor(ui->pnlTitle, QColor::fromRgb(TitleColors::HomeBar));
}

void ClientOnClose()
{
    if (!frmMain)
        return;
    // The guarded pointer lets the completion skip the close when the window was destroyed during
    // the fade.
    QPointer<TfrmMain> window = frmMain;
    AnimateAlphaBlend(window, 0, [window] {
        if (window)
            window->CloseNow();
    });
}

int MenuRestLeft()
{
    return frmMain ? frmMain->width() : 0;
}

int MenuOpenLeft()
{
    // Example: a 1280 px wide window gives 1280 - 300 - 10 = 970.
    return MenuRestLeft() - kMenuWidth - kMenuGap;
}

void ToggleMenu()
{
    Ui::TfrmMain* ui = frmMain->ui();
    const int left = ui->pnlMenu->x();
    // Between the two rest states a slide is running: the click is ignored.
    if (left != MenuRestLeft() && left != MenuOpenLeft())
        return;
    AnimateSlide(ui->pnlMenu, left == MenuRestLeft() ? MenuOpenLeft() : MenuRestLeft(), false);
    // The slide starts from the panel's current position, so x still shows the state before the
    // click: at rest means the menu is opening.
    const bool opening = ui->pnlMenu->x() == MenuRestLeft();
    SetButtonLatch(ui->btnMenu, opening);
    SetButtonLatch(ui->btnMenuClose, opening);
}

void HideMenu()
{
    Ui::TfrmMain* ui = frmMain->ui();
    SetButtonLatch(ui->btnMenu, false);
    // Returns only when the panel is parked with no slide running; a slide in progress, even one
    // that started at rest, is turned back to rest.
    if (ui->pnlMenu->x() == MenuRestLeft() && !RunningAnimation(ui->pnlMenu))
        return;
    AnimateSlide(ui->pnlMenu, MenuRestLeft(), false);
}

void SetButtonLatch(QAbstractButton* button, bool down)
{
    if (!button)
        return;
    if (down)
        button->setCheckable(true);
    button->setChecked(down);
    if (!down)
        button->setCheckable(false);
}

void UpdateTitleText()
{
    if (!frmMain)
        return;
    Ui::TfrmMain* ui = frmMain->ui();
    const QString text = SessionMOName + QStringLiteral(", база на ") + StatDateText;
    // The tooltip is set only when the label is wider than 580 px, and it is refreshed on every
    // call, even when the text is unchanged.
    if (ui->lblInfo->width() > kWideTitle)
        ui->lblInfo->setToolTip(text);
    if (ApplicationTitle == text)
        return;
    ApplicationTitle = text;
    frmMain->setWindowTitle(text);
    ui->lblPO->setText(text);
    ui->lblInfo->setText(text);
    if (frmMessage)
        frmMessage->setWindowTitle(text);
}

void FitToWorkArea()
{
    if (!frmMain)
        return;
    if (QScreen* screen = frmMain->screen())
        frmMain->setGeometry(screen->availableGeometry());
}

void PlacePanels()
{
    if (!frmMain)
        return;
    Ui::TfrmMain* ui = frmMain->ui();
    // A hidden window's layouts have not sized anything yet; activating them makes the heights
    // below real.
    if (!frmMain->isVisible())
        ActivateLayouts(frmMain);
    frmMain->listPage()->parkSearchPanel();
    // Example: pcMain 600 and pcButtons 60 give a panel 665 high, and btnSetting goes to y = 665 -
    // 10 - 50 = 605.
    const int height = ui->pcMain->height() + ui->pcButtons->height() + 5;
    ui->pnlMenu->setGeometry(MenuRestLeft(), 0, kMenuWidth, height);
    ui->btnSetting->move(ui->btnSetting->x(), height - kMenuGap - kMenuButtonHeight);
    ui->pnlMenu->raise();
}

void StartDashboard()
{
    FitToWorkArea();
    PlacePanels();
    BuildDashboard();
    // Measured again once BuildDashboard has filled the pages, so the panels follow the filled
    // pages.
    PlacePanels();
}

void SetGroupHint(QLabel* label, const QStringList& patterns)
{
    if (!label || !frmMain)
        return;
    label->setToolTip(ExpandCodePatterns(patterns));
    frmMain->AttachGroupMenu(label);
}

} // namespace talir
