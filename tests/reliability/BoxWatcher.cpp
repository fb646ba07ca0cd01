// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWindow>
#include <filesystem>

namespace kv::test {

namespace {
// Polls a box must have been exposed for before it is photographed, so that
// its first paint has reached the X server.
constexpr int kSettlePolls = 5;
constexpr int kPollMs = 20;
}  // namespace

int DistinctColours(const QImage& image, int limit) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > limit) return static_cast<int>(colours.size());
        }
    return static_cast<int>(colours.size());
}

BoxWatcher::BoxWatcher(std::string folder, std::string prefix, bool single)
    : m_folder(std::move(folder)), m_prefix(std::move(prefix)), m_single(single) {
    std::filesystem::create_directories(m_folder);
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &BoxWatcher::Poll);
    m_timer.start();
}

BoxWatcher::~BoxWatcher() { m_timer.stop(); }

void BoxWatcher::Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible() || box->property("kvHandled").toBool()) continue;
        const QWindow* window = box->windowHandle();
        if (window == nullptr || !window->isExposed()) continue;
        const int polls = box->property("kvExposedPolls").toInt() + 1;
        box->setProperty("kvExposedPolls", polls);
        if (polls < kSettlePolls) continue;
        box->setProperty("kvHandled", true);
        Handle(box);
        return;  // one box per poll; the list of top-level widgets has changed
    }
}

void BoxWatcher::Handle(QMessageBox* box) {
    SeenBox seen;
    seen.text = box->text().toStdString();
    seen.caption = box->windowTitle();
    seen.icon = box->icon();
    seen.standardButtons = box->standardButtons();
    seen.buttonCount = static_cast<int>(box->buttons().size());
    seen.exposed = box->windowHandle()->isExposed();
    seen.staysOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    seen.modality = box->windowModality();
    seen.modal = QApplication::activeModalWidget() == box;

    // The pixels the X server holds for the box's window, as a user sees them.
    box->repaint();
    if (QScreen* screen = box->screen()) seen.screenshot = screen->grabWindow(box->winId()).toImage();
    seen.distinctColours = DistinctColours(seen.screenshot);
    const std::string name =
        m_single && m_seen.empty() ? m_prefix : m_prefix + "-" + std::to_string(m_seen.size() + 1);
    seen.file = (std::filesystem::path(m_folder) / (name + ".png")).string();
    if (!seen.screenshot.isNull()) seen.screenshot.save(QString::fromStdString(seen.file), "PNG");
    m_seen.push_back(seen);

    // Press OK as a user does; anything else would leave the box open.
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) QTest::mouseClick(ok, Qt::LeftButton);
    m_seen.back().closedByOk = !box->isVisible();
    if (box->isVisible()) box->done(0);
}

}  // namespace kv::test
