// Effects: one animation per control, completions, the slide, the shake, the fade, the dimming
// overlay, the redraw lock and the pointer test.

#include "ui/uAnimationModule.h"
#include "ui/uGrayOut.h"

#include "UiTestHelpers.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QVariantAnimation>
#include <QWidget>

using namespace talir;

// Each test slot gets a fresh window from init: 600×400, with a 100×50 panel at (40, 20), exposed
// on screen before the slot runs.
class TestEffects : public QObject {
    Q_OBJECT

private slots:
    // The handler is kept in a function-local static, so it is installed once however often this
    // runs.
    void initTestCase() { talir::test::QuietOpacityNotices(); }
    void init();
    void cleanup();

    void newAnimationReplacesRunningOne();
    void completionRunsOnceOnWindowThread();
    void slideStartsWhereReplacedSlideStood();
    void verticalSlideKeepsLeftAndSize();
    void animationsAreEasedAndTimed();
    void shakeSwingsFivePixelsAndReturns();
    void fadeToZeroLeavesWindowOpen();
    void cancelledShakeReturnsWindow();

    void grayOutCoversEveryScreenOnce();
    void redrawLockIsNotCounted();
    void pointerTest_data();
    void pointerTest();

private:
    // The panel is a child of the window and is deleted with it in cleanup, so the raw pointer is
    // only valid until init runs again.
    std::unique_ptr<QWidget> m_window;
    QWidget* m_panel = nullptr;
};

void TestEffects::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(600, 400);
    m_panel = new QWidget(m_window.get());
    m_panel->setGeometry(40, 20, 100, 50);
    m_window->show();
    // Window moves and opacity changes act on a mapped window, and the slides and shakes below
    // read positions from it.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestEffects::cleanup()
{
    // Overlays are removed here so that a failing gray-out test leaves none behind for the next
    // test; hiding when none are shown is allowed, as the gray-out test shows.
    HideGrayOut();
    m_window.reset();
}

void TestEffects::newAnimationReplacesRunningOne()
{
    int firstDone = 0;
    int secondDone = 0;
    AnimateBackgroundColor(m_panel, Qt::red, [&] { ++firstDone; });
    // A QPointer because the replaced animation may be deleted rather than just stopped; the check
    // after the replacement accepts either outcome.
    QPointer<QAbstractAnimation> first = RunningAnimation(m_panel);
    QVERIFY(first);
    // 60 ms lets the first animation run partway, so the colour it reached lies between the start
    // and red.
    QTest::qWait(60);
    const QColor reached = BackgroundColor(m_panel);
    AnimateBackgroundColor(m_panel, Qt::blue, [&] { ++secondDone; });
    QAbstractAnimation* second = RunningAnimation(m_panel);
    QVERIFY(second && second != first);
    QVERIFY(!first || first->state() == QAbstractAnimation::Stopped);
    // The second one starts from the colour where the first one stood.
    QCOMPARE(qobject_cast<QVariantAnimation*>(second)->startValue().value<QColor>(), reached);
    QTRY_COMPARE(secondDone, 1);
    QCOMPARE(BackgroundColor(m_panel), QColor(Qt::blue));
    // A full extra duration shows that the replaced animation's completion never fires late.
    QTest::qWait(AnimationDuration);
    QCOMPARE(firstDone, 0);
    QVERIFY(!RunningAnimation(m_panel));
}

void TestEffects::completionRunsOnceOnWindowThread()
{
    int runs = 0;
    QThread* thread = nullptr;
    AnimateSlide(m_panel, 300, false, [&] {
        ++runs;
        thread = QThread::currentThread();
    });
    QTRY_COMPARE(runs, 1);
    // Waiting a further full duration shows that the completion is not called a second time.
    QTest::qWait(AnimationDuration);
    QCOMPARE(runs, 1);
    QCOMPARE(thread, qApp->thread());
}

