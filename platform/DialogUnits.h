#pragma once
// Window geometry in dialog units: x units are a quarter of the dialog font's
// average character width, y units an eighth of its height, so windows keep
// their proportions whatever font the desktop has.

#include <QFont>
#include <QRect>

class QComboBox;
class QWidget;

namespace kv {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    // The desktop's UI font at the given size, preferring a Japanese face.
    static QFont DialogFont(int pointSize);

    int X(int du) const;
    int Y(int du) const;
    QRect Rect(int x, int y, int width, int height) const;

    void Place(QWidget* widget, int x, int y, int width, int height) const;
    // Drop-down lists: the height in the layout includes the opened list, so
    // the closed box keeps its natural height.
    void PlaceDropDown(QComboBox* combo, int x, int y, int width) const;
    // Fixed client size of a dialog.
    void FixSize(QWidget* dialog, int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};

}  // namespace kv
