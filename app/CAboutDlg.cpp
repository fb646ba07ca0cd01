// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/AppIcon.h"
#include "desktop/DialogUnits.h"

namespace kv {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    const DialogUnits du = DialogUnits::SetUpDialog(this, tr("バージョン情報 Korvanta"), 9);
    const QIcon icon = AppIcon::Icon();
    setWindowIcon(icon);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("icon"));
    du.Place(picture, 14, 14, 21, 20);
    picture->setPixmap(icon.pixmap(QSize(32, 32)).scaled(picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* version = new QLabel(QStringLiteral("Korvanta, Version 1.0"), this);
    version->setObjectName(QStringLiteral("version"));
    version->setTextFormat(Qt::PlainText);
    du.Place(version, 42, 14, 114, 8);

    auto* tagline = new QLabel(tr("MIDIモニター＆割り当て変更ツール"), this);
    tagline->setObjectName(QStringLiteral("tagline"));
    tagline->setTextFormat(Qt::PlainText);
    du.Place(tagline, 42, 26, 114, 8);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setProperty("controlId", 1);
    ok->setDefault(true);
    du.Place(ok, 113, 41, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    du.FixSize(this, 170, 62);
}

}  // namespace kv
