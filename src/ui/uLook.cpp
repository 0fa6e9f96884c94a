/*
 * Sets up the program's look once per application. It registers font substitutions and sets the
 * base font. It installs a proxy style with a shorter hint delay and a stylesheet. An
 * application-wide filter shows plain-text tooltips as HTML built by HintHtml. InitializeLook does
 * nothing before a QApplication exists or after its first effective call.
 */
#include "ui/uLook.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QProxyStyle>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

// Resources of a static library need an explicit start.
static void InitializeUiResources()
{
    Q_INIT_RESOURCE(talir_ui);
}

namespace talir {

namespace {

// Milliseconds before a hint appears.
constexpr int kHintDelay = 300;
// Text width in pixels above which a hint is placed in a fixed-width table so that it wraps.
constexpr int kHintWrap = 300;
// Matches the 19px hint font in the stylesheet, so the measured width is that of the shown text.
constexpr int kHintPixels = 19;

class TLookStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return kHintDelay;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// Shows every plain hint in the program's layout.
class THintFilter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Other events pass on untouched, because returning false lets them continue.
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const QString text = widget->toolTip();
        // Rich text is left to Qt as it is, so only plain text is converted.
        if (text.isEmpty() || Qt::mightBeRichText(text))
            return false;
        auto* help = static_cast<QHelpEvent*>(event);
        // Returning true stops Qt from showing its own tooltip for the same event.
        QToolTip::showText(help->globalPos(), HintHtml(text), widget, {}, widget->toolTipDuration());
        return true;
    }
};

const char* const kStyleSheet = R"(
QToolTip { color: black; background-color: rgb(255,255,225); border: 1px solid rgb(255,255,225);
           font: 19px "Tahoma"; padding: 3px; }
QLineEdit { border: 1px solid silver; background: white; }
QComboBox { border: 1px solid silver; background: white; padding: 1px 24px 1px 6px; }
QComboBox:disabled { color: gray; background: rgb(240,240,240); }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 22px; border: none; }
QComboBox::down-arrow { image: url(:/talir/icons/arrow-down.png); width: 12px; height: 12px; }
QComboBox QAbstractItemView { border: 1px solid silver; background: white;
                              selection-background-color: rgb(192,192,192); selection-color: black; }
)";

} // namespace

QString HintHtml(const QString& text)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(kHintPixels);
    const QString escaped = text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // Measured on the unescaped text in the hint font. Text 300 pixels wide or less stays one
    // centred paragraph, and wider text is centred in a 300-pixel table cell where it wraps.
    if (QFontMetrics(font).horizontalAdvance(text) <= kHintWrap)
        return QStringLiteral("<p align=\"center\">") + escaped + QStringLiteral("</p>");
    return QStringLiteral("<table width=\"%1\"><tr><td align=\"center\">").arg(kHintWrap) + escaped +
           QStringLiteral("</td></tr></table>");
}

void InitializeLook()
{
    static bool done = false;
    // done is set only once an application exists, so a call made before QApplication still lets a
    // later call do the setup.
    if (done || !qApp)
        return;
    done = true;
    InitializeUiResources();
    // The designed faces are not on this platform: the nearest faces with Cyrillic letters.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Verdana"), {QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Myriad Pro"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    // The base font's family is resolved through the substitutions above.
    QFont base(QStringLiteral("MS Sans Serif"));
    base.setPixelSize(11);
    QApplication::setFont(base);
    // Proxies the current style by name, so only the hint delay differs from it.
    qApp->setStyle(new TLookStyle(QApplication::style()->name()));
    qApp->setStyleSheet(QString::fromUtf8(kStyleSheet));
    auto* hints = new THintFilter;
    // Parented to the application, so the filter lives as long as qApp does.
    hints->setParent(qApp);
    qApp->installEventFilter(hints);
}

} // namespace talir
