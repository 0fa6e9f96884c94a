/*
 * Drives the main window: a dashboard of group tiles, a patient list page, a settings page and a
 * side menu that slides in from the right edge. FormCreate builds the list page, tiles and copy
 * menu, wires the handlers and restores the saved year choice. Button clicks and keys lead to
 * ClientNavigate, ClientOnClose, ClientCancelClick or the report jobs. Resizes keep the menu in
 * its rest or open position and lay out the menu and count label. Closing takes two steps: a close
 * request is refused and handed to ClientOnClose, and only after CloseNow sets m_closing does a
 * close go through.
 */
#include "ui/fmMain.h"

#include "registry/uProjectConst.h"
#include "reports/uClipboardTexts.h"
#include "session/uConnection.h"
#include "session/uOptions.h"
#include "ui/uAnimationModule.h"
#include "ui/uClientApp.h"
#include "ui/uControls.h"
#include "ui/uDashboardView.h"
#include "ui/uGrayOut.h"
#include "ui/uGuard.h"
#include "ui/uListGrid.h"
#include "ui/uLocale.h"
#include "ui/uLook.h"
#include "ui/uPatientCardView.h"
#include "ui/uPatientListPage.h"
#include "ui/uReportJob.h"

#include "ui_fmMain.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

namespace talir {

// The constructor sets this pointer and the destructor clears it.
QPointer<TfrmMain> frmMain;

namespace {

// Menu geometry. With a window width of 1200, the rest position is x = 1200 and the open position
// is x = 1200 − 300 − 10 = 890, the two positions KeepMenuParked recognises.
constexpr int kMenuWidth = 300;
constexpr int kMenuGap = 10;
constexpr int kMenuButtonHeight = 50;

bool IsEnter(const QKeyEvent* e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_ui(std::make_unique<Ui::TfrmMain>())
{
    // Set first, so frmMain already points here while FormCreate runs.
    frmMain = this;
    InitializeLook();
    m_ui->setupUi(this);
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // Cleared only if it still points here, so a newer main window is not unset.
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::FormCreate()
{
    // 0 means no panel; btnSaveClick acts only when the panel is ncSetting.
    CurrentPanel = 0;
    if (ApplicationTitle.isEmpty())
        ApplicationTitle = ProgramTitle;
    setWindowTitle(ProgramTitle);
    SetBackgroundColor(m_ui->pnlTitle, QColor::fromRgb(TitleColors::HomeBar));
    SetBackgroundColor(m_ui->pnlCloseHolder, QColor::fromRgb(TitleColors::HomeClose));
    SetBackgroundColor(m_ui->pnlSaveHolder, QColor::fromRgb(TitleColors::SilverHolder));
    // The menu must lie above the pages it slides over.
    m_ui->pnlMenu->raise();
    CreateListPage();
    CreateGroupTiles(m_ui->fpDashboard);
    // One menu serves every group label. m_popupComponent records which label opened it.
    m_pmDS = new QMenu(this);
    m_pmDS->setObjectName(QStringLiteral("pmDS"));
    QAction* copy =
        m_pmDS->addAction(QIcon(QStringLiteral(":/talir/icons/copy.png")), QStringLiteral("Копировать"));
    copy->setObjectName(QStringLiteral("mniDSCopy"));
    connect(copy, &QAction::triggered, this, Guarded([this] { mniDSCopyClick(); }));
    InstallPatientCardMenu(m_ui->mInfo);
    ConnectHandlers();

    StoreLanguageChoice(QStringLiteral("ru"));
    // Index 0 means all years and index 1 is 2017; the stored CurrentYear option holds the index,
    // with 0 as the default.
    m_ui->cbbCurrentYear->addItem(QStringLiteral("Все года"));
    m_ui->cbbCurrentYear->addItem(QStringLiteral("2017"));
    m_ui->cbbCurrentYear->setCurrentIndex(GetMOOption(QStringLiteral("CurrentYear"), 0).toInt());
    SetKeyboardLayout(LangRussian);
    m_ui->pcMain->hideAllTabs();
    m_ui->pcMain->setTabVisible(m_ui->tsDashboard, true);
    m_ui->pcMain->setCurrentWidget(m_ui->tsDashboard);
    m_ui->pcButtons->setCurrentWidget(m_ui->tsControlsDashboard);
    // -1 until a count button opens a list; btnRegClick then copies the list page's group.
    CurrentGroup = -1;
    // Runs over every segment from rsAg to rsBolEnSis inclusive, giving the label "lbl" plus the
    // group's column its code patterns as a hint.
    for (int value = rsAg; value <= rsBolEnSis; ++value) {
        const TRegGroup& group = RegGroup(TRegSegment(value));
        SetGroupHint(
            qobject_cast<QLabel*>(FindComponent(m_ui->fpDashboard, QStringLiteral("lbl") + group.column)),
            group.codePatterns);
    }
    // ClientControlClick navigates by these tags, so each button's tag chooses its panel.
    SetTag(m_ui->btnSetting, ncSetting);
    SetTag(m_ui->btnAbout, ncAbout);
    SetTag(m_ui->btnStatistics, ncStatistics);
    SetTag(m_ui->btnHelp, ncHelp);
    SetTag(m_ui->btnInfoAdmin, ncInfo);
    SetTag(m_ui->btnExport, ncExport);
}

void TfrmMain::ConnectHandlers()
{
    Ui::TfrmMain* ui = m_ui.get();
    // btnClose has two roles: SetCloseButtonLook decides whether it cancels or closes.
    connect(ui->btnClose, &QAbstractButton::clicked, this, Guarded([this] {
                if (m_closeIsCancel)
                    CancelClick();
                else
                    btnCloseClick();
            }));
    connect(ui->btnSave, &QAbstractButton::clicked, this, Guarded([this] { btnSaveClick(); }));
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(ui->btnMenu), static_cast<QAbstractButton*>(ui->btnMenuDashboard),
          static_cast<QAbstractButton*>(ui->btnMenuClose)})
        connect(b, &QAbstractButton::clicked, this, Guarded([this] { btnMenuClick(); }));
    for (QAbstractButton* b : {ui->btnStatistics, ui->btnExport, ui->btnHelp, ui->btnAbout, ui->btnSetting})
        connect(b, &QAbstractButton::clicked, this, Guarded([this, b] { ClientControlClick(b); }));
    // Goes through ConnectCountButton, whose property check connects a button only once.
    ConnectCountButton(ui->btnPNAll);
    connect(ui->Button2, &QAbstractButton::clicked, this, Guarded([this] { Button2Click(); }));
    connect(ui->btnStatReg, &QAbstractButton::clicked, this, Guarded([this] { btnStatExcelClick(); }));
    connect(ui->btnExportReg, &QAbstractButton::clicked, this, Guarded([this] { btnExportExcelClick(); }));
    InstallKeyPreview(this, [this](QKeyEvent* e) { RunGuarded([&] { FormKeyDown(e); }); });
    // The menu's Leave event can hide it, and a resize of the holder relays out the menu and count
    // label.
    ui->pnlMenu->installEventFilter(this);
    ui->pnlHolderBG->installEventFilter(this);
}

void TfrmMain::CreateListPage()
{
    Ui::TfrmMain* ui = m_ui.get();
    TPatientListHooks hooks;
    hooks.navigate = [](int code) { ClientNavigate(code); };
    hooks.listPageActive = [ui] { return ui->pcMain->currentWidget() == ui->tsList; };
    hooks.hideMenu = [] { HideMenu(); };
    // Enter on the list is the window's key (FormKeyDown); the grid's own would open the card twice.
    hooks.enterOpensCard = false;
    m_list = new TPatientListPage({ui->cbbBranch, ui->cbbUch, ui->cbbMO, ui->cbbFilter, ui->lblDay,
                                   ui->edtDay, ui->btnApply, ui->btnFilter, ui->lblInfo, ui->lblCountInfo,
                                   ui->dgList, ui->pnlSearch, ui->edtSearch, ui->pnlHolderBG},
                                  std::move(hooks), this);
}

void TfrmMain::ConnectCountButton(QAbstractButton* button)
{
    // Null buttons are ignored. The "countButton" mark prevents a second handler, which would open
    // the list twice per click.
    if (!button || button->property("countButton").toBool())
        return;
    button->setProperty("countButton", true);
    connect(button, &QAbstractButton::clicked, this, Guarded([this, button] { btnRegClick(button); }));
}

void TfrmMain::AttachGroupMenu(QLabel* label)
{
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(label, &QWidget::customContextMenuRequested, this, [this, label](const QPoint& pos) {
        // The label is stored before the popup so that mniDSCopyClick copies this label's text.
        m_popupComponent = label;
        m_pmDS->popup(label->mapToGlobal(pos));
    });
}

void TfrmMain::SetCloseButtonLook(bool cancel)
{
    m_closeIsCancel = cancel;
    m_ui->btnClose->setText(cancel ? QStringLiteral("Отмена") : QStringLiteral("Закрыть"));
    m_ui->btnClose->setIcon(QIcon(cancel ? QStringLiteral(":/talir/icons/cancel.png")
                                         : QStringLiteral(":/talir/icons/close.png")));
}

void TfrmMain::CloseNow()
{
    // The flag lets closeEvent accept instead of handing the close to ClientOnClose again.
    m_closing = true;
    close();
}

void TfrmMain::FormShow()
{
    // Only the list page has a widget to focus; other pages are left as they are.
    if (m_ui->pcMain->currentWidget() == m_ui->tsList)
        m_ui->dgList->setFocus();
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    RunGuarded([this] { FormShow(); });
}

void TfrmMain::WMActivate()
{
    // ActivationChange arrives both when the window gains and when it loses activation, and both
    // refit and retitle it.
    FitToWorkArea();
    UpdateTitleText();
}

void TfrmMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        RunGuarded([this] { WMActivate(); });
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    // A close asked by the system fades out first, like "Закрыть".
    event->ignore();
    RunGuarded([] { ClientOnClose(); });
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The first resize reports an old width of -1, which KeepMenuParked ignores.
    KeepMenuParked(event->oldSize().width());
}

void TfrmMain::KeepMenuParked(int oldWidth)
{
    // The rest and open states are measured from the window's width; without this a new work area
    // would leave the panel in neither state, and the menu could never be opened again.
    if (oldWidth <= 0 || oldWidth == width() || RunningAnimation(m_ui->pnlMenu))
        return;
    QWidget* menu = m_ui->pnlMenu;
    // Only exact positions are moved. For example, a change from 1200 to 1000 moves a menu at 890
    // to the open position for the new width. A position between the two is left alone.
    if (menu->x() == oldWidth)
        menu->move(MenuRestLeft(), menu->y());
    else if (menu->x() == oldWidth - kMenuWidth - kMenuGap)
        menu->move(MenuOpenLeft(), menu->y());
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->pnlMenu && event->type() == QEvent::Leave) {
        RunGuarded([this] { pnlMenuMouseLeave(); });
    } else if (watched == m_ui->pnlHolderBG && event->type() == QEvent::Resize) {
        Ui::TfrmMain* ui = m_ui.get();
        // The menu spans the pages and the button strip plus 5 pixels.
        const int height = ui->pcMain->height() + ui->pcButtons->height() + 5;
        ui->pnlMenu->resize(kMenuWidth, height);
        // Pins the settings button 10 pixels above the menu's bottom edge.
        ui->btnSetting->move(ui->btnSetting->x(), height - kMenuGap - kMenuButtonHeight);
        const QRect pages = ui->pcMain->geometry();
        // The label sits 10 pixels in from pcMain's right edge. Its top is tabHeight above the
        // first row below pcMain.
        ui->lblCountInfo->move(pages.right() - ui->lblCountInfo->width() - 10,
                               pages.bottom() + 1 - ui->pcMain->tabHeight());
        // Raise order: the label above the pages, then the menu above everything.
        ui->lblCountInfo->raise();
        ui->pnlMenu->raise();
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::btnCloseClick()
{
    ClientOnClose();
}

void TfrmMain::CancelClick()
{
    ClientCancelClick();
}

void TfrmMain::btnSaveClick()
{
    if (CurrentPanel != ncSetting)
        return;
    // Saves the chosen index, hides the settings tab, returns through ClientCancelClick and
    // refreshes the title.
    SetMOOption(QStringLiteral("CurrentYear"), m_ui->cbbCurrentYear->currentIndex());
    m_ui->pcMain->setTabVisible(m_ui->tsSetting, false);
    ClientCancelClick();
    UpdateTitleText();
}

void TfrmMain::btnMenuClick()
{
    ToggleMenu();
}

void TfrmMain::ClientControlClick(QObject* sender)
{
    ClientNavigate(Tag(sender));
}

void TfrmMain::pnlMenuMouseLeave()
{
    // Hides the menu only when IsPointerOutside finds the pointer outside the panel.
    if (IsPointerOutside(m_ui->pnlMenu))
        HideMenu();
}

void TfrmMain::FormKeyDown(QKeyEvent* event)
{
    Ui::TfrmMain* ui = m_ui.get();
    const int key = event->key();
    // Esc hides an open menu and, when not on the list page, cancels the current panel.
    if (key == Qt::Key_Escape) {
        if (ui->pnlMenu->x() != MenuRestLeft())
            HideMenu();
        if (ui->pcMain->currentWidget() != ui->tsList)
            ClientCancelClick();
    }
    // Every other key, and Esc in the search box, acts only on the list page.
    if (ui->pcMain->currentWidget() != ui->tsList)
        return;
    if (key == Qt::Key_Escape && ui->edtSearch->hasFocus())
        ui->dgList->setFocus();
    else if (IsEnter(event))
        ClientNavigate(ncInfo);
    else if (key == Qt::Key_F1)
        ClientControlClick(ui->btnHelp);
    else if (key == Qt::Key_F3)
        ClientControlClick(ui->btnInfoAdmin);
}

void TfrmMain::btnRegClick(QObject* sender)
{
    // Opens the list for the button's tag with empty text, then records the group the list page
    // reports.
    m_list->OpenPatientList(Tag(sender), QString(), true);
    CurrentGroup = m_list->currentGroup();
}

void TfrmMain::mniDSCopyClick()
{
    // If the label is gone or is not a QLabel, nothing is copied.
    auto* label = qobject_cast<QLabel*>(m_popupComponent.data());
    if (label)
        QGuiApplication::clipboard()->setText(LabelCopyText(label->text(), label->toolTip()));
}

void TfrmMain::Button2Click()
{
    QGuiApplication::clipboard()->setText(AllGroupsSummaryText());
}

void TfrmMain::btnStatExcelClick()
{
    // The district statistics job gets both the chosen index and its text.
    RunDistrictStatisticsJob(m_ui->cbbStatReg->currentIndex(), m_ui->cbbStatReg->currentText());
}

void TfrmMain::btnExportExcelClick()
{
    RunPatientListJob(m_ui->cbbExportReg->currentIndex());
}

} // namespace talir
