#pragma once

// A page control whose pages are switched by the program, with a tab strip at the bottom that
// shows only the tabs made visible. Hiding a tab never changes the page on show; a click on a
// visible tab shows its page. A page's tab caption is its "caption" property.

#include <QStackedWidget>

#include <QList>

namespace talir {

class TPageControl : public QStackedWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* parent = nullptr);

    void setTabVisible(QWidget* page, bool visible);
    bool isTabVisible(QWidget* page) const;
    void hideAllTabs();
    // The pages whose tabs are visible, in page order.
    QList<QWidget*> visibleTabs() const;
    // The tab's rectangle in the control's coordinates; empty when the tab is hidden.
    QRect tabRect(QWidget* page) const;
    int tabHeight() const { return m_tabHeight; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class TTabStrip;
    TTabStrip* m_strip;
    QList<QWidget*> m_visible;
    int m_tabHeight = 30;
};

} // namespace talir
