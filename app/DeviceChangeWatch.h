// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tells when the system's MIDI devices may have changed, where the MIDI
// system itself announces nothing (WinMM): on the system's device change
// notice and on a slow look besides. Where the MIDI systems announce their
// changes (JACK, the ALSA sequencer) it never fires and costs nothing.

#include <QObject>

namespace kv {

class DeviceChangeWatch final : public QObject {
    Q_OBJECT
public:
    DeviceChangeWatch(int slowLookMs, QObject* parent);
    ~DeviceChangeWatch() override;

signals:
    void MayHaveChanged();

private:
    struct Filter;
    Filter* m_filter = nullptr;
};

}  // namespace kv