void TestEffects::slideStartsWhereReplacedSlideStood()
{
    bool firstDone = false;
    AnimateSlide(m_panel, 400, false, [&] { firstDone = true; });
    // The horizontal slide towards 400 must have left x = 40 before it is replaced.
    QTRY_VERIFY(m_panel->x() > 40);
    const int stood = m_panel->x();
    AnimateSlide(m_panel, 100, true);
    // Replacing the slide must not snap the panel back: right after the call it still stands where
    // the first slide left it.
    QCOMPARE(m_panel->x(), stood);
    QTRY_VERIFY(!RunningAnimation(m_panel));
    // The vertical slide moves only the top to 100 and keeps the left it inherited; the first
    // completion was dropped.
    QCOMPARE(m_panel->pos(), QPoint(stood, 100));
    QVERIFY(!firstDone);
}

void TestEffects::verticalSlideKeepsLeftAndSize()
{
    AnimateSlide(m_panel, 100, true);
    QTRY_VERIFY(!RunningAnimation(m_panel));
    // Only the top changes: (40, 20, 100, 50) becomes (40, 100, 100, 50).
    QCOMPARE(m_panel->geometry(), QRect(40, 100, 100, 50));
}

void TestEffects::animationsAreEasedAndTimed()
{
    AnimateAlphaBlend(m_window.get(), 128);
    auto* fade = qobject_cast<QVariantAnimation*>(RunningAnimation(m_window.get()));
    QVERIFY(fade);
    QCOMPARE(fade->duration(), int(AnimationDuration));
    QCOMPARE(fade->easingCurve().type(), QEasingCurve::InQuad);
    // A shake on the same window replaces the fade, because each control has one animation at a
    // time.
    AnimateShake(m_window.get());
    auto* shake = qobject_cast<QVariantAnimation*>(RunningAnimation(m_window.get()));
    QVERIFY(shake && shake != fade);
    QCOMPARE(shake->duration(), int(AnimationDuration));
    QCOMPARE(shake->easingCurve().type(), QEasingCurve::Linear);
}

void TestEffects::shakeSwingsFivePixelsAndReturns()
{
    // The course of the shake: each axis goes 5 px to each side twice and comes back.
    int xSwings[2] = {0, 0};
    int ySwings[2] = {0, 0};
    QPoint last;
    // ShakeOffset is sampled at 1001 points of progress from 0 to 1. A swing is counted when an
    // axis reaches ±5 from a value that was not at 5; index 0 counts negative swings and index 1
    // positive ones.
    for (int i = 0; i <= 1000; ++i) {
        const QPoint o = ShakeOffset(i / 1000.0);
        QVERIFY(qAbs(o.x()) <= 5 && qAbs(o.y()) <= 5);
        QVERIFY(o.x() == 0 || o.y() == 0);
        if (qAbs(o.x()) == 5 && qAbs(last.x()) != 5)
            ++xSwings[o.x() > 0];
        if (qAbs(o.y()) == 5 && qAbs(last.y()) != 5)
            ++ySwings[o.y() > 0];
        last = o;
    }
    QCOMPARE(xSwings[0], 2);
    QCOMPARE(xSwings[1], 2);
    QCOMPARE(ySwings[0], 2);
    QCOMPARE(ySwings[1], 2);
    QCOMPARE(ShakeOffset(1.0), QPoint());

    const QPoint origin = m_window->pos();
    AnimateShake(m_window.get());
    QTRY_VERIFY(!RunningAnimation(m_window.get()));
    QCOMPARE(m_window->pos(), origin);
}

void TestEffects::fadeToZeroLeavesWindowOpen()
{
    bool done = false;
    AnimateAlphaBlend(m_window.get(), 0, [&] { done = true; });
    QTRY_VERIFY(done);
    // The tolerance of 1/255 allows for the opacity being set in 255 alpha steps.
    QVERIFY(qAbs(m_window->windowOpacity()) <= 1.0 / 255);
    // An alpha of 0 makes the window invisible to the eye but does not hide or close it.
    QVERIFY(m_window->isVisible());
    AnimateAlphaBlend(m_window.get(), 255);
    QTRY_VERIFY(!RunningAnimation(m_window.get()));
    QVERIFY(qAbs(m_window->windowOpacity() - 1.0) <= 1.0 / 255);
}

