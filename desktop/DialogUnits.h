// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Window geometry in dialog units: x units are a quarter of the dialog font's
// average character width, y units an eighth of its height, so windows keep
// their proportions whatever font the desktop has.

#include <QFont>
#include <QString>
#include <QRect>

class QComboBox;
class QLabel;
class QString;
class QWidget;

namespace kv {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    // The desktop's UI font at the given size, preferring a Japanese face.
    static QFont DialogFont(int pointSize);
    // Gives a dialog its caption, a frame with title bar, system menu and
    // close box (no minimise or maximise box) and the dialog font; returns
    // the units of that font.
    static DialogUnits SetUpDialog(QWidget* dialog, const QString& caption, int pointSize);

    int X(int du) const;
    int Y(int du) const;
    QRect Rect(int x, int y, int width, int height) const;

    void Place(QWidget* widget, int x, int y, int width, int height) const;
    // Drop-down lists: the height in the layout includes the opened list, so
    // the closed box keeps its natural height.
    void PlaceDropDown(QComboBox* combo, int x, int y, int width) const;
    // A label with a border and its text centred both ways.
    QLabel* FramedLabel(QWidget* parent, const QString& text, int x, int y, int width, int height) const;
    // Fixed client size of a dialog.
    void FixSize(QWidget* dialog, int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};

// Names a control after its member and keeps its control number, so tests
// find controls the way the dialogs define them.
template <typename Widget>
Widget* TagControl(Widget* widget, int controlId, const char* name) {
    widget->setProperty("controlId", controlId);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace kv
