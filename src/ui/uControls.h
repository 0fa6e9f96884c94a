#pragma once

// Small widgets and helpers the windows share: the latching speed button, upper-case input, the
// controls' numeric tag and the form-level key preview.

#include <QToolButton>
#include <QValidator>

#include <functional>

class QKeyEvent;

namespace talir {

// A flat tool button that takes no focus, its picture and caption centred together with 10 px
// between them. It is latched down only by setChecked(); a click never toggles it by itself.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent = nullptr);

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent* event) override;
};

// Turns every typed letter into a capital.
class TUpperCaseValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// The number a control carries (a group ordinal, a navigation code); 0 when none is set.
int Tag(const QObject* control);
void SetTag(QObject* control, int tag);

// Lets `handler` see every key pressed in the window before the focused control does; the key
// goes on to the control afterwards.
void InstallKeyPreview(QWidget* window, std::function<void(QKeyEvent*)> handler);

} // namespace talir
