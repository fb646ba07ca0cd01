// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Watches for the program's message boxes while they are open: records what
// each shows, takes a screenshot of it from the screen, then presses OK the
// way a user does. Works inside the box's own modal loop (a timer fires there).

#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <string>
#include <vector>

namespace kv::test {

struct SeenBox {
    std::string text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons standardButtons;
    int buttonCount = 0;      // every button, standard or not
    bool exposed = false;     // mapped and shown by the X server
    bool staysOnTop = false;
    Qt::WindowModality modality = Qt::NonModal;
    bool modal = false;       // the box was the active modal widget
    bool closedByOk = false;  // pressing OK closed it
    QImage screenshot;        // from the screen (QScreen::grabWindow)
    int distinctColours = 0;  // of the screenshot; a blank grab has 1
    std::string file;         // where the screenshot was written
};

class BoxWatcher : public QObject {
public:
    // Screenshots go to folder/<prefix>-<n>.png (n from 1), or
    // folder/<prefix>.png when only one box is expected.
    BoxWatcher(std::string folder, std::string prefix, bool single = false);
    ~BoxWatcher() override;

    const std::vector<SeenBox>& Seen() const { return m_seen; }

private:
    void Poll();
    void Handle(QMessageBox* box);

    std::string m_folder;
    std::string m_prefix;
    bool m_single;
    QTimer m_timer;
    std::vector<SeenBox> m_seen;
};

// Distinct colours in an image, stopping once more than limit were found.
int DistinctColours(const QImage& image, int limit = 16);

}  // namespace kv::test
