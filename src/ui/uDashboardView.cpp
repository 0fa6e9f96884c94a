/*
 * Builds the dashboard page's group tiles and fills them from the session organisation's counts.
 * CreateGroupTiles creates the named tiles. BuildDashboard loads the counts, then SetupGroupPanel
 * finds each tile's button and panel by name, tags the button with its group ordinal, and enables
 * or lights the tile by its count.
 */
#include "ui/uDashboardView.h"

#include "registry/uDashboard.h"
#include "registry/uProjectConst.h"
#include "session/uConnection.h"
#include "texts/uTextFormat.h"
#include "ui/fmMain.h"
#include "ui/uAnimationModule.h"
#include "ui/uControls.h"
#include "ui/uFlowLayout.h"

#include "ui_fmMain.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace talir {

QString StatDateText;

namespace {

constexpr int kTileWidth = 215;
constexpr int kTileHeight = 100;
constexpr int kCaptionHeight = 55;

void FillChooser(QComboBox* box, const QStringList& captions)
{
    // The choosers show their items in capitals; the reports name their files after them.
    for (const QString& caption : captions)
        box->addItem(caption.toUpper());
    box->setCurrentIndex(0);
}

} // namespace

QWidget* FindComponent(const QWidget* root, const QString& name)
{
    // Searches all descendants and returns the first match in findChildren order.
    const auto all = root->findChildren<QWidget*>();
    for (QWidget* w : all)
        if (w->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return w;
    return nullptr;
}

void CreateGroupTiles(QWidget* flowPanel)
{
    // The layout is set on the flow panel with 10 px between tiles.
    auto* flow = new TFlowLayout(flowPanel, 10);
    const auto order = DashboardOrder();
    for (TRegSegment value : order) {
        const TRegGroup& group = RegGroup(value);
        auto* tile = new QFrame(flowPanel);
        tile->setObjectName(QStringLiteral("pnl") + group.column);
        tile->setFixedSize(kTileWidth, kTileHeight);
        SetBackgroundColor(tile, QColor::fromRgb(TileColor));
        auto* layout = new QVBoxLayout(tile);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* caption = new QLabel(group.caption, tile);
        caption->setObjectName(QStringLiteral("lbl") + group.column);
        caption->setProperty("tileCaption", true);
        caption->setFixedHeight(kCaptionHeight);
        caption->setAlignment(Qt::AlignCenter);
        caption->setWordWrap(true);
        auto* button = new TSpeedButton(tile);
        button->setObjectName(QStringLiteral("btn") + group.shortName);
        button->setProperty("tileButton", true);
        button->setText(QStringLiteral("? человек"));
        button->setIcon(QIcon(QStringLiteral(":/talir/icons/people.png")));
        button->setIconSize(QSize(24, 24));
        layout->addWidget(caption);
        layout->addWidget(button);
        flow->addWidget(tile);
    }
}

void SetupGroupPanel(const QString& name, const QStringList& counts)
{
    const int value = RegSegmentByName(name);
    // An unknown name gives a negative ordinal and leaves the tile untouched.
    if (value < 0 || !frmMain)
        return;
    // A missing entry reads as an empty string.
    const QString count = counts.value(value);
    QWidget* page = frmMain->ui()->fpDashboard;
    auto* button = qobject_cast<QAbstractButton*>(FindComponent(page, QStringLiteral("btn") + name));
    QWidget* tile = FindComponent(page, QStringLiteral("pnl") + name);
    if (!button || !tile)
        return;
    SetTag(button, value);
    button->setText(PeopleCountText(count.toInt()));
    frmMain->ConnectCountButton(button);
    // Empty or "0" leaves the button disabled; any other count enables it and paints the tile in
    // the lit colour.
    if (count.isEmpty() || count == QLatin1String("0")) {
        button->setEnabled(false);
    } else {
        SetBackgroundColor(tile, QColor::fromRgb(TileLitColor));
        button->setEnabled(true);
    }
}

void BuildDashboard()
{
    if (!frmMain)
        return;
    Ui::TfrmMain* ui = frmMain->ui();
    SetTag(ui->btnPNAll, rsPN);
    QStringList counts;
    LoadGroupCounts(counts, QString::number(SessionMOCode));
    // Padding with empty strings lets every at() below find an entry, up to RegSegmentCount, even
    // when fewer counts were loaded.
    while (counts.size() < RegSegmentCount)
        counts.append(QString());
    ui->cbbMO->hide();
    // The login entry carries the statistics date, not a count.
    StatDateText = counts.at(rsLogin);
    ui->btnPNAll->setText(PeopleCountText(counts.at(rsPN).toInt()));
    // Each group from rsAg to rsBolEnSis is set up by its short name.
    for (int value = rsAg; value <= rsBolEnSis; ++value)
        SetupGroupPanel(RegGroup(TRegSegment(value)).shortName, counts);
    const QStringList& captions = GroupCaptions();
    FillChooser(ui->cbbStatReg, captions);
    FillChooser(ui->cbbExportReg, captions);
    ui->cbbFilter->setCurrentIndex(0);
}

} // namespace talir