void TestEffects::cancelledShakeReturnsWindow()
{
    const QPoint origin = m_window->pos();
    AnimateShake(m_window.get());
    QTRY_VERIFY(m_window->pos() != origin);
    AnimateAlphaBlend(m_window.get(), 255);
    // There is no wait here: cancelling the shake must restore the position at once.
    QCOMPARE(m_window->pos(), origin);
}

void TestEffects::grayOutCoversEveryScreenOnce()
{
    QVERIFY(GrayOutWindows().isEmpty());
    ShowGrayOut();
    const QList<QWidget*> first = GrayOutWindows();
    const auto screens = QGuiApplication::screens();
    // There is one overlay per screen, in the order of QGuiApplication::screens(), and each
    // matches its screen's geometry.
    QCOMPARE(first.size(), screens.size());
    for (int i = 0; i < first.size(); ++i) {
        QWidget* w = first.at(i);
        QCOMPARE(w->geometry(), screens.at(i)->geometry());
        QVERIFY(w->isVisible());
        QVERIFY(!w->isEnabled());
        QVERIFY(w->windowFlags().testFlag(Qt::WindowTransparentForInput));
        // The dimming is black at an alpha of 64, within one alpha step.
        QVERIFY(qAbs(w->windowOpacity() - 64 / 255.0) <= 1.0 / 255);
        QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::black));
    }
    ShowGrayOut();
    // A second ShowGrayOut reuses the same overlay windows instead of adding more.
    QCOMPARE(GrayOutWindows(), first);
    const int before = int(QApplication::topLevelWidgets().size());
    HideGrayOut();
    QVERIFY(GrayOutWindows().isEmpty());
    // Hiding removes exactly as many top-level widgets as there were overlays.
    QCOMPARE(int(QApplication::topLevelWidgets().size()), before - int(first.size()));
    HideGrayOut();
}

void TestEffects::redrawLockIsNotCounted()
{
    LockRedraw(m_window.get());
    LockRedraw(m_window.get());
    // Two locks and a single unlock: if the locks were counted, updates would stay off after the
    // unlock.
    QVERIFY(!m_window->updatesEnabled());
    UnlockRedraw(m_window.get());
    QVERIFY(m_window->updatesEnabled());
    QVERIFY(m_panel->updatesEnabled());
}

void TestEffects::pointerTest_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("outside");
    // The control's client area on screen: left 100, top 50, right 400, bottom 250.
    QTest::newRow("on the right edge") << QPoint(400, 100) << false;
    QTest::newRow("past the right edge") << QPoint(401, 100) << true;
    QTest::newRow("on the left edge") << QPoint(100, 100) << false;
    QTest::newRow("before the left edge") << QPoint(99, 100) << true;
    QTest::newRow("on the bottom edge") << QPoint(200, 250) << false;
    QTest::newRow("below the bottom") << QPoint(200, 251) << true;
    QTest::newRow("above the top") << QPoint(200, 49) << true;
}

void TestEffects::pointerTest()
{
    QFETCH(QPoint, point);
    QFETCH(bool, outside);
    QCOMPARE(IsPointOutside(point, QPoint(100, 50), QPoint(400, 250)), outside);
    // The control's own corners: its width and height past the top left.
    QWidget control(m_window.get());
    // The control spans 300×200 from the window's origin, matching the 100..400 by 50..250
    // rectangle above.
    control.setGeometry(0, 0, 300, 200);
    control.show();
    const QPoint origin = control.mapToGlobal(QPoint(0, 0));
    // The pointer is placed at the same offset from the control as the point has from (100, 50).
    // For example, (401, 100) becomes the control's origin plus (301, 50), one pixel past its
    // right edge.
    QCursor::setPos(origin + point - QPoint(100, 50));
    QCOMPARE(IsPointerOutside(&control), outside);
}

QTEST_MAIN(TestEffects)
#include "test_effects.moc"
