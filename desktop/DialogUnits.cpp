// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/DialogUnits.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

namespace kv {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = std::max(1, (alphabet / 26 + 1) / 2);  // average width, rounded
    m_baseY = std::max(1, metrics.height());
}

QFont DialogUnits::DialogFont(int pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    for (const char* family : {"Noto Sans CJK JP", "Noto Sans JP"}) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            font.setFamily(QString::fromLatin1(family));
            break;
        }
    }
    font.setPointSize(pointSize);
    return font;
}

DialogUnits DialogUnits::SetUpDialog(QWidget* dialog, const QString& caption, int pointSize) {
    dialog->setWindowTitle(caption);
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
    dialog->setFont(DialogFont(pointSize));
    return DialogUnits(dialog->font());
}

int DialogUnits::X(int du) const { return (du * m_baseX + 2) / 4; }
int DialogUnits::Y(int du) const { return (du * m_baseY + 4) / 8; }

QRect DialogUnits::Rect(int x, int y, int width, int height) const { return {X(x), Y(y), X(width), Y(height)}; }

void DialogUnits::Place(QWidget* widget, int x, int y, int width, int height) const {
    widget->setGeometry(Rect(x, y, width, height));
}

void DialogUnits::PlaceDropDown(QComboBox* combo, int x, int y, int width) const {
    combo->setGeometry(X(x), Y(y), X(width), combo->sizeHint().height());
}

QLabel* DialogUnits::FramedLabel(QWidget* parent, const QString& text, int x, int y, int width, int height) const {
    auto* label = new QLabel(text, parent);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setAlignment(Qt::AlignCenter);
    Place(label, x, y, width, height);
    return label;
}

void DialogUnits::FixSize(QWidget* dialog, int width, int height) const { dialog->setFixedSize(X(width), Y(height)); }

}  // namespace kv
